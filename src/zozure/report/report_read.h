// Reading a support link back: the fragment "r" of a link (or the fragment alone) decoded from
// Base64 with the URL alphabet, raw-inflated within a size limit, and checked as a compact report
// before anything of it is shown. Every step refuses what it cannot vouch for with a one-line
// error; keys and values that this version does not know are kept and listed, never interpreted.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/error.h"
#include "zozure/report/report.h"

namespace zozure {

// The most a link's report may inflate to. A real pass's full report is a few kilobytes; anything
// near this is not one of ours (a deflate bomb is refused here, before any parsing).
inline constexpr size_t kMaxInflatedReport = size_t(1) << 20;
// The longest link text that is looked at.
inline constexpr size_t kMaxReportLink = size_t(1) << 20;

// A report as a link holds it.
struct ReadReport {
  CompactReport Report;              // the fields, as read
  nlohmann::ordered_json JSON;       // the object exactly as the link holds it
  std::string Link;                  // the whole support link (prefix and fragment)
  std::vector<std::string> Unknown;  // what this version does not know, one line each, e.g.
                                     // "\"extra\": unknown key", "results[2].status \"x\": unknown value"
};

// The encoded report of a link: the whole support link, its fragment ("#r=…" or "r=…"); white
// space around and inside (a link wrapped by a mail program) is dropped. Error: not our link.
[[nodiscard]] Expected<std::string> ReportFragment(std::string_view link);
// The report in the JSON text. Error: not UTF-8, not JSON, not an object, a known key missing or
// of the wrong type, or a format version other than 1.
[[nodiscard]] Expected<ReadReport> ParseReport(std::string_view text);
// An encoded report (what follows "#r="): its bytes from Base64 with the URL alphabet without
// padding, raw-inflated to at most kMaxInflatedReport bytes, then ParseReport. Error: the first step
// that refused, e.g. "bad Base64 in the link: …", "the link's report is cut short: …".
[[nodiscard]] Expected<ReadReport> DecodeReport(std::string_view encoded);
// All of the above on a link or its fragment; the result's Link is the whole support link.
[[nodiscard]] Expected<ReadReport> ReadReportLink(std::string_view link);
// True for a cause of an offline pass that this version knows ("portal", "dns", "proxyAuth").
[[nodiscard]] bool KnownCause(std::string_view cause);

}  // namespace zozure
