// Helper threads for blocking work that a caller may stop waiting for (a name lookup, a pipe read).
// The threads are joinable and belong to a pool: no thread is ever detached, so none can race its
// own end, and work abandoned by its caller finishes on a thread that is still owned. A thread that
// has had no work for the pool's keep-alive ends, so an idle program holds the threads it needs,
// not the peak of its last burst of work; the pool joins it (the next thread to end does, or the
// pool's end). The program's end takes the threads of a pool that lives as long as it with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace zozure {

// How long a helper thread waits for new work before it ends.
inline constexpr std::chrono::milliseconds HelperKeepAlive = std::chrono::seconds(10);

class HelperPool {
 public:
  // A pool that grows, one thread at a time, to at most maxThreads; past that, work waits in order
  // for a thread to come free. A thread that has waited keepAlive for work ends. name is used when
  // a job throws.
  HelperPool(std::string name, std::size_t maxThreads, std::chrono::milliseconds keepAlive = HelperKeepAlive);
  // Never called for the pools that live as long as the program; a pool of one's own joins its
  // threads, after the work already queued has run.
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // Queues job; it runs on one of the pool's threads (a thread that is ending takes no more work:
  // then a new one is started). When no thread can be had at all, the job runs here, at once.
  // Thread-safe. An exception that escapes job is reported and goes no further.
  void Run(std::function<void()> job);

  // How many threads the pool holds now (not counting those that have ended), and how many of them
  // wait for work (for tests).
  std::size_t Threads() const;
  std::size_t Idle() const;

 private:
  using thread_list = std::list<std::thread>;
  void serve(thread_list::iterator self);

  // Constant after construction.
  const std::string name_;
  const std::size_t max_;
  const std::chrono::milliseconds keepAlive_;
  // State below is protected by mu_.
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  thread_list threads_;  // the threads that take work
  thread_list ended_;    // a thread that has ended by its keep-alive and is not joined yet
};

// The program's pool for name lookups: created on first use and never destroyed.
HelperPool& LookupPool();

}  // namespace zozure
