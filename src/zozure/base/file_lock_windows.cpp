// A byte-range lock on the lock file's first byte: Windows keeps it per handle, so each Take's own
// handle excludes every other, in this process or another; closing the handle lets go.
#include <windows.h>

#include "zozure/base/file_lock.h"

namespace zozure {

std::optional<FileLock> FileLock::Take(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // Tried without waiting, again until it is free, rather than waited for in one call: under wine a
  // call that waits now and then never wakes after the holder has let go.
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return FileLock(reinterpret_cast<std::intptr_t>(h));
    if (GetLastError() != ERROR_LOCK_VIOLATION) {
      CloseHandle(h);
      return std::nullopt;
    }
    Sleep(5);
  }
}

void FileLock::release() noexcept {
  if (handle_ == kNone) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  handle_ = kNone;
}

}  // namespace zozure
