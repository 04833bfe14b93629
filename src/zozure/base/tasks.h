// A set of threads that outlive the call that started them (a screen's passes and report sends),
// joined by Wait. A task that has finished is joined when the next one starts, so a long-lived set
// keeps none. No thread is ever detached.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zozure {

class Tasks {
 public:
  // name is used when a task throws.
  explicit Tasks(std::string name) : name_(std::move(name)) {}
  // Waits for every task.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Runs fn on a thread of its own. A task that throws ends alone, reported, never the program.
  // Thread-safe.
  void Go(std::function<void()> fn);

  // Joins every task, including those that running tasks start meanwhile.
  void Wait();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  const std::string name_;
  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace zozure
