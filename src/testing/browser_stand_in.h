// A stand-in for the default browser: a program named xdg-open in a folder of its own that writes
// the address it is asked to open into a file there instead of opening anything. A program finds it
// when the folder comes first in its PATH.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/env.h"

namespace zozure::testing {

class BrowserStandIn {
 public:
  BrowserStandIn() : dir_(MakeTempDir("zozure-browser-")) {
    if (dir_.empty()) return;
    std::ofstream s(dir_ / "xdg-open");
    s << "#!/bin/sh\necho \"$@\" > '" << record().string() << "'\n";
    s.close();
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
  }
  ~BrowserStandIn() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  // The stand-in's folder; empty when it could not be made. Programs may leave files in it too.
  const std::filesystem::path& Dir() const { return dir_; }

  // What the stand-in was asked to open (its line end included), once it has written it within
  // limit; empty when it was not started.
  std::string Opened(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(record()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The file is made before its text is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream f(record());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::filesystem::path record() const { return dir_ / "opened"; }

  std::filesystem::path dir_;
};

}  // namespace zozure::testing
