// One pass driven to its outcome, the same way for the headless run and the screen: the proxy
// detected (unless given), the measurement on a thread of the caller's, every row it records
// handed on live, and the outcome at the deadline whatever a check is still doing then.
// Cancelling the context ends the checks early, as failed rows; the pass still ends with its rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zozure/base/context.h"
#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/runner.h"
#include "zozure/net/proxy.h"

namespace zozure {

// Takes one row of a pass as it is recorded.
using Emitter = std::function<void(const Result&)>;

// A measurement in place of the Runner (a canned run, a test's scripted pass): given the checks'
// context, the pass's proxy and the emitter of its live rows, it returns the pass's outcome.
using Measure = std::function<Outcome(const Context& ctx, const SystemProxy& proxy, const Emitter& emit)>;

struct PassSetup {
  // The outcome is there by then, whatever a check is still doing.
  std::chrono::milliseconds Deadline = PassDeadline;
  // The checks' own deadline comes this much earlier (at most half the deadline), so that a pass
  // whose checks honour it ends with all its rows.
  std::chrono::milliseconds Settle = PassSettle;
  // The pass's proxy; none: DetectProxy with the catalogue's lookup limit, on the measurement's
  // thread (a canned run is given one, and detects nothing).
  std::optional<SystemProxy> Proxy;
  // The Runner's resolver and SNI port (none: the system's; 443); the resolver must outlive an
  // abandoned pass.
  DNSResolver* Resolver = nullptr;
  uint16_t SNIPort = 443;
  // Every row the pass records, as it is recorded, from the pass's tasks, one at a time (under the
  // pass's own lock): none reaches it once the pass was abandoned at its deadline. May be empty.
  Emitter Emit;
  // Measures instead of the Runner; empty: the Runner.
  zozure::Measure Measure;
  // Runs the measurement on a thread that may outlive DrivePass (an abandoned pass ends there,
  // cancelled). Required.
  std::function<void(std::function<void()>)> Start;
};

struct DrivenPass {
  zozure::Outcome Outcome;
  // Work of the pass still goes on: the measurement, abandoned at the deadline, or a proxy lookup
  // that never answered and holds a thread.
  bool LeftRunning = false;
};

// Drives one pass of cfg under ctx and returns once its outcome is there: the measurement's own,
// or at the deadline the rows recorded so far with every other check as a time-out
// (UnfinishedOutcome). A measurement that throws is reported and gives an outcome with no rows.
// The checks' context is cancelled before it returns.
DrivenPass DrivePass(const Config& cfg, const Context& ctx, const PassSetup& setup);

}  // namespace zozure
