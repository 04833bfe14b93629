// Placeholder until the system resolver lands.
#include "zozure/runner.h"

namespace zozure {
namespace {
struct NoResolver final : DNSResolver {
  Expected<std::vector<std::string>> Resolve(const Context&, const std::string&) override { return Fail("not built"); }
};
}  // namespace
DNSResolver& SystemResolver() {
  static NoResolver r;
  return r;
}
}  // namespace zozure
