/*
 * Combines the constant row table with the configured hosts to build rows, order them and find
 * their groups.
 */
#include "zozure/checks/rows.h"

#include <algorithm>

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

}  // namespace zozure
