#include "zozure/base/context.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "testing/wait.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;

// A child inherits the parent's cancellation, and its own cancel leaves the parent alone.
TEST(Context, CancelFlowsDownOnly) {
  Context root = Context::Background();
  Context a = root.WithCancel();
  Context b = a.WithCancel();
  b.Cancel();
  EXPECT_TRUE(b.Done());
  EXPECT_FALSE(a.Done());
  Context c = a.WithCancel();
  a.Cancel();
  ASSERT_TRUE(c.Err().has_value());
  EXPECT_EQ(c.Err()->Code(), ErrCode::Cancelled);
  EXPECT_EQ(c.Err()->Message(), "context canceled");
  EXPECT_FALSE(root.Done());
}

// A deadline is the earlier of the child's and the parent's; past it the error is the deadline's.
TEST(Context, DeadlineIsTheEarlier) {
  Context root = Context::Background();
  Context outer = root.WithTimeout(20ms);
  Context inner = outer.WithTimeout(10s);
  EXPECT_LE(*inner.Remaining(), 20ms);
  EXPECT_FALSE(inner.SleepFor(1s));
  ASSERT_TRUE(inner.Err().has_value());
  EXPECT_EQ(inner.Err()->Code(), ErrCode::Deadline);
  EXPECT_EQ(*inner.Remaining(), 0ms);
}

// A sleeping task wakes when another task cancels its context.
TEST(Context, SleepWakesOnCancel) {
  Context ctx = Context::Background().WithCancel();
  std::jthread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  // Slept to its end, the sleep would last ten minutes.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.SleepFor(std::chrono::minutes(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::HangLimit);
}

// A wait's cancellation hook (a stop_callback) removed while another task's cancel runs it: the
// removal waits for the hook to finish, and always ends. Every socket wait of a pass does this.
TEST(Context, HookRemovedWhileCancelRunsIt) {
  constexpr int kRounds = 3000;
  struct Progress {
    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false};
  };
  auto progress = std::make_shared<Progress>();
  auto rounds = [progress] {
    // One task cancels each round's context as soon as it is handed over: a thread started for
    // every round would cost more than the rounds themselves (under wine, minutes on two cores).
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Context> handed;
    bool finished = false;
    std::thread canceller([&] {
      std::unique_lock lock(mu);
      for (;;) {
        cv.wait(lock, [&] { return handed.has_value() || finished; });
        if (!handed) return;
        Context c = *std::exchange(handed, std::nullopt);
        lock.unlock();
        c.Cancel();
        lock.lock();
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      Context ctx = Context::Background().WithCancel();
      std::atomic<bool> started{false};
      std::atomic<int> spins{0};
      std::optional<std::stop_callback<std::function<void()>>> hook;
      hook.emplace(ctx.Token(), std::function<void()>([&] {
                     started = true;
                     for (int k = 0; k < (i % 64) * 8; ++k) spins.fetch_add(1, std::memory_order_relaxed);
                   }));
      {
        std::lock_guard lock(mu);
        handed = ctx;
      }
      cv.notify_one();
      while (!started) std::this_thread::yield();
      hook.reset();
      progress->rounds.fetch_add(1);
    }
    {
      std::lock_guard lock(mu);
      finished = true;
    }
    cv.notify_one();
    canceller.join();
    progress->ended = true;
  };
  // On a thread of its own, so that a removal that never ends fails the test instead of hanging it.
  // A round is a few thread switches: one that makes no progress for that long has hung, however
  // slowly a loaded machine (or wine's single server) runs the rounds before it: the hang limit.
  std::thread(rounds).detach();
  int seen = -1;
  auto lastProgress = std::chrono::steady_clock::now();
  while (!progress->ended) {
    std::this_thread::sleep_for(50ms);
    int now = progress->rounds.load();
    if (now != seen) {
      seen = now;
      lastProgress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastProgress > testing::HangLimit) {
      FAIL() << "a hook's removal never ended (in round " << now + 1 << " of " << kRounds << ")";
    }
  }
}

// A slice of a wait ends just past its deadline, never before it and never at zero, and is never
// longer than kWaitSlice.
TEST(WaitSlice, EndsJustPastTheDeadline) {
  using namespace std::chrono;
  const auto now = Context::Clock::now();
  struct Case {
    const char* name;
    std::optional<Context::Clock::time_point> deadline;
    int want;
  };
  const Case cases[] = {
      {"no deadline", std::nullopt, 1000},
      {"past", now - 5s, 1},
      {"now", now, 1},
      {"under a millisecond", now + 500us, 1},
      {"ten milliseconds", now + 10ms, 11},
      {"just under a slice", now + 999ms, 1000},
      {"a slice", now + 1s, 1000},
      {"an hour", now + 1h, 1000},
      {"never", Context::Clock::time_point::max(), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitSliceMs(c.deadline, now), c.want);
  }
}

}  // namespace
}  // namespace zozure
