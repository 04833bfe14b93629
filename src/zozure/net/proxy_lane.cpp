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
  std::optional<std::string> answer;
};

proxyLane::proxyLane(std::size_t threads) : pool_("proxy lookup", threads) {}

proxyAnswer proxyLane::ask(const proxyLookup& lookup, std::string url, std::string pac, bool autoDetect,
                           std::chrono::milliseconds limit) {
  auto c = std::make_shared<call>();
  const auto until = std::chrono::steady_clock::now() + limit;
  pool_.Run([this, c, lookup, url = std::move(url), pac = std::move(pac), autoDetect] {
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return c->abandoned || holder_ == nullptr; });
      if (c->abandoned) return;
      holder_ = c;
    }
    proxyAnswer got = lookup(url, pac, autoDetect);
    {
      std::lock_guard lock(mu_);
      c->done = true;
      c->answer = std::move(got.Proxy);
      if (holder_ == c) holder_ = nullptr;
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (changed_.wait_until(lock, until, [&] { return c->done; })) return proxyAnswer(std::move(c->answer));
  // No answer in time: the call goes on, or never starts, without its caller and without the lane.
  c->abandoned = true;
  if (holder_ == c) holder_ = nullptr;
  lock.unlock();
  changed_.notify_all();
  return proxyAnswer(std::nullopt, true);
}

proxyLane& ProxyLane() {
  // Two scripts stuck for good keep a thread each; the third serves the calls that still answer.
  static proxyLane* lane = new proxyLane(3);
  return *lane;
}

proxyLookup boundedLookup(proxyLookup lookup, std::chrono::milliseconds limit, proxyLane& lane) {
  auto shared = std::make_shared<proxyLookup>(std::move(lookup));
  return [shared, limit, &lane](std::string_view url, std::string_view pac, bool autoDetect) {
    return lane.ask(*shared, std::string(url), std::string(pac), autoDetect, limit);
  };
}

}  // namespace zozure
