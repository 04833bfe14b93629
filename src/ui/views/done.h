// The finished pass as the page sees it: the Done view, made once per pass from its outcome and
// never changed after it is published, and its JSON (keys in their fixed order).
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/result.h"
#include "zozure/checks/runner.h"
#include "zozure/diagnosis/recognition.h"
#include "zozure/net/proxy.h"
#include "zozure/report/compare.h"
#include "zozure/report/report.h"

namespace ui {

// The part of a catalogue filter that the page shows.
struct FilterView {
  std::string ID;
  std::string Name;
  zozure::Advice Advice;
};

// What changed since an earlier pass, and where that pass comes from: "window" (the pass before in
// this window), "history" (the newest pass kept on this computer) or "link" (a support link).
struct SinceView {
  zozure::Comparison Compared;
  std::string From;
};

struct Done {
  std::string At;  // RFC 3339 to the second, "Z"
  std::string IP;  // left out when empty
  std::string Computer;  // the computer that made the pass; left out when empty (a report read from a link)
  std::vector<zozure::Result> Results;
  std::string State;
  std::optional<bool> Control;                // null when not settled
  std::map<std::string, std::string> Kinds;   // row id -> filter kind
  std::vector<std::string> KindOrder;         // the ids of Kinds in row order
  std::string Cause;                          // why an offline pass got nothing; left out when empty
  std::string Portal;                         // the sign-in page's host; left out when empty
  std::optional<zozure::LookupTimes> Lookup;  // how quickly the DNS answered; left out when absent
  std::optional<FilterView> Filter;           // left out when absent
  std::vector<zozure::Evidence> Evidence;     // null when empty
  bool Intercepted = false;
  std::string Issuer;                         // left out when empty
  std::vector<std::string> Chain;             // left out when empty
  zozure::ProxyInfo Proxy;
  // The service's names a filter is asked to allow, the catalogue's whatever rows the view holds
  // (a cut link keeps only the failing ones); written even when empty.
  std::vector<std::string> Names;
  std::string ReportURL;  // empty when the report cannot be encoded
  std::string QRSvg;      // empty when no QR matrix can be made
  std::string QRURL;
  bool CloudUp = false;
  std::optional<SinceView> Since;  // left out when absent: nothing to compare with
};

// The catalogue's filter of a product id, or none when the catalogue has no such filter.
using FilterLookup = std::function<const zozure::FilterDef*(std::string_view id)>;

// Fills in what the page shows of a pass's diagnosis from its compact report: the summary (state,
// control, the kinds in the order of d.Results, which must be set first, the cause, the sign-in
// page, the look-up times) and the filter card (the named filter with the catalogue's advice, the
// inspection and its issuer, the evidence lines). The one reading of a pass's diagnosis: a live
// pass (finish) and a support link (MakeReadView) both go through it, so that the page says the
// same of a pass whichever it is drawn from. A state or cause this version does not know reads as
// "unknown" and as none. A report without "inspection" (an earlier version's) is inspected when an
// evidence line names an issuer, the only lines its recognition wrote for an inspection.
void ShowDiagnosis(const zozure::CompactReport& r, const FilterLookup& filterDef, Done& d);

// The view of a finished pass and its compact report.
struct Finished {
  Done View;
  zozure::CompactReport Report;
};

// Builds the compact report of the outcome and the Done view with its support links and QR code.
Finished finish(const std::string& version, const std::string& system, const zozure::Outcome& outcome);

// Whether the service's cloud answered: the status of the first "cloud" row is exactly "ok"; false
// without such a row.
bool CloudAnswers(const std::vector<zozure::Result>& rows);

// {"at","ip"?,"results","state","control","kinds","cause"?,"portal"?,"lookup"?,"filter"?,"evidence","intercepted","issuer"?,
//  "chain"?,"proxy","names","reportUrl","qrSvg","qrUrl","cloudUp","since"?}; "kinds" lists its ids in row order;
// "since" is the comparison's JSON (zozure/report/compare.h) with "from" added.
nlohmann::ordered_json DoneJSON(const Done& d);

}  // namespace ui
