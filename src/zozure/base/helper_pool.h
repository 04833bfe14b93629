// Helper threads for blocking work that a caller may stop waiting for (a name lookup, a pipe read).
// The threads are joinable and belong to a pool that lives as long as the program: no thread is ever
// detached, so none can race its own end, and work abandoned by its caller finishes on a thread that
// is still owned. The program's end takes the pool's threads with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zozure {

class HelperPool {
 public:
  // A pool that grows, one thread at a time, to at most maxThreads; past that, work waits in order
  // for a thread to come free. name is used when a job throws.
  HelperPool(std::string name, std::size_t maxThreads);
  // Never called for the pools that Shared gives; a pool of one's own joins its threads, after the
  // work already queued has run.
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // Queues job; it runs on one of the pool's threads. When no thread can be had at all, the job runs
  // here, at once. Thread-safe. An exception that escapes job is reported and goes no further.
  void Run(std::function<void()> job);

  // How many threads the pool holds now, and how many of them wait for work (for tests).
  std::size_t Threads() const;
  std::size_t Idle() const;

 private:
  void serve();

  const std::string name_;
  const std::size_t max_;
  // State below is protected by mu_.
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The program's pool for name lookups: created on first use and never destroyed.
HelperPool& LookupPool();

}  // namespace zozure
