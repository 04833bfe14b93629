// Proxy lookups one at a time, each under a time limit of its own, on helper threads that a caller
// can abandon: a PAC script that never returns holds one helper thread, never the pass.
#include <memory>
#include <string>
#include <utility>

#include "zozure/net/proxy_settings.h"

namespace zozure {

// One call: its answer once it has one, and whether its caller has stopped waiting.
struct proxyLane::call {
  // State below is protected by the lane's mu_.
  bool done = false;
  bool abandoned = false;
  proxyAnswer answer;
};

proxyLane::proxyLane(std::size_t threads) : pool_("proxy lookup", threads) {}

proxyAnswer proxyLane::ask(const proxyLookup& lookup, std::string url, std::string pac, bool autoDetect,
                           std::chrono::milliseconds limit, const std::shared_ptr<group>& g) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto c = std::make_shared<call>();
  std::unique_lock lock(mu_);
  // The lane first, on this thread: only running calls hold helper threads.
  if (!changed_.wait_until(lock, until, [&] { return g->silent || holder_ == nullptr; }) || g->silent) {
    g->silent = true;
    return proxyAnswer(std::nullopt, true);
  }
  holder_ = c;
  lock.unlock();
  pool_.Run([this, c, lookup, url = std::move(url), pac = std::move(pac), autoDetect] {
    {
      std::lock_guard hold(mu_);
      if (c->abandoned) return;  // its caller gave up before a thread came free
    }
    proxyAnswer got = lookup(url, pac, autoDetect);
    {
      std::lock_guard hold(mu_);
      c->done = true;
      c->answer = proxyAnswer(std::move(got.Proxy));
      c->answer.Failed = std::move(got.Failed);
      if (holder_ == c) holder_ = nullptr;
    }
    changed_.notify_all();
  });
  lock.lock();
  if (changed_.wait_until(lock, until, [&] { return c->done; })) return proxyAnswer(std::move(c->answer));
  // No answer in time: the call goes on, or never starts, without its caller and without the lane.
  c->abandoned = true;
  g->silent = true;
  if (holder_ == c) holder_ = nullptr;
  lock.unlock();
  changed_.notify_all();
  return proxyAnswer(std::nullopt, true);
}

proxyLane& ProxyLane() {
  // A pass leaves one stuck call at most; past four of them in the program, lookups find no thread
  // and go unanswered at their limit.
  static proxyLane* lane = new proxyLane(4);
  return *lane;
}

proxyLookup boundedLookup(proxyLookup lookup, std::chrono::milliseconds limit, proxyLane& lane) {
  auto shared = std::make_shared<proxyLookup>(std::move(lookup));
  auto g = std::make_shared<proxyLane::group>();
  return [shared, limit, &lane, g](std::string_view url, std::string_view pac, bool autoDetect) {
    return lane.ask(*shared, std::string(url), std::string(pac), autoDetect, limit, g);
  };
}

}  // namespace zozure
