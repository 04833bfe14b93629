// Adding a pass to the screen's history: a pass made from the input (its texts and rows, of any
// size) is added to a file of five kept passes. A pass that fits the cap, shortened as it may be,
// becomes the newest of the five after the four newest before it; one that does not leaves the
// file as it was. The file never grows past what five kept passes can take.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zozure/base/file.h"
#include "zozure/base/jsonout.h"
#include "zozure/report/history.h"
#include "zozure/report/report.h"

namespace {

// The next line of the input (all of it when no line end is left).
std::string_view nextLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  return line;
}

zozure::CompactReport keptPass(int minute) {
  zozure::CompactReport r;
  r.At = "2026-12-21T10:0" + std::to_string(minute) + ":00Z";
  r.Platform = "linux";
  r.Version = "1.0.0+fuzz";
  r.Filtering.State = "none";
  r.Results = {{"app", "ok", "reached", {{"host", std::string("app.kelva.example")}}, 120}};
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/zozure-fuzz-history-add-" + std::to_string(getpid());
  }();
  static const std::string five = [] {
    zozure::History h{dir + "/five.json"};
    std::remove(h.Path.c_str());
    for (int m = 1; m <= 5; ++m)
      if (!h.Add({keptPass(m), 1})) std::abort();
    return zozure::ReadWholeFile(zozure::PathOfUTF8(h.Path)).value_or("");
  }();
  zozure::History h{dir + "/network-test-history.json"};
  if (!zozure::ReplaceWholeFile(zozure::PathOfUTF8(h.Path), five)) std::abort();

  std::string_view in(reinterpret_cast<const char*>(data), size);
  zozure::CompactReport r;
  r.At = "2026-12-21T11:00:00Z";
  r.Platform = std::string(nextLine(in));
  r.Version = std::string(nextLine(in));
  r.Browser = std::string(nextLine(in));
  r.Trigger = std::string(nextLine(in));
  r.Filtering.State = "detected";
  r.Filtering.Evidence = {std::string(nextLine(in))};
  static const char* statuses[] = {"ok", "blocked", "intercepted", "timeout", "dns", "unsupported"};
  for (int i = 0; !in.empty() && i < 64; ++i) {
    std::string_view line = nextLine(in);
    zozure::CompactResult row;
    row.ID = "row" + std::to_string(i);
    row.Status = statuses[(line.empty() ? 0 : static_cast<unsigned char>(line[0])) % 6];
    row.Key = std::string(line.substr(0, 8));
    row.Values["host"] = std::string(line);
    row.Ms = static_cast<int64_t>(line.size());
    r.Results.push_back(std::move(row));
  }
  zozure::CompactReport withoutTrigger = r;
  withoutTrigger.Trigger.clear();
  const bool fits = zozure::FitReportJSON(withoutTrigger, zozure::kHistoryReportMax).has_value();

  if (!h.Add({r, 7})) std::abort();
  std::string after = zozure::ReadWholeFile(zozure::PathOfUTF8(h.Path)).value_or("");
  if (after.size() > zozure::kHistoryFileMax) std::abort();
  auto kept = h.Load();
  if (kept.size() != zozure::kHistoryPasses) std::abort();
  if (!fits) {
    if (after != five) std::abort();
    return 0;
  }
  for (size_t i = 0; i + 1 < kept.size(); ++i)
    if (kept[i].Report.At != keptPass(static_cast<int>(i) + 2).At || kept[i].Catalogue != 1) std::abort();
  const zozure::ComparedPass& added = kept.back();
  if (added.Catalogue != 7 || added.Report.At != r.At || !added.Report.Trigger.empty()) std::abort();
  if (zozure::DumpJSON(zozure::ReportJSON(added.Report)).size() > zozure::kHistoryReportMax) std::abort();
  return 0;
}
