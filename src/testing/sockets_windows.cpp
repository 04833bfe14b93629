#include "testing/sockets.h"

namespace zozure::testing {

// A write to a gone peer is an error on Windows, never a signal.
void keepWritesFromSignalling() {}

}  // namespace zozure::testing
