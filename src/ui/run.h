// The window and browser shell: makes the screen server, serves it, and shows the page in the
// program's own window, in the default browser, or not at all (serve mode).
#pragma once

#include <string>

#include "zozure/base/error.h"
#include "zozure/catalogue/config.h"

namespace ui {

enum ScreenMode : unsigned { ModeWindow = 0, ModeBrowser = 1, ModeServe = 2 };

// Returns when the user is done (window closed, or the browser page idle); never in serve mode.
[[nodiscard]] zozure::Expected<void> Run(const zozure::Config& cfg, const std::string& version, unsigned mode, bool demo,
                                         bool demoCloudDown);


}  // namespace ui
