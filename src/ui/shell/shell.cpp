/*
 * Scales the base window size in 64-bit integers first and caps it second, so the cap limits the
 * scaled size.
 */
#include "ui/shell/shell.h"

namespace ui {

std::pair<unsigned, unsigned> scaledWindowSize(unsigned width, unsigned height, std::optional<unsigned> dpi,
                                               std::optional<ScreenSize> screen) {
  unsigned d = 96;
  if (dpi && *dpi > d) d = *dpi;
  // A height of 900 at 144 DPI becomes 900 * 144 / 96 = 1350, which a screen 1080 high then cuts
  // to 972.
  unsigned long long w = static_cast<unsigned long long>(width) * d / 96;
  unsigned long long h = static_cast<unsigned long long>(height) * d / 96;
  if (screen) {
    unsigned long long capW = static_cast<unsigned long long>(screen->Width) * 9 / 10;
    unsigned long long capH = static_cast<unsigned long long>(screen->Height) * 9 / 10;
    if (capW != 0 && capW < w) w = capW;
    if (capH != 0 && capH < h) h = capH;
  }
  return {static_cast<unsigned>(w), static_cast<unsigned>(h)};
}

}  // namespace ui
