// The system's resolver: getaddrinfo, which has no time limit of its own, runs on a helper thread.
// The caller waits for it only until its context ends; an abandoned lookup finishes on its own and
// writes into state that it shares with the waiter, so nothing it touches is ever freed under it.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>

#include "zozure/runner.h"

namespace zozure {
namespace {

// Text forms of every address of name: dotted decimal, or the shortest IPv6 form.
Expected<std::vector<std::string>> getAddrInfo(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    ErrCode code = (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_AGAIN || rc == EAI_FAIL) ? ErrCode::Resolve
                                                                                                : ErrCode::Other;
    return Fail("lookup " + name + ": " + gai_strerror(rc), code);
  }
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET)
      addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    else if (ai->ai_family == AF_INET6)
      addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    if (addr == nullptr || inet_ntop(ai->ai_family, addr, text, sizeof text) == nullptr) continue;
    if (seen.insert(text).second) out.emplace_back(text);
  }
  freeaddrinfo(res);
  if (out.empty()) return Fail("lookup " + name + ": no addresses", ErrCode::Resolve);
  return out;
}

// What the helper thread and the waiter share; kept alive by whichever of them holds it last.
struct Pending {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  Expected<std::vector<std::string>> result = std::vector<std::string>{};
};

struct ThreadedResolver final : DNSResolver {
  Expected<std::vector<std::string>> Resolve(const Context& ctx, const std::string& name) override {
    if (auto err = ctx.Err()) return Fail(Wrap("lookup " + name, *err, err->Code()));
    auto pending = std::make_shared<Pending>();
    auto work = [pending, name] {
      auto r = getAddrInfo(name);
      std::lock_guard lock(pending->mu);
      pending->result = std::move(r);
      pending->done = true;
      pending->cv.notify_all();
    };
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      work();  // no thread to be had: resolve here, without a time limit of our own
    }

    std::unique_lock lock(pending->mu);
    std::stop_token token = ctx.Token();
    auto isDone = [&] { return pending->done; };
    if (auto deadline = ctx.Deadline()) {
      // steady_clock deadlines; the condition variable takes them as they are.
      pending->cv.wait_until(lock, token, *deadline, isDone);
    } else {
      pending->cv.wait(lock, token, isDone);
    }
    if (pending->done) return pending->result;
    auto err = ctx.Err();
    if (!err) err = Error("context deadline exceeded", ErrCode::Deadline);
    return Fail(Wrap("lookup " + name, *err, err->Code()));
  }
};

}  // namespace

DNSResolver& SystemResolver() {
  static ThreadedResolver r;
  return r;
}

}  // namespace zozure
