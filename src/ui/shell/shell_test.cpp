#include "ui/shell/shell.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

using namespace std::chrono_literals;

// The window is the base size scaled by the DPI, capped at nine tenths of the screen.
TEST(ScaledWindowSize, Table) {
  struct Case {
    const char* name;
    std::optional<unsigned> dpi;
    std::optional<ScreenSize> screen;
    unsigned w, h;
  };
  const Case cases[] = {
      {"96 DPI on 1920x1080", 96, ScreenSize{1920, 1080}, 960, 900},
      {"144 DPI on 1920x1080: height capped", 144, ScreenSize{1920, 1080}, 1440, 972},
      {"a DPI below 96 counts as 96", 72, ScreenSize{1920, 1080}, 960, 900},
      {"no DPI answer counts as 96", std::nullopt, ScreenSize{1920, 1080}, 960, 900},
      {"a metric of 0 leaves that side uncapped", 192, ScreenSize{0, 1080}, 1920, 972},
      {"no metrics at all: uncapped", 192, std::nullopt, 1920, 1800},
      {"a small screen caps both sides", 96, ScreenSize{800, 600}, 720, 540},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [w, h] = scaledWindowSize(960, 900, c.dpi, c.screen);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// The page counts as gone only strictly past the limit.
TEST(IdlePast, StrictlyBeyondTheLimit) {
  BrowserWait w;
  EXPECT_FALSE(idlePast(180s, w));
  EXPECT_TRUE(idlePast(180s + 1ms, w));
  EXPECT_FALSE(idlePast(0s, w));
}

}  // namespace
}  // namespace ui
