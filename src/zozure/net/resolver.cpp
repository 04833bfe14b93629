// The system's resolver: getaddrinfo, which has no time limit of its own, runs on a thread of the
// program's lookup pool (helper_call.h). The caller waits for it only until its context ends; an
// abandoned lookup finishes on its pool thread, and one abandoned before a pool thread took it up is
// not made at all.
#include "zozure/net/resolver.h"

#include <algorithm>

#include "zozure/base/guard.h"
#include "zozure/base/helper_call.h"
#include "zozure/net/socket.h"

namespace zozure {
namespace {

struct ThreadedResolver final : DNSResolver {
  Expected<std::vector<IPAddr>> Resolve(const Context& ctx, const std::string& name) override {
    return ResolveOnHelper(ctx, name, SystemLookup);
  }
};

}  // namespace

Expected<std::vector<IPAddr>> ResolveOnHelper(const Context& ctx, const std::string& name,
                                              BlockingLookup lookup) {
  if (auto err = ctx.Err()) return Fail(Wrap("lookup " + name, *err, err->Code()));
  auto work = [name, lookup = std::move(lookup)] {
    Expected<std::vector<IPAddr>> r = Fail("lookup " + name + ": no answer");
    if (auto reason = Guarded([&] { r = lookup(name); })) {
      ReportUnexpected("lookup " + name, *reason);
      r = Fail("lookup " + name + ": " + *reason);
    }
    return r;
  };
  auto answer = CallOnHelper(LookupPool(), std::move(work), ctx.Deadline(), ctx.Token());
  if (answer) return std::move(*answer);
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
