// Placeholder until the state folder lands.
#include "zozure/appdata.h"

namespace zozure {
std::string LocalAppData() { return ""; }
}  // namespace zozure
