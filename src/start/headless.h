// The headless run: one pass of checks without any window, printed as the report's JSON or as the
// fitted support link. Sends nothing.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "zozure/catalogue/config.h"
#include "zozure/checks/runner.h"

namespace zozure {

// What the headless run measures with; the defaults are the real ones.
struct HeadlessSetup {
  std::chrono::milliseconds Deadline = std::chrono::seconds(300);  // for the whole pass
  DNSResolver* Resolver = nullptr;                                 // none: the system's resolver
  std::string SNIPort;                                             // empty: "443"
};

// Runs one pass with the detected system proxy, then writes on out either the report as JSON
// (two-space indent, one final line break) or, with url, the fitted support link and a line
// break. Returns the exit code: 0 when printed; 1 when the link cannot be made or out cannot be
// written, after the error's text on err. Network failures are rows of the report, never errors.
int runHeadless(const Config& cfg, bool url, std::ostream& out, std::ostream& err, const HeadlessSetup& setup = {});

}  // namespace zozure
