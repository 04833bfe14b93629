#include "zozure/base/tasks.h"

#include "zozure/base/guard.h"

namespace zozure {

Tasks::~Tasks() { Wait(); }

void Tasks::Go(std::function<void()> fn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    tasks_.push_back(Task{std::thread([fn = std::move(fn), ended, name = name_] {
                            if (auto reason = Guarded(fn)) ReportUnexpected(name, *reason);
                            ended->store(true);
                          }),
                          ended});
  }
  for (auto& t : finished) t.thread.join();
}

void Tasks::Wait() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (auto& t : all) t.thread.join();
  }
}

}  // namespace zozure
