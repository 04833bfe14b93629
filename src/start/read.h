// Reading a support link from the command line: the link itself, or standard input for "-", decoded
// and checked as a compact report; with --json the report is printed as the link holds it.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "zozure/base/error.h"
#include "zozure/report/report_read.h"

namespace zozure {

// The report of the link `arg` ("-": the text of `in`, at most kMaxReportLink bytes). Errors are
// one line each: not our link, bad Base64, a broken or oversized DEFLATE stream, not UTF-8, not
// JSON, not a report.
[[nodiscard]] Expected<ReadReport> ReadLinkArgument(const std::string& arg, std::istream& in);

// Writes the report's JSON exactly as the link holds it (two-space indent, the escapes of the
// headless JSON, one final line break). Returns 0, or 1 after a message on err when out cannot be
// written.
int printReadReport(const ReadReport& report, std::ostream& out, std::ostream& err);

// Writes what changed from the report of `earlier` to that of `now` (CompareReports, as the page
// of --read --compare shows it) as JSON with a two-space indent and one final line break. Returns 0,
// or 1 after a message on err when out cannot be written.
int printComparison(const ReadReport& earlier, const ReadReport& now, std::ostream& out, std::ostream& err);

}  // namespace zozure
