#include "ui/views/read_view.h"

#include <algorithm>

#include "zozure/checks/rows.h"
#include "zozure/report/qr.h"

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

ReadView MakeReadView(const zozure::Config& cfg, const zozure::ReadReport& read) {
  const zozure::CompactReport& r = read.Report;
  std::vector<std::string> unknown = read.Unknown;
  // The list stays short, as the reader keeps it: a link may hold any number of made-up rows.
  constexpr size_t kMaxListed = 60;
  auto note = [&unknown](std::string line) {
    if (unknown.size() < kMaxListed) unknown.push_back(std::move(line));
  };
  ReadView out;
  Done& d = out.View;
  d.At = r.At;
  d.IP = r.IP.value_or("");
  for (const zozure::CompactResult& c : r.Results) {
    zozure::Result row;
    row.ID = c.ID;
    row.Group = zozure::RowGroup(cfg, c.ID);
    if (row.Group.empty()) {
      row.Group = "unknown";
      note("row \"" + c.ID.substr(0, 120) + "\": unknown row");
    }
    row.Status = c.Status;
    row.Key = c.Key;
    row.Values = c.Values;
    row.Ms = c.Ms;
    d.Results.push_back(std::move(row));
  }
  // A state this version does not know is shown as the undecided one, never as "no filtering".
  d.State = r.Filtering.State;
  if (d.State != "none" && d.State != "detected" && d.State != "offline") d.State = "unknown";
  d.Control = r.Filtering.Control;
  // Why an offline pass got nothing, and the sign-in page's host: the page's headline for such a
  // pass depends on them. A cause this version does not know is listed as such and not shown.
  if (zozure::KnownCause(r.Filtering.Cause)) d.Cause = r.Filtering.Cause;
  d.Portal = r.Filtering.Portal;
  d.Kinds = r.Filtering.Kinds;
  d.Lookup = r.Lookup;
  for (const zozure::Result& row : d.Results)
    if (d.Kinds.contains(row.ID) && std::find(d.KindOrder.begin(), d.KindOrder.end(), row.ID) == d.KindOrder.end())
      d.KindOrder.push_back(row.ID);
  if (!r.Filtering.Product.empty() || !r.Filtering.Name.empty()) {
    FilterView f{r.Filtering.Product, r.Filtering.Name, {}};
    auto def = std::find_if(cfg.Filters.begin(), cfg.Filters.end(),
                            [&](const zozure::FilterDef& x) { return x.ID == r.Filtering.Product; });
    if (def != cfg.Filters.end()) {
      f.Advice = def->Advice;
      if (f.Name.empty()) f.Name = def->Name;
    } else {
      note("filtering.product \"" + r.Filtering.Product.substr(0, 120) + "\": not in this version's catalogue");
    }
    d.Filter = std::move(f);
  }
  for (const std::string& line : r.Filtering.Evidence) {
    zozure::Evidence e = splitEvidence(line);
    if (e.Kind == "issuer" && !d.Intercepted) {
      d.Intercepted = true;
      d.Issuer = e.Detail;
    }
    d.Evidence.push_back(std::move(e));
  }
  // A link cut to fit has no evidence left; the rows' keys still tell an inspected connection.
  for (const zozure::Result& row : d.Results)
    if (row.Key == "certInvalid" || row.Key == "reachedInspected") d.Intercepted = true;
  d.ReportURL = read.Link;
  if (read.Link.size() <= 700)
    d.QRURL = read.Link;
  else if (auto fitted = zozure::FitReportURL(r))
    d.QRURL = *fitted;
  if (auto matrix = zozure::QRMatrix(d.QRURL)) d.QRSvg = zozure::QRSvg(*matrix);
  d.CloudUp = false;

  out.Version = r.Version;
  const std::string label = "KelvaZozure, ";
  out.System = r.Browser.starts_with(label) ? r.Browser.substr(label.size()) : r.Browser;
  using json = nlohmann::ordered_json;
  json j = json::object();
  j["at"] = r.At;
  j["version"] = r.Version;
  j["platform"] = r.Platform;
  j["browser"] = r.Browser;
  if (!r.Trigger.empty()) j["trigger"] = r.Trigger;
  j["unknown"] = unknown;
  out.Read = std::move(j);
  return out;
}

}  // namespace ui
