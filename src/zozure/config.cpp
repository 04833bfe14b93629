// Placeholder: the catalogue reader lands with the foundation.
#include "zozure/config.h"

namespace zozure {
Expected<Config> LoadConfig(std::string_view) { return Fail("network-checks.json: not built yet"); }
Expected<Config> DefaultConfig() { return LoadConfig(""); }
}  // namespace zozure
