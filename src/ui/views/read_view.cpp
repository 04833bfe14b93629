#include "ui/views/read_view.h"

#include <algorithm>

#include "zozure/checks/rows.h"
#include "zozure/report/qr.h"

namespace ui {
namespace {

// Whether the row's check is a host's (the app's or a catalogue host's): its row always names it.
bool hostRow(const zozure::Config& cfg, std::string_view id) {
  return id == "app" || std::any_of(cfg.Hosts.begin(), cfg.Hosts.end(), [id](const zozure::HostDef& h) { return h.ID == id; });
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
  out.Report = r;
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
    // A cut link may leave out a host's row's name: the row names its catalogue host, as the pass did.
    if (!row.Values.contains("host") && hostRow(cfg, c.ID))
      if (std::string host = zozure::RowHost(cfg, c.ID); !host.empty()) row.Values.emplace("host", host);
    row.Ms = c.Ms;
    d.Results.push_back(std::move(row));
  }
  auto filterDef = [&cfg](std::string_view id) -> const zozure::FilterDef* {
    auto def =
        std::find_if(cfg.Filters.begin(), cfg.Filters.end(), [&](const zozure::FilterDef& x) { return x.ID == id; });
    return def != cfg.Filters.end() ? &*def : nullptr;
  };
  ShowDiagnosis(r, filterDef, d);
  // A product the catalogue does not know keeps its name but has no advice.
  if (d.Filter && filterDef(r.Filtering.Product) == nullptr)
    note("filtering.product \"" + r.Filtering.Product.substr(0, 120) + "\": not in this version's catalogue");
  d.Names = zozure::ServiceNames(cfg);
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

void CompareWithLink(ReadView& view, const zozure::ReadReport& earlier) {
  // Neither link says which catalogue made its report.
  view.View.Since = SinceView{zozure::CompareReports({earlier.Report, std::nullopt}, {view.Report, std::nullopt}), "link"};
}

}  // namespace ui
