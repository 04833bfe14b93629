// Waiting in tests: for a condition, never for a guessed time. A test looks at what it waits for
// (a server that answers, a state the program reports, a count a peer saw) until it holds; the
// only limit is one that nothing but a hang reaches, far past what a loaded two-core machine takes,
// and the test's failure message then says what was still awaited.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zozure::testing {

// The limit of every wait in the tests: reached only when what is awaited never comes.
inline constexpr std::chrono::seconds HangLimit{120};
// The same in milliseconds, for the time limits of requests that the tests expect to succeed.
inline constexpr int64_t HangLimitMs = std::chrono::milliseconds(HangLimit).count();

// Looks at done() until it holds (at first at once, then every few milliseconds) or `limit` has
// passed; whether it held. `done` is looked at once more after the limit.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = HangLimit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace zozure::testing
