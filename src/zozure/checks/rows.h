// The rows of a pass, in one table: every fixed row (a row that is not a catalogue host's) with
// its group, and the place of the catalogue's hosts, in the final order of a pass's rows. The
// runner, the row order, the groups of a report read from a link and the screen's estimate of a
// pass's length all come from here. Constant: safe to read from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"

namespace zozure {

// A fixed row: its id and its group.
struct RowDef {
  std::string_view ID;
  std::string_view Group;
};

// One place in the final order: a fixed row, or (ID empty) every catalogue host of Group, in
// catalogue order.
struct RowPlace {
  std::string_view ID;
  std::string_view Group;
};

constexpr RowPlace HostsOf(std::string_view group) { return RowPlace{"", group}; }

// The table. Hosts of any other group are checked and shown live, but not listed in a pass's rows.
// clang-format off
inline constexpr RowPlace kRowTable[] = {
    {"app", "kelva"},
    HostsOf("kelva"),
    {"websocket", "kelva"},
    {"range", "transfer"},
    {"wasm", "transfer"},
    {"download", "transfer"},
    {"webgl", "device"},
    {"clock", "device"},
    {"storageApi", "device"},
    {"proxy", "device"},
    HostsOf("optional"),
};
// clang-format on

// The number of fixed rows in the table.
inline constexpr size_t kFixedRowCount = [] {
  size_t n = 0;
  for (const RowPlace& p : kRowTable) n += p.ID.empty() ? 0 : 1;
  return n;
}();

// The fixed row with this id. Evaluated while compiling: an id the table lacks does not compile.
consteval RowDef FixedRow(std::string_view id) {
  for (const RowPlace& p : kRowTable)
    if (!p.ID.empty() && p.ID == id) return RowDef{p.ID, p.Group};
  throw "not a fixed row";
}

// The fixed row's Result from a verdict.
Result MakeRow(RowDef row, const Verdict& v, int64_t ms = 0);

// The row ids of a pass of cfg in their final order. An id appears once, at its first place: two
// hosts with one id share one row.
std::vector<std::string> rowOrder(const Config& cfg);

// The group of a row id as a pass of cfg records it: a fixed row's group first, else the group of
// the first catalogue host with that id; empty for an id it does not know.
std::string RowGroup(const Config& cfg, std::string_view id);

// The host name a row's check reaches: a catalogue host's own, the app's for "app", "range",
// "wasm" and "download", the live socket's for "websocket"; empty for the other rows and an id the
// catalogue does not know.
std::string RowHost(const Config& cfg, std::string_view id);

// The service's host names that a filter is asked to allow: the hosts of the rows of group
// "kelva", in row order, lower-cased, each once. The catalogue's, whatever a pass found.
std::vector<std::string> ServiceNames(const Config& cfg);

}  // namespace zozure
