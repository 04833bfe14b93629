// Placeholder until the screen lands: the screen is not available in this build.
#include "ui/run.h"

namespace ui {

zozure::Expected<void> Run(const zozure::Config&, const std::string&, unsigned, bool, bool) {
  return zozure::Fail("the screen is not available in this build; use --json");
}


}  // namespace ui
