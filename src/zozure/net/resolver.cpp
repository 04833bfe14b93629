// The system's resolver: getaddrinfo, which has no time limit of its own, runs on a thread of the
// program's lookup pool. The caller waits for it only until its context ends; an abandoned lookup
// finishes on its pool thread and writes into state that it shares with the waiter (a shared_ptr),
// so nothing it touches is ever freed under it. A lookup abandoned before a pool thread took it up
// is not made at all.
#include "zozure/net/resolver.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "zozure/base/guard.h"
#include "zozure/base/helper_pool.h"
#include "zozure/net/socket.h"

namespace zozure {
namespace {

// What the helper thread and the waiter share; kept alive by whichever of them holds it last.
struct Pending {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  bool abandoned = false;  // the waiter has gone
  Expected<std::vector<IPAddr>> result = std::vector<IPAddr>{};
};

struct ThreadedResolver final : DNSResolver {
  Expected<std::vector<IPAddr>> Resolve(const Context& ctx, const std::string& name) override {
    return ResolveOnHelper(ctx, name, SystemLookup);
  }
};

}  // namespace

Expected<std::vector<IPAddr>> ResolveOnHelper(const Context& ctx, const std::string& name,
                                              BlockingLookup lookup) {
  if (auto err = ctx.Err()) return Fail(Wrap("lookup " + name, *err, err->Code()));
  auto pending = std::make_shared<Pending>();
  auto work = [pending, name, lookup = std::move(lookup)] {
    {
      std::lock_guard lock(pending->mu);
      if (pending->abandoned) return;
    }
    Expected<std::vector<IPAddr>> r = Fail("lookup " + name + ": no answer");
    if (auto reason = Guarded([&] { r = lookup(name); })) {
      ReportUnexpected("lookup " + name, *reason);
      r = Fail("lookup " + name + ": " + *reason);
    }
    std::lock_guard lock(pending->mu);
    pending->result = std::move(r);
    pending->done = true;
    pending->cv.notify_all();
  };
  LookupPool().Run(std::move(work));

  std::unique_lock lock(pending->mu);
  std::stop_token token = ctx.Token();
  auto isDone = [&] { return pending->done; };
  if (auto deadline = ctx.Deadline()) {
    pending->cv.wait_until(lock, token, *deadline, isDone);
  } else {
    pending->cv.wait(lock, token, isDone);
  }
  if (pending->done) return pending->result;
  pending->abandoned = true;
  auto err = ctx.Err();
  if (!err) err = Error("context deadline exceeded", ErrCode::Deadline);
  return Fail(Wrap("lookup " + name, *err, err->Code()));
}

std::string DNSFailure(const Error& lookupError) {
  if (lookupError.Has(ErrCode::NoAnswer) || lookupError.Has(ErrCode::Deadline)) return "noAnswer";
  return "notFound";
}

Error noDNSAnswer(const std::string& name, const std::string& text) {
  return Error("lookup " + name + ": " + text, Error("no DNS server answered", ErrCode::NoAnswer), ErrCode::Resolve);
}

Expected<std::vector<IPAddr>> systemAddresses(const std::string& name) {
  LookUp found = LookUpName(name);
  switch (found.End) {
    case LookUpEnd::Found:
      return std::move(found.Addrs);
    case LookUpEnd::NoAnswer:
      return Fail(noDNSAnswer(name, found.Text));
    case LookUpEnd::NoName:
      return Fail("lookup " + name + ": " + found.Text, ErrCode::Resolve);
    case LookUpEnd::Failed:
      break;
  }
  return Fail("lookup " + name + ": " + found.Text, ErrCode::Other);
}

Expected<std::vector<IPAddr>> SystemLookup(const std::string& name) {
  auto addresses = systemAddresses(name);
  if (!addresses) return Fail(addresses.error());
  std::vector<IPAddr> out;
  for (const IPAddr& a : *addresses)
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  if (out.empty()) return Fail("lookup " + name + ": no addresses", ErrCode::Resolve);
  return out;
}

DNSResolver& SystemResolver() {
  static ThreadedResolver r;
  return r;
}

}  // namespace zozure
