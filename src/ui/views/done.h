// The finished pass as the page sees it: the Done view, made once per pass from its outcome and
// never changed after it is published, and its JSON (keys in their fixed order).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zozure/base/result.h"
#include "zozure/checks/runner.h"
#include "zozure/diagnosis/recognition.h"
#include "zozure/net/proxy.h"
#include "zozure/report/report.h"

namespace ui {

// The part of a catalogue filter that the page shows.
struct FilterView {
  std::string ID;
  std::string Name;
  zozure::Advice Advice;
};

struct Done {
  std::string At;  // RFC 3339 to the second, "Z"
  std::string IP;  // left out when empty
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
  std::string ReportURL;  // empty when the report cannot be encoded
  std::string QRSvg;      // empty when no QR matrix can be made
  std::string QRURL;
  bool CloudUp = false;
};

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
//  "chain"?,"proxy","reportUrl","qrSvg","qrUrl","cloudUp"}; "kinds" lists its ids in row order.
nlohmann::ordered_json DoneJSON(const Done& d);

}  // namespace ui
