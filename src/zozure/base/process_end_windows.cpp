#include <windows.h>

#include <cstdio>
#include <iostream>

#include "zozure/base/process_end.h"

namespace zozure {

void EndProcessNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Not ExitProcess: it would call every library's and the program's thread-local detach callbacks
  // (winpthreads among them) after the other threads were cut off wherever they stood.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Only reached when the process cannot end itself.
  _exit(code);
}

}  // namespace zozure
