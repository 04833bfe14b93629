// An exclusive lock that instances of the program take on a lock file, so that a load, change and
// replace of a file they share is one step for each of them. The lock belongs to the open file:
// two threads of one process exclude each other as two processes do, and a process that ends, even
// killed, lets go of it. The lock file itself stays (empty); only the lock on it comes and goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zozure {

class FileLock {
 public:
  // Waits until the caller is the only holder of the lock on `path`, the file made if it is missing
  // (its folder must exist); none when the file cannot be opened or locked.
  static std::optional<FileLock> Take(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // lets go of the lock

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;

  std::intptr_t handle_ = kNone;  // the descriptor (Linux) or handle (Windows) of the open lock file
};

}  // namespace zozure
