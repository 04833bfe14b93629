#include "ui/views/done.h"

#include "zozure/report/qr.h"

namespace ui {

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
  d.Results = outcome.Results;
  d.State = outcome.Filtering.State;
  d.Control = outcome.Control;
  d.Kinds = outcome.Filtering.Services;
  d.KindOrder = outcome.Filtering.Order;
  d.Cause = outcome.Filtering.Cause;
  d.Portal = outcome.Filtering.Portal;
  d.Lookup = f.Report.Lookup;
  if (const zozure::FilterDef* def = outcome.Recognition.Filter)
    d.Filter = FilterView{def->ID, def->Name, def->Advice};
  d.Evidence = outcome.Recognition.Evidence;
  d.Intercepted = outcome.Recognition.Intercepted;
  d.Issuer = outcome.Recognition.Issuer;
  d.Chain = outcome.Recognition.Chain;
  d.Proxy = outcome.Proxy;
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
  j["reportUrl"] = d.ReportURL;
  j["qrSvg"] = d.QRSvg;
  j["qrUrl"] = d.QRURL;
  j["cloudUp"] = d.CloudUp;
  return j;
}

}  // namespace ui
