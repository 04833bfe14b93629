// Small operating-system services of the shell: opening the default browser. One implementation
// per platform (platform_linux.cpp, platform_windows.cpp); AttachConsole lives there too.
#pragma once

#include <string>

#include "zozure/error.h"

namespace ui {

// Starts the system's default browser on url, directly (no shell) and without waiting for it.
// Fails when the command cannot be started.
[[nodiscard]] zozure::Expected<void> openBrowser(const std::string& url);

}  // namespace ui
