// The screen's view of a report read from a support link: the same Done view a pass makes, filled
// from what the compact report carries (rows, filtering summary, recognised filter, evidence
// lines), and what the page shows about the link itself (its time and version, what this version
// does not know). Nothing is measured, re-run or sent for it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ui/views/done.h"
#include "zozure/catalogue/config.h"
#include "zozure/report/report_read.h"

namespace ui {

struct ReadView {
  zozure::CompactReport Report;  // the report as read, which a comparison starts from
  Done View;                    // CloudUp is always false: a read report offers no send
  std::string Version;          // the version of the program that made the report
  std::string System;           // its operating-system label ("browser" without "KelvaZozure, ")
  nlohmann::ordered_json Read;  // {"at","version","platform","browser","trigger"?,"unknown":[...]}
};

// The view of a read report. Rows take their group from the catalogue (a row id this version does
// not know is grouped "unknown" and listed as unknown); a product the catalogue does not know
// keeps its name but has no advice; evidence lines are split back into kind, detail and host; a
// host's row without its host name (a cut link leaves it out) names the catalogue's host of its id,
// and the names to allow are the catalogue's.
ReadView MakeReadView(const zozure::Config& cfg, const zozure::ReadReport& read);

// Adds to the view of a read report what changed since the report of `earlier`, another link's.
void CompareWithLink(ReadView& view, const zozure::ReadReport& earlier);

}  // namespace ui
