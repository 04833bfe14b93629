#include "ui/views/done.h"

#include <algorithm>

#include "zozure/base/osinfo.h"
#include "zozure/report/qr.h"
#include "zozure/report/report_read.h"

namespace ui {
namespace {

// An evidence line "kind: detail (host)" split back; a host never holds a blank or parentheses.
zozure::Evidence splitEvidence(const std::string& line) {
  zozure::Evidence e;
  std::string rest = line;
  if (auto colon = line.find(": "); colon != std::string::npos) {
    e.Kind = line.substr(0, colon);
    rest = line.substr(colon + 2);
  }
  if (rest.ends_with(')')) {
    if (auto open = rest.rfind(" ("); open != std::string::npos) {
      std::string host = rest.substr(open + 2, rest.size() - open - 3);
      if (!host.empty() && host.find_first_of(" ()") == std::string::npos) {
        e.Host = host;
        rest.resize(open);
      }
    }
  }
  e.Detail = rest;
  return e;
}

}  // namespace

void ShowDiagnosis(const zozure::CompactReport& r, const FilterLookup& filterDef, Done& d) {
  // A state this version does not know is shown as the undecided one, never as "no filtering".
  d.State = r.Filtering.State;
  if (d.State != "none" && d.State != "detected" && d.State != "offline") d.State = "unknown";
  d.Control = r.Filtering.Control;
  // Why an offline pass got nothing, and the sign-in page's host: the page's headline for such a
  // pass depends on them. A cause this version does not know is not shown.
  d.Cause = zozure::KnownCause(r.Filtering.Cause) ? r.Filtering.Cause : "";
  d.Portal = r.Filtering.Portal;
  d.Kinds = r.Filtering.Kinds;
  d.KindOrder.clear();
  for (const zozure::Result& row : d.Results)
    if (d.Kinds.contains(row.ID) && std::find(d.KindOrder.begin(), d.KindOrder.end(), row.ID) == d.KindOrder.end())
      d.KindOrder.push_back(row.ID);
  d.Lookup = r.Lookup;
  d.Filter.reset();
  if (!r.Filtering.Product.empty() || !r.Filtering.Name.empty()) {
    FilterView f{r.Filtering.Product, r.Filtering.Name, {}};
    if (const zozure::FilterDef* def = filterDef ? filterDef(r.Filtering.Product) : nullptr) {
      f.Advice = def->Advice;
      if (f.Name.empty()) f.Name = def->Name;
    }
    d.Filter = std::move(f);
  }
  d.Evidence.clear();
  for (const std::string& line : r.Filtering.Evidence) d.Evidence.push_back(splitEvidence(line));
  d.Intercepted = r.Filtering.Inspection.has_value();
  d.Issuer = r.Filtering.Inspection.value_or("");
  if (!r.Filtering.Inspection) {
    auto issuer = std::find_if(d.Evidence.begin(), d.Evidence.end(),
                               [](const zozure::Evidence& e) { return e.Kind == "issuer"; });
    if (issuer != d.Evidence.end()) {
      d.Intercepted = true;
      d.Issuer = issuer->Detail;
    }
  }
}

// Returns at the first "cloud" row whatever its status, so a later one cannot change the answer.
bool CloudAnswers(const std::vector<zozure::Result>& rows) {
  for (const auto& r : rows)
    if (r.ID == "cloud") return r.Status == zozure::status::OK;
  return false;
}

Finished finish(const std::string& version, const std::string& system, const zozure::Outcome& outcome) {
  Finished f;
  f.Report = zozure::BuildReport(version, system, outcome);

  Done& d = f.View;
  d.At = zozure::RFC3339Seconds(outcome.At);
  d.IP = outcome.IP;
  d.Computer = zozure::ComputerName();
  d.Results = outcome.Results;
  // The diagnosis as the pass's support link carries it, read as a link is read.
  auto recognised = [&outcome](std::string_view id) -> const zozure::FilterDef* {
    const zozure::FilterDef* def = outcome.Recognition.Filter;
    return def != nullptr && def->ID == id ? def : nullptr;
  };
  ShowDiagnosis(f.Report, recognised, d);
  d.Chain = outcome.Recognition.Chain;
  d.Proxy = outcome.Proxy;
  d.Names = outcome.Names;
  d.CloudUp = CloudAnswers(outcome.Results);
  d.ReportURL = zozure::ReportURL(f.Report);
  // A link that cannot be fitted still gets whatever FitReportURL made of it; the QR code is then
  // simply left out when no matrix can hold it.
  auto fitted = zozure::FitReportURL(f.Report);
  if (fitted) d.QRURL = *fitted;
  if (auto matrix = zozure::QRMatrix(d.QRURL)) d.QRSvg = zozure::QRSvg(*matrix);
  return f;
}

nlohmann::ordered_json DoneJSON(const Done& d) {
  using json = nlohmann::ordered_json;
  json j = json::object();
  j["at"] = d.At;
  if (!d.IP.empty()) j["ip"] = d.IP;
  if (!d.Computer.empty()) j["computer"] = d.Computer;
  json results = json::array();
  for (const auto& r : d.Results) results.push_back(zozure::ResultJSON(r));
  j["results"] = std::move(results);
  j["state"] = d.State;
  j["control"] = d.Control ? json(*d.Control) : json(nullptr);
  // Written in row order (the order the summary found them); ids the order misses follow in
  // ascending order, so every entry of the map is written once.
  json kinds = json::object();
  for (const auto& id : d.KindOrder)
    if (auto k = d.Kinds.find(id); k != d.Kinds.end()) kinds[id] = k->second;
  for (const auto& [id, kind] : d.Kinds)
    if (!kinds.contains(id)) kinds[id] = kind;
  j["kinds"] = std::move(kinds);
  if (!d.Cause.empty()) j["cause"] = d.Cause;
  if (!d.Portal.empty()) j["portal"] = d.Portal;
  if (d.Lookup) j["lookup"] = zozure::LookupTimesJSON(*d.Lookup);
  if (d.Filter) {
    json advice = json::object();
    advice["fr"] = d.Filter->Advice.FR;
    advice["en"] = d.Filter->Advice.EN;
    json filter = json::object();
    filter["id"] = d.Filter->ID;
    filter["name"] = d.Filter->Name;
    filter["advice"] = std::move(advice);
    j["filter"] = std::move(filter);
  }
  if (d.Evidence.empty()) {
    j["evidence"] = nullptr;
  } else {
    json evidence = json::array();
    for (const auto& e : d.Evidence) evidence.push_back(zozure::EvidenceJSON(e));
    j["evidence"] = std::move(evidence);
  }
  j["intercepted"] = d.Intercepted;
  if (!d.Issuer.empty()) j["issuer"] = d.Issuer;
  if (!d.Chain.empty()) j["chain"] = d.Chain;
  j["proxy"] = zozure::ProxyInfoJSON(d.Proxy);
  j["names"] = d.Names;
  j["reportUrl"] = d.ReportURL;
  j["qrSvg"] = d.QRSvg;
  j["qrUrl"] = d.QRURL;
  j["cloudUp"] = d.CloudUp;
  if (d.Since) {
    json since = json::object();
    since["from"] = d.Since->From;
    json compared = zozure::ComparisonJSON(d.Since->Compared);
    for (auto& [k, v] : compared.items()) since[k] = std::move(v);
    j["since"] = std::move(since);
  }
  return j;
}

}  // namespace ui
