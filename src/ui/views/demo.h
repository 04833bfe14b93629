// The demo run: a canned pass of a school behind a Fortinet FortiGate, shown instead of measuring
// anything so that every part of the page can be seen without such a network.
#pragma once

#include "zozure/catalogue/config.h"
#include "zozure/checks/runner.h"

namespace ui {

// The canned outcome: fifteen rows, three evidences, an intercepting filter with its issuer and
// chain, stamped with the current time. Host names come from the catalogue's hosts; the named
// filter is the catalogue's "fortinet" (none when the catalogue has no such filter).
zozure::Outcome DemoOutcome(const zozure::Config& cfg);

// A copy of `outcome` in which the cloud cannot be reached: every "cloud" row reads as timed out
// and blocked, and the filtering is computed again. The recognition stays as it was.
zozure::Outcome demoCloudDown(const zozure::Outcome& outcome);

}  // namespace ui
