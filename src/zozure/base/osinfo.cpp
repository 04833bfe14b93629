/*
 * Formats the Windows label without a system call, so it works on every platform.
 */
#include "zozure/base/osinfo.h"

#include <fmt/format.h>

namespace zozure {

std::string WindowsLabel(uint32_t build) {
  return fmt::format("{} (build {})", build >= 22000 ? "Windows 11" : "Windows 10", build);
}

}  // namespace zozure
