// Windows has no network namespaces: the tests that need one are skipped there (the whole Windows
// suite runs under wine inside a namespace with only loopback, made by scripts/test).
#include "testing/netns.h"

namespace zozure::testing {

std::string InIsolatedNetwork(const std::function<void()>&) { return "no network namespaces on Windows"; }

}  // namespace zozure::testing
