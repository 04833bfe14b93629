// A pool of joinable helper threads, grown on demand.
#include "zozure/base/helper_pool.h"

#include <system_error>
#include <utility>

#include "zozure/base/guard.h"

namespace zozure {

HelperPool::HelperPool(std::string name, std::size_t maxThreads)
    : name_(std::move(name)), max_(maxThreads == 0 ? 1 : maxThreads) {}

HelperPool::~HelperPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void HelperPool::Run(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && threads_.size() < max_) {
    try {
      threads_.emplace_back([this] { serve(); });
      return;
    } catch (const std::system_error&) {
      // No new thread: a running one takes the job when it comes free; with none at all it runs
      // here.
      if (threads_.empty()) {
        auto here = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        if (auto reason = Guarded(here)) ReportUnexpected(name_, *reason);
        return;
      }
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

void HelperPool::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    if (auto reason = Guarded(job)) ReportUnexpected(name_, *reason);
    job = nullptr;  // what the job captured goes before the lock is taken again
    lock.lock();
  }
}

HelperPool& LookupPool() {
  // Enough for every name of a pass at once, with room for lookups that a past pass abandoned.
  static HelperPool* pool = new HelperPool("lookup", 64);
  return *pool;
}

}  // namespace zozure
