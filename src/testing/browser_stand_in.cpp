#include "testing/browser_stand_in.h"

#include <fstream>

#include "testing/wait.h"

namespace zozure::testing {

std::string BrowserStandIn::Opened(std::chrono::milliseconds limit) const {
  const std::filesystem::path record = dir_ / "opened";
  // The script writes the record beside it and renames it: once it exists, it is whole.
  (void)WaitUntil([&] { return std::filesystem::exists(record); }, limit);
  std::ifstream f(record);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string StandInScript(const std::string& record) {
  return "#!/bin/sh\necho \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record + "'\n";
}

}  // namespace zozure::testing
