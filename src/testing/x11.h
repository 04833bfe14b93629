// Small X11 helpers for window tests.
#pragma once

#include <string>

namespace zozure::testing {

// Asks window `id` on `display` to close the way a window manager does (WM_DELETE_WINDOW).
bool CloseWindow(const std::string& display, unsigned long id);

}  // namespace zozure::testing
