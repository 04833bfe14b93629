#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Work beyond the pool's size waits for a thread to come free and then runs; the pool never holds
// more threads than its limit, and a job that throws ends alone.
TEST(HelperPool, GrowsToItsLimitThenQueues) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  std::vector<int> order;
  {
    HelperPool pool("test", 3);
    for (int i = 0; i < 3; ++i) {
      pool.Run([&] {
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      });
    }
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 3; }));
    }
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
      release = true;
    }
    cv.notify_all();
  }  // a pool of one's own runs what is queued, then joins its threads
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A thread that has come free takes the next job: work done one at a time needs one thread.
TEST(HelperPool, ReusesFreeThreads) {
  HelperPool pool("test", 8);
  for (int i = 0; i < 50; ++i) {
    std::atomic<bool> done = false;
    pool.Run([&] { done = true; });
    ASSERT_TRUE(testing::WaitUntil([&] { return done.load(); })) << "job " << i << " did not run";
    ASSERT_TRUE(testing::WaitUntil([&] { return pool.Idle() == pool.Threads(); })) << "no thread came free";
  }
  EXPECT_EQ(pool.Threads(), 1u);
}

}  // namespace
}  // namespace zozure
