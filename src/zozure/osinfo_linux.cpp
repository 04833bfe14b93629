// Placeholder until the system label lands.
#include "zozure/report.h"

namespace zozure {
std::string OSLabel() { return "Linux"; }
}  // namespace zozure
