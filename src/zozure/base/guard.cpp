/*
 * Turns an escaped exception into a text and prints such texts one at a time under a process-wide
 * lock.
 */
#include "zozure/base/guard.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace zozure {

std::optional<std::string> Guarded(const std::function<void()>& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

void ReportUnexpected(std::string_view where, std::string_view reason) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // The lengths are passed explicitly because a string_view need not end in a NUL.
  std::fprintf(stderr, "kelva-zozure: %.*s failed unexpectedly: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
}

}  // namespace zozure
