#include "zozure/base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace zozure {
namespace {

// Wait joins every task, those that tasks start meanwhile too; a task that throws ends alone.
TEST(TasksTest, WaitJoinsTasksStartedByTasksAndAThrowEndsOnlyItsTask) {
  std::atomic<int> ran{0};
  Tasks tasks("test task");
  for (int i = 0; i < 4; ++i)
    tasks.Go([&] {
      tasks.Go([&] {
        tasks.Go([&] { ++ran; });
        ++ran;
      });
      ++ran;
    });
  tasks.Go([] { throw std::runtime_error("a task that throws"); });
  tasks.Wait();
  EXPECT_EQ(ran.load(), 12);
  // The set is still usable after a wait.
  tasks.Go([&] { ++ran; });
  tasks.Wait();
  EXPECT_EQ(ran.load(), 13);
}

}  // namespace
}  // namespace zozure
