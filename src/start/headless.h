// The headless run: one pass of checks without any window, printed as the report's JSON or as the
// fitted support link. Sends nothing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "zozure/catalogue/config.h"
#include "zozure/checks/runner.h"

namespace zozure {

// What the headless run measures with; the defaults are the real ones.
struct HeadlessSetup {
  // The report is printed by then, whatever a check is still doing.
  std::chrono::milliseconds Deadline = PassDeadline;
  // The checks' own deadline comes this much earlier (at most half the deadline), so that a pass
  // whose checks honour it ends with all its rows.
  std::chrono::milliseconds Settle = PassSettle;
  // Must outlive an abandoned pass, that is, the program: none: the system's resolver.
  DNSResolver* Resolver = nullptr;
  uint16_t SNIPort = 443;             // the SNI probe's TLS port
  std::optional<SystemProxy> Proxy;   // none: DetectProxy with the catalogue's lookup limit
  // Called with the exit code after everything has been written, when work of the run is left
  // going on: the pass did not end by the deadline, or a proxy lookup never answered and still holds
  // a thread. The program ends its process there without running destructors that would meet that
  // work. Empty: runHeadless returns as usual.
  std::function<void(int code)> Abandoned;
};

// Runs one pass (DrivePass) with the detected system proxy, then writes on out either the report as JSON
// (two-space indent, one final line break) or, with url, the fitted support link and a line
// break. The pass runs on a helper thread: when it has not ended at the deadline, the report is
// made from the rows recorded so far (UnfinishedOutcome) and the pass is left to end on its own.
// Returns the exit code: 0 when printed; 1 when the link cannot be made or out cannot be written,
// after the error's text on err. Network failures are rows of the report, never errors.
int runHeadless(const Config& cfg, bool url, std::ostream& out, std::ostream& err, const HeadlessSetup& setup = {});

// True while a pass that runHeadless left behind at its deadline is still ending (it was cancelled
// when runHeadless returned). The program never waits for one (Abandoned ends the process); a test
// that ends its process normally waits, so that no such pass meets the process's exit.
bool HeadlessPassRunning();

}  // namespace zozure
