// The passes kept across runs on this computer: the compact reports of the last few passes of the
// screen, so that the first pass after a start can be compared with the one before it. They live in
// a file of their own in the app-data folder, beside the sender's state file, and hold only what
// the support link of each pass carries. The file is replaced whole on every write; a file that is
// missing, unreadable, larger than any this program writes or damaged reads as no history and is
// replaced by the next write.
//
// Instances of the program (and threads) may add at the same moment: each add loads, adds and
// replaces under a lock on a lock file beside the history (network-test-history.json.lock), so no
// added pass is lost. Loads take no lock: a replace is one step.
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
// The most bytes a history file written by this program can take: kHistoryPasses kept reports, each
// with its catalogue version and wrapping, and the file's own. A larger file is damage, never read.
inline constexpr size_t kHistoryFileMax = kHistoryPasses * (kHistoryReportMax + 64) + 64;

struct History {
  std::string Path;  // the file; empty: nothing is read or kept

  // The kept passes, oldest first; none when there is no path or the file is missing or damaged
  // (over kHistoryFileMax bytes, not JSON or nested deeper than any document from outside may be,
  // not our format, or any kept report that does not read as a report or is over the cap).
  std::vector<ComparedPass> Load() const;
  // Adds the pass as the newest and writes the file with at most kHistoryPasses of them. A damaged
  // file is replaced. A pass that does not fit the cap even shortened is not kept and the file is
  // left as it was. False when the file could not be written (nothing else reports it).
  bool Add(const ComparedPass& pass) const;
};

// <LocalAppData()>/Kelva/Zozure/network-test-history.json; empty when LocalAppData() is empty.
std::string HistoryPath();

}  // namespace zozure
