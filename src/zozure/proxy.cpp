// Placeholder until proxy detection lands: every request goes direct.
#include "zozure/proxy.h"

namespace zozure {
SystemProxy DetectProxy() { return SystemProxy{ProxyInfo{"none", ""}, nullptr}; }
Verdict describeProxy(std::string_view, std::string_view) { return Verdict{status::OK, "proxyNone", {}, ""}; }
}  // namespace zozure
namespace zozure {
ProxyFunc EnvironmentProxy() { return nullptr; }
}  // namespace zozure
