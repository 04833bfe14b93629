// Placeholder until the SNI probe lands.
#include "zozure/runner.h"

namespace zozure {
void Runner::addSNI(const Context&, Verdict&, const std::string&, const std::vector<std::string>&) const {}
}  // namespace zozure
