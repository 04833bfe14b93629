// A call on a helper thread that its caller waits for only so long (a name lookup, a PAC script):
// past the wait the call goes on without its caller, or never starts when no thread had taken it
// up yet, and its result is dropped. The call and its waiter share their state (a shared_ptr kept
// by whichever of them holds it last), so nothing the call touches is freed under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "zozure/base/helper_pool.h"

namespace zozure {

// Runs work on a thread of pool and waits for what it returns until `until` (none: no limit) or
// until stop is requested, whichever comes first. The result, or none when the wait ended first.
// work should not throw: the pool reports an exception that escapes it, and its caller then waits
// as for a call that never returns.
template <class Work>
std::optional<std::invoke_result_t<Work&>> CallOnHelper(HelperPool& pool, Work work,
                                                        std::optional<std::chrono::steady_clock::time_point> until,
                                                        std::stop_token stop = {}) {
  using Result = std::invoke_result_t<Work&>;
  struct Shared {
    std::mutex mu;
    std::condition_variable_any cv;
    // State below is protected by mu.
    bool abandoned = false;  // the waiter has gone
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  pool.Run([shared, work = std::move(work)]() mutable {
    {
      std::lock_guard lock(shared->mu);
      if (shared->abandoned) return;  // its caller gave up before a thread came free
    }
    Result r = work();
    std::lock_guard lock(shared->mu);
    shared->result.emplace(std::move(r));
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  auto done = [&] { return shared->result.has_value(); };
  if (until) {
    shared->cv.wait_until(lock, stop, *until, done);
  } else {
    shared->cv.wait(lock, stop, done);
  }
  if (shared->result) return std::move(shared->result);
  shared->abandoned = true;
  return std::nullopt;
}

}  // namespace zozure
