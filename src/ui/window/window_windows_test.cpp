#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/env.h"
#include "ui/window/window.h"

namespace ui {
namespace {

// The web view must reach the loopback page directly: the host tells the WebView2 runtime to use no
// proxy before it makes a window, whether or not a window can then be made.
TEST(WindowHost, WebViewUsesNoProxy) {
  zozure::testing::UnsetEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  auto window = WindowHost::Create(WindowOptions{"Kelva Zozure", 960, 900, "", ""});
  const char* value = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "--no-proxy-server");
}

}  // namespace
}  // namespace ui
