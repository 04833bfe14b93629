// The window and browser shell: makes the screen server, serves it, and shows the page in the
// program's own window, in the default browser, or not at all (serve mode).
#pragma once

#include <optional>
#include <string>

#include "zozure/base/error.h"
#include "zozure/catalogue/config.h"
#include "zozure/report/report_read.h"

namespace ui {

enum ScreenMode : unsigned { ModeWindow = 0, ModeBrowser = 1, ModeServe = 2 };

// Returns when the user is done (window closed, or the browser page idle); never in serve mode.
[[nodiscard]] zozure::Expected<void> Run(const zozure::Config& cfg, const std::string& version, ScreenMode mode, bool demo,
                                         bool demoCloudDown);

// Shows a report read from a support link in the same way (window, browser or serve only): the
// page of a finished pass, marked as read from a link; nothing is measured, re-run or sent. With
// `earlier` (an earlier pass's link), the page also says what changed since that pass.
[[nodiscard]] zozure::Expected<void> RunRead(const zozure::Config& cfg, const std::string& version, ScreenMode mode,
                                             const zozure::ReadReport& report,
                                             const std::optional<zozure::ReadReport>& earlier = std::nullopt);


}  // namespace ui
