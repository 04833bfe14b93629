#include <csignal>

#include "testing/sockets.h"

namespace zozure::testing {

void keepWritesFromSignalling() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zozure::testing
