#include "zozure/checks/rows.h"

#include <algorithm>

#include "zozure/base/ascii.h"
#include "zozure/base/url.h"

namespace zozure {

Result MakeRow(RowDef row, const Verdict& v, int64_t ms) {
  return MakeResult(std::string(row.ID), std::string(row.Group), v, ms);
}

std::vector<std::string> rowOrder(const Config& cfg) {
  std::vector<std::string> ids;
  auto add = [&ids](std::string_view id) {
    // A "kelva" host with the id "websocket" takes the earlier place, and the fixed row then adds
    // nothing.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  };
  for (const RowPlace& p : kRowTable) {
    if (!p.ID.empty()) {
      add(p.ID);
      continue;
    }
    for (const HostDef& h : cfg.Hosts)
      if (h.Group == p.Group) add(h.ID);
  }
  return ids;
}

std::string RowGroup(const Config& cfg, std::string_view id) {
  // Without the empty check, an empty id would match a host place and return its group.
  for (const RowPlace& p : kRowTable)
    if (!p.ID.empty() && p.ID == id) return std::string(p.Group);
  for (const HostDef& h : cfg.Hosts)
    if (h.ID == id) return h.Group;
  return "";
}

std::string RowHost(const Config& cfg, std::string_view id) {
  for (const HostDef& h : cfg.Hosts)
    if (h.ID == id) return h.Host();
  std::string url;
  if (id == "websocket") url = cfg.Probes.Websocket.URL;
  else if (id == "app" || id == "range" || id == "wasm" || id == "download") url = cfg.App.Origin;
  auto host = hostOfURL(url);
  return host ? *host : std::string();
}

std::vector<std::string> ServiceNames(const Config& cfg) {
  std::vector<std::string> names;
  for (const std::string& id : rowOrder(cfg)) {
    if (RowGroup(cfg, id) != "kelva") continue;
    std::string name = AsciiLower(RowHost(cfg, id));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace zozure
