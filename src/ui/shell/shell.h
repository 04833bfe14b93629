// The shell's pure rules: the window's size from the display facts, and when an unattended
// browser page counts as gone.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "ui/window/window.h"

namespace ui {

// The base size scaled from 96 DPI to `dpi` (none or below 96 counts as 96), each side then capped
// at nine tenths of the screen's (a screen side of 0 leaves that side uncapped). Rounded down.
std::pair<unsigned, unsigned> scaledWindowSize(unsigned width, unsigned height, std::optional<unsigned> dpi,
                                               std::optional<ScreenSize> screen);

// How browser mode waits: it wakes every Sleep and ends once the page has not polled for longer
// than IdleLimit.
struct BrowserWait {
  std::chrono::milliseconds Sleep{5000};
  std::chrono::milliseconds IdleLimit{180000};
};

// True when the page has been idle for more than the limit.
inline bool idlePast(std::chrono::steady_clock::duration idle, const BrowserWait& w) { return idle > w.IdleLimit; }

}  // namespace ui
