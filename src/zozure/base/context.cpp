#include "zozure/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zozure {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  // Members die in reverse order, so link must stay last: it unregisters while source, which its
  // callback points at, still exists.
  std::shared_ptr<State> parent;  // keeps the parent's source alive while a child waits on it
  // Propagates the parent's cancellation to this context; unregistered when this state dies.
  std::optional<std::stop_callback<std::function<void()>>> link;
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const { return WithDeadline(Clock::time_point::max()); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  // The largest time point stands for no deadline of its own, which is how WithCancel passes on
  // just the parent's.
  if (deadline != Clock::time_point::max())
    child->deadline = child->deadline ? std::min(*child->deadline, deadline) : deadline;
  std::stop_source* src = &child->source;
  // If the parent is already cancelled, the callback runs during emplace and the child starts out
  // cancelled.
  child->link.emplace(state_->source.get_token(), std::function<void()>([src] { src->request_stop(); }));
  return Context(std::move(child));
}

void Context::Cancel() const { state_->source.request_stop(); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (state_->source.stop_requested()) {
    // A child cancelled because its parent's deadline passed still reports the deadline.
    if (state_->deadline && Clock::now() >= *state_->deadline)
      return Error("context deadline exceeded", ErrCode::Deadline);
    return Error("context canceled", ErrCode::Cancelled);
  }
  if (state_->deadline && Clock::now() >= *state_->deadline)
    return Error("context deadline exceeded", ErrCode::Deadline);
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  // The cast drops fractions, so 0.9 ms left reads as 0 although Done is still false.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*state_->deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

int WaitSliceMs(std::optional<Context::Clock::time_point> deadline, Context::Clock::time_point now) {
  if (!deadline) return static_cast<int>(kWaitSlice.count());
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
  return static_cast<int>(std::clamp<int64_t>(left, 1, kWaitSlice.count()));
}

std::stop_token Context::Token() const { return state_->source.get_token(); }

bool Context::SleepFor(std::chrono::milliseconds d) const {
  auto until = Clock::now() + d;
  bool full = true;
  if (state_->deadline && *state_->deadline < until) {
    until = *state_->deadline;
    full = false;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token token = Token();
  // The predicate stays false so that a spurious wake-up cannot end the sleep; just a stop request
  // or the time does.
  bool stopped = cv.wait_until(lock, token, until, [] { return false; });
  (void)stopped;
  if (token.stop_requested()) return false;
  return full && Clock::now() >= until;
}

}  // namespace zozure
