/*
 * Flushes buffered output by hand, because _exit ends the process without doing so.
 */
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "zozure/base/process_end.h"

namespace zozure {

void EndProcessNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace zozure
