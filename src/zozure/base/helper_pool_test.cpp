#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "zozure/base/helper_pool.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until let go. Let go at the latest when this ends, so that it is
// declared after the pool: the pool's end, which waits for its jobs, then follows it, also when an
// assertion fails. The jobs share its state, which they may still read as they leave.
class HeldJobs {
 public:
  ~HeldJobs() { LetGo(); }
  // A job that counts itself started, then holds its thread.
  std::function<void()> Job() {
    return [s = s_] {
      std::unique_lock lock(s->mu);
      ++s->started;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->released; });
    };
  }
  // Whether n jobs have started, waited for as long as only a hang takes.
  bool Started(int n) {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, testing::HangLimit, [&] { return s_->started == n; });
  }
  void LetGo() {
    {
      std::lock_guard lock(s_->mu);
      s_->released = true;
    }
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int started = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// Work beyond the pool's size waits for a thread to come free and then runs; the pool never holds
// more threads than its limit, and a job that throws ends alone.
TEST(HelperPool, GrowsToItsLimitThenQueues) {
  std::mutex mu;
  std::vector<int> order;
  {
    HelperPool pool("test", 3);
    HeldJobs held;
    for (int i = 0; i < 3; ++i) pool.Run(held.Job());
    ASSERT_TRUE(held.Started(3)) << "the three jobs did not start";
    pool.Run([] { throw std::runtime_error("a job that throws"); });
    for (int i = 0; i < 5; ++i) {
      pool.Run([&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
      });
    }
    EXPECT_EQ(pool.Threads(), 3u);
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(order.empty());  // all three threads are busy
    }
    held.LetGo();
  }  // a pool of one's own runs what is queued, then joins its threads
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A thread that has come free takes the next job: work done one at a time needs one thread (a
// keep-alive that only a hang reaches, so that the thread never ends between two jobs).
TEST(HelperPool, ReusesFreeThreads) {
  HelperPool pool("test", 8, testing::HangLimit);
  for (int i = 0; i < 50; ++i) {
    std::atomic<bool> done = false;
    pool.Run([&] { done = true; });
    ASSERT_TRUE(testing::WaitUntil([&] { return done.load(); })) << "job " << i << " did not run";
    ASSERT_TRUE(testing::WaitUntil([&] { return pool.Idle() == pool.Threads(); })) << "no thread came free";
  }
  EXPECT_EQ(pool.Threads(), 1u);
}

// A thread left without work for the keep-alive ends, while those that are busy stay however long
// their work takes; once all are idle they all end, and work that comes after starts a thread again.
TEST(HelperPool, IdleThreadsEnd) {
  HelperPool pool("test", 8, 20ms);
  HeldJobs held;
  for (int i = 0; i < 4; ++i) pool.Run(held.Job());
  ASSERT_TRUE(held.Started(4)) << "the four jobs did not start";
  // A fifth thread for a short job: its keep-alive starts after the four busy ones began.
  std::atomic<bool> quick = false;
  pool.Run([&] { quick = true; });
  ASSERT_TRUE(testing::WaitUntil([&] { return quick.load(); })) << "the short job did not run";
  ASSERT_TRUE(testing::WaitUntil([&] { return pool.Threads() == 4; }))
      << "the idle fifth thread did not end: " << pool.Threads() << " threads";
  EXPECT_EQ(pool.Idle(), 0u);  // the four busy ones are still there
  held.LetGo();
  ASSERT_TRUE(testing::WaitUntil([&] { return pool.Threads() == 0; }))
      << "the idle threads did not end: " << pool.Threads() << " threads";

  std::atomic<bool> again = false;
  pool.Run([&] { again = true; });
  ASSERT_TRUE(testing::WaitUntil([&] { return again.load(); })) << "work after the threads had ended did not run";
  ASSERT_TRUE(testing::WaitUntil([&] { return pool.Threads() == 0; })) << "the new thread did not end";
}

// A job queued just as a thread's keep-alive runs out runs all the same, without waiting for any
// later job: the thread takes it, or has ended and another is started for it. A keep-alive of 0 or
// 1 ms makes nearly every job meet a thread that is ending; the pool's end joins the threads that
// ended (a thread not joined would end the test program).
TEST(HelperPool, WorkQueuedAsAThreadEnds) {
  for (auto keepAlive : {0ms, 1ms}) {
    for (int callers : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << "keep-alive " << keepAlive.count() << " ms, " << callers << " callers");
      std::atomic<int> ran = 0;
      std::atomic<int> stuck = 0;
      {
        HelperPool pool("test", 4, keepAlive);
        std::vector<std::jthread> calling;
        for (int c = 0; c < callers; ++c) {
          calling.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
              auto done = std::make_shared<std::atomic<bool>>(false);
              pool.Run([&ran, done] {
                *done = true;
                ++ran;
              });
              if (!testing::WaitUntil([&] { return done->load(); })) {
                ++stuck;
                return;
              }
            }
          });
        }
        calling.clear();  // joined
      }
      EXPECT_EQ(stuck.load(), 0) << "a job queued as its thread ended did not run";
      EXPECT_EQ(ran.load(), 300 * callers);
    }
  }
}

}  // namespace
}  // namespace zozure
