// Placeholder until the live socket check lands.
#include "zozure/runner.h"

namespace zozure {
Result Runner::checkSocket(const Context&) { return Result{"websocket", "kelva", status::Blocked, "socketRefused", {}, 0, ""}; }
}  // namespace zozure
