// A pool of joinable helper threads, grown on demand; a thread left without work ends after the
// keep-alive.
#include "zozure/base/helper_pool.h"

#include <system_error>
#include <utility>

#include "zozure/base/guard.h"

namespace zozure {

HelperPool::HelperPool(std::string name, std::size_t maxThreads, std::chrono::milliseconds keepAlive)
    : name_(std::move(name)), max_(maxThreads == 0 ? 1 : maxThreads), keepAlive_(keepAlive) {}

HelperPool::~HelperPool() {
  thread_list all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // From here on no thread ends by its keep-alive, so the lists hold still.
    all.splice(all.end(), threads_);
    all.splice(all.end(), ended_);
  }
  wake_.notify_all();
  for (auto& t : all) t.join();
}

void HelperPool::Run(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  // Each idle thread takes one job; one that is ending is no longer counted as idle.
  if (jobs_.size() > idle_ && threads_.size() < max_) {
    auto self = threads_.emplace(threads_.end());
    try {
      // The thread looks at its entry only under mu_, held here until the entry holds it.
      *self = std::thread([this, self] { serve(self); });
      return;
    } catch (const std::system_error&) {
      threads_.erase(self);
      // No new thread: a running one takes the job when it comes free; with none at all it runs
      // here.
      if (threads_.empty()) {
        auto here = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        if (auto reason = Guarded(here)) ReportUnexpected(name_, *reason);
        return;
      }
    } catch (...) {
      threads_.erase(self);  // no entry without its thread, which the pool's end could not join
      throw;
    }
  }
  lock.unlock();
  wake_.notify_one();
}

std::size_t HelperPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::size_t HelperPool::Idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

void HelperPool::serve(thread_list::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    // Work queued while the wait timed out is seen here, under the lock, and taken: a thread
    // decides to end only with the queue empty, and Run then starts another for the next job.
    wake_.wait_for(lock, keepAlive_, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) break;  // stopping, or no work for the keep-alive
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    if (auto reason = Guarded(job)) ReportUnexpected(name_, *reason);
    job = nullptr;  // what the job captured goes before the lock is taken again
    lock.lock();
  }
  if (stopping_) return;  // the pool's end joins this thread
  // This thread leaves the pool's threads for ended_, where the next thread to end (or the pool's
  // end) joins it; it joins the one that ended before it, which has nothing left to do but return.
  thread_list before;
  before.splice(before.end(), ended_);
  ended_.splice(ended_.end(), threads_, self);
  lock.unlock();
  for (auto& t : before) t.join();
}

HelperPool& LookupPool() {
  // Enough for every name of a pass at once, with room for lookups that a past pass abandoned.
  static HelperPool* pool = new HelperPool("lookup", 64);
  return *pool;
}

}  // namespace zozure
