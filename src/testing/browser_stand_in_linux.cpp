#include <fstream>

#include "testing/browser_stand_in.h"
#include "testing/env.h"
#include "zozure/base/file.h"

namespace zozure::testing {

// Empty: there is no system setting to restore here.
struct BrowserStandIn::Setting {};

BrowserStandIn::BrowserStandIn() : dir_(PathOfUTF8(MakeTempDir("zozure-browser-"))) {
  if (dir_.empty()) {
    unavailable_ = "no temporary folder for the stand-in browser";
    return;
  }
  std::ofstream(dir_ / "xdg-open") << StandInScript(UTF8OfPath(dir_ / "opened"));
  std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
}

BrowserStandIn::~BrowserStandIn() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace zozure::testing
