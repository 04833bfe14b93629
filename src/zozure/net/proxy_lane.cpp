// Proxy lookups one at a time, each under a time limit of its own, on helper threads that a caller
// can abandon: a PAC script that never returns holds one helper thread, never the pass.
#include <memory>
#include <string>
#include <utility>

#include "zozure/base/helper_call.h"
#include "zozure/net/proxy_settings.h"

namespace zozure {

proxyLane::proxyLane(std::size_t threads) : pool_("proxy lookup", threads) {}

proxyAnswer proxyLane::ask(const proxyLookup& lookup, std::string url, std::string pac, bool autoDetect,
                           std::chrono::milliseconds limit, const std::shared_ptr<group>& g) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  // The lane first, on this thread: only running calls hold helper threads.
  if (!changed_.wait_until(lock, until, [&] { return g->silent || !busy_; }) || g->silent) {
    g->silent = true;
    return proxyAnswer(std::nullopt, true);
  }
  busy_ = true;
  lock.unlock();
  auto got = CallOnHelper(
      pool_, [lookup, url = std::move(url), pac = std::move(pac), autoDetect] { return lookup(url, pac, autoDetect); },
      until);
  lock.lock();
  busy_ = false;
  // No answer in time: the call goes on, or never starts, without its caller and without the lane.
  if (!got) g->silent = true;
  lock.unlock();
  changed_.notify_all();
  if (!got) return proxyAnswer(std::nullopt, true);
  proxyAnswer answer(std::move(got->Proxy));
  answer.Failed = std::move(got->Failed);
  return answer;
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
