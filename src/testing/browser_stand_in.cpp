/*
 * Waits for the script's record file and returns its text, and builds the script that writes it.
 */
#include "testing/browser_stand_in.h"

#include <fstream>
#include <thread>

namespace zozure::testing {

std::string BrowserStandIn::Opened(std::chrono::milliseconds limit) const {
  const std::filesystem::path record = dir_ / "opened";
  auto end = std::chrono::steady_clock::now() + limit;
  // Polling ends at the limit even without a file; the stream below then fails to open and yields
  // an empty string.
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The file is made before its text is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream f(record);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string StandInScript(const std::string& record) { return "#!/bin/sh\necho \"$@\" > '" + record + "'\n"; }

}  // namespace zozure::testing
