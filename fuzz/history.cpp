// The screen's history file: any content reads as at most five passes (none when damaged), and a
// pass added to it is then the newest of what reads back, after the passes read before it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zozure/base/file.h"
#include "zozure/report/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/zozure-fuzz-history-" + std::to_string(getpid());
  }();
  zozure::History h;
  h.Path = dir + "/network-test-history.json";
  if (!zozure::ReplaceWholeFile(h.Path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  std::vector<zozure::ComparedPass> read = h.Load();
  if (read.size() > zozure::kHistoryPasses) std::abort();
  zozure::ComparedPass added;
  added.Report.At = "2026-12-21T10:42:00Z";
  added.Report.Platform = "windows-exe";
  added.Report.Filtering.State = "none";
  added.Catalogue = 1;
  if (!h.Add(added)) std::abort();
  std::vector<zozure::ComparedPass> now = h.Load();
  size_t want = std::min(read.size() + 1, zozure::kHistoryPasses);
  if (now.size() != want || now.back().Report.At != added.Report.At || now.back().Catalogue != 1) std::abort();
  for (size_t i = 0; i + 1 < now.size(); ++i)
    if (now[i].Report.At != read[read.size() - (now.size() - 1) + i].Report.At) std::abort();
  std::remove(h.Path.c_str());
  return 0;
}
