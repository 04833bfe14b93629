// The operating system's label for the report: the distribution or Windows release and its build.
#pragma once

#include <cstdint>
#include <string>

namespace zozure {

// The operating system label ("Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)", "Windows 11 (build 22000)").
std::string OSLabel();
// The computer's name as its network knows it (the host name; on Windows the DNS host name), for
// the administrator to find it; empty when the system gives none.
std::string ComputerName();
// The Windows label rule: "Windows 11" from build 22000, else "Windows 10"; "%s (build %d)".
std::string WindowsLabel(uint32_t build);

}  // namespace zozure
