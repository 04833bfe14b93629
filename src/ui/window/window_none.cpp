// Built when no web view is available: no window can be made, so window mode falls back to the browser.
#include "ui/window/window.h"

namespace ui {

std::unique_ptr<WindowHost> WindowHost::Create(const WindowOptions&) { return nullptr; }
void makeDPIAware() {}
std::optional<unsigned> SystemDPI() { return std::nullopt; }
std::optional<ScreenSize> ScreenMetrics() { return std::nullopt; }

}  // namespace ui
