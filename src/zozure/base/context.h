// Context: cancellation and a deadline for a pass, a check or a request. Contexts form a tree: a
// child is cancelled with its parent and never outlives its parent's deadline. Copies share state.
// Every wait in the program honours its context, so a cancelled pass ends promptly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "zozure/base/error.h"

namespace zozure {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A root context: never cancelled by anyone else, no deadline.
  static Context Background();

  // A child that can be cancelled on its own with Cancel(); cancelling it leaves the parent alone.
  Context WithCancel() const;
  // A child whose deadline is the earlier of `deadline` and the parent's; cancellable too.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(std::chrono::milliseconds timeout) const { return WithDeadline(Clock::now() + timeout); }

  // Cancels this context and all its children. Safe from any thread, idempotent.
  void Cancel() const;

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context ended: ErrCode::Cancelled ("context canceled") or ErrCode::Deadline
  // ("context deadline exceeded"); none while it is live.
  std::optional<Error> Err() const;
  // The deadline, or none.
  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline (zero once past it), or none without a deadline.
  std::optional<std::chrono::milliseconds> Remaining() const;

  // Fires on cancellation (not on deadline expiry): use with std::stop_callback to wake a wait.
  std::stop_token Token() const;

  // Sleeps for `d` or until the context ends, whichever comes first. True when the full time passed.
  bool SleepFor(std::chrono::milliseconds d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A wait under a context is made of slices of at most this long, each followed by a look at the
// context: an end that nothing wakes the wait for (a deadline, a readiness reported in an unusual
// way) costs one slice at most.
inline constexpr std::chrono::milliseconds kWaitSlice{1000};

// The time-out in milliseconds of the next slice of a wait that ends at deadline (none: no end of
// its own): until just past the deadline, so that a wait never ends a little before it and spins
// on time-outs of zero; at least 1, at most kWaitSlice.
int WaitSliceMs(std::optional<Context::Clock::time_point> deadline,
                Context::Clock::time_point now = Context::Clock::now());

// Cancels a context when it goes out of scope ("cancelled when the function returns, on every path").
class CancelOnExit {
 public:
  explicit CancelOnExit(Context ctx) : ctx_(std::move(ctx)) {}
  ~CancelOnExit() { ctx_.Cancel(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  Context ctx_;
};

}  // namespace zozure
