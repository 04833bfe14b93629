// The Runner performs one pass of checks: the fixed rows, one task per check, the clock and the
// timed download alone at the end, then the rows in their fixed order, the recognised filter and
// the filtering summary. Thread safety: a pass keeps its state to itself; the checks of a pass run
// on several tasks at once, and with them Emit, the proxy chooser and the resolver.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/result.h"
#include "zozure/checks/check_setup.h"
#include "zozure/checks/rows.h"
#include "zozure/diagnosis/filtering.h"
#include "zozure/diagnosis/lookups.h"
#include "zozure/diagnosis/recognition.h"
#include "zozure/net/proxy.h"

namespace zozure {

// Everything one pass produced.
struct Outcome {
  std::chrono::system_clock::time_point At;  // when the pass began, UTC
  std::vector<Result> Results;               // rows in their final order
  std::string IP;
  std::string Country;
  std::optional<bool> Control;  // whether the control URL answered; a real pass always sets it
  zozure::Recognition Recognition;
  zozure::Filtering Filtering;
  ProxyInfo Proxy;
  LookupTimes Lookups;  // how quickly the network's DNS answered the hosts' names
  std::vector<std::string> Names;  // the service's names to allow: ServiceNames of the pass's catalogue
};

// A pass's whole time, the headless run's and the screen's alike: by then its report is made,
// whatever a check is still doing (UnfinishedOutcome). The checks' own deadline comes PassSettle
// earlier (at most half the whole time), so that a pass whose checks honour it ends with its rows.
inline constexpr std::chrono::milliseconds PassDeadline = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds PassSettle = std::chrono::seconds(3);

// One pass over the checks of a catalogue. The fields of CheckSetup are the pass's input and are
// read, never written, while it runs; Emit is the only output before Run returns.
struct Runner : CheckSetup {
  // Called once per recorded row, on the task that recorded it and outside the pass's lock: it is
  // called from several tasks at once and must be safe for that. A throw is reported and ignored.
  // It sees "webgl", "storageApi" and "proxy" first, the tasks' rows as they end, then "clock",
  // then "download".
  std::function<void(const Result&)> Emit;

  // One pass. Returns only after every task it started has ended, with the rows in rowOrder
  // (a host of another group is emitted but not listed). Never fails: a check that fails, or
  // throws, is its row. A cancelled ctx ends the checks still running early, as failed rows.
  Outcome Run(const Context& ctx) const;
};

// The outcome of a pass that had not ended when its caller stopped waiting, from the rows it had
// recorded by then (by id): every row still missing reads as a time-out of its check ("timeout",
// "blocked", failure "timeout"; the clock as "clockUnknown"), the row "proxy" is proxy's as it
// stands now, nothing is recognised (the observations are the pass's own), and the control check
// counts as not known.
Outcome UnfinishedOutcome(const Config& cfg, const SystemProxy& proxy, std::chrono::system_clock::time_point at,
                          const std::map<std::string, Result>& rows);

// JSON forms used by the screen.
nlohmann::ordered_json ProxyInfoJSON(const ProxyInfo& p);

}  // namespace zozure
