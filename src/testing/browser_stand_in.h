// A stand-in for the default browser: a small script in a folder of its own that writes the address
// it is asked to open into a file there instead of opening anything.
// Linux: the script is named xdg-open, and a program finds it when the folder comes first in its PATH.
// Under wine: the browser that wine's shell starts is the script, by the current user's wine setting
// (WineBrowser's Browsers), which is set while the stand-in lives and then restored; a test that
// uses it runs one at a time. On Windows itself no stand-in can take the browser's place.
// (browser_stand_in_linux.cpp, browser_stand_in_windows.cpp)
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/wait.h"

namespace zozure::testing {

class BrowserStandIn {
 public:
  BrowserStandIn();
  ~BrowserStandIn();
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  // Why there is no stand-in; empty when there is one.
  const std::string& Unavailable() const { return unavailable_; }
  // The stand-in's folder. Programs may leave files in it too; it is removed with the stand-in.
  const std::filesystem::path& Dir() const { return dir_; }
  // What the stand-in was asked to open (its line end included), once it has written it; empty
  // when it was not started within limit (which only a hang reaches by default).
  std::string Opened(std::chrono::milliseconds limit = HangLimit) const;

 private:
  struct Setting;  // what the stand-in changed and restores

  std::string unavailable_;
  std::filesystem::path dir_;
  std::unique_ptr<Setting> setting_;
};

// The stand-in script: it writes its arguments into record (whole: written beside it, then renamed).
std::string StandInScript(const std::string& record);

}  // namespace zozure::testing
