// The passes kept across runs on this computer: the compact reports of the last few passes of the
// screen, so that the first pass after a start can be compared with the one before it. They live in
// a file of their own in the app-data folder, beside the sender's state file, and hold only what
// the support link of each pass carries. The file is replaced whole on every write; a file that is
// missing, unreadable or damaged reads as no history and is replaced by the next write.
//
// Thread safety: none of its own; the screen server calls it from one pass task at a time. Two
// program instances may write the file one after the other; the last write wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zozure/report/compare.h"

namespace zozure {

// The most passes kept, and the most bytes one kept report may take (a report over it is kept
// without durations, then also without values and evidence; one still over it is not kept).
inline constexpr size_t kHistoryPasses = 5;
inline constexpr size_t kHistoryReportMax = 16384;

struct History {
  std::string Path;  // the file; empty: nothing is read or kept

  // The kept passes, oldest first; none when there is no path or the file is missing or damaged
  // (not JSON, not our format, or any kept report that does not read as a report or is over the cap).
  std::vector<ComparedPass> Load() const;
  // Adds the pass as the newest and writes the file with at most kHistoryPasses of them. A damaged
  // file is replaced. False when the file could not be written (nothing else reports it).
  bool Add(const ComparedPass& pass) const;
};

// <LocalAppData()>/Kelva/Zozure/network-test-history.json; empty when LocalAppData() is empty.
std::string HistoryPath();

}  // namespace zozure
