// Small operating-system services of the shell: the default browser, a temporary folder, an
// endless wait, the console. One implementation per platform
// (platform_linux.cpp, platform_windows.cpp).
#pragma once

#include <string>

#include "zozure/base/error.h"

namespace ui {

// Starts the system's default browser on url, directly (no shell) and without waiting for it.
// Fails when the command cannot be started.
[[nodiscard]] zozure::Expected<void> openBrowser(const std::string& url);

// Makes a new folder in the system's temporary folder whose name starts with prefix; its path.
[[nodiscard]] zozure::Expected<std::string> makeTempDir(const std::string& prefix);

// Blocks the calling thread for ever (the program ends only when it is stopped from outside).
[[noreturn]] void waitForever();

// Gives a program without a console a way to print to the console it was started from, and makes
// standard output binary (a line ends in LF alone on every platform).
void AttachConsole();

}  // namespace ui
