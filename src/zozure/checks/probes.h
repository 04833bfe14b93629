// The content probes: a byte-range read, a WebAssembly file and a timed download from the app
// origin, each judged first by the shared failure and interception rules and then by its own rule.
#pragma once

#include <cstdint>

#include "zozure/base/context.h"
#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/check_setup.h"
#include "zozure/net/fetch.h"

namespace zozure {

// "rangeOk" for exactly the expected status and byte count, "rangeIgnored" for a whole-file 200,
// otherwise "httpError" with the status.
Verdict RangeVerdict(const Config& cfg, const Fetched& f);
// "httpError" from 400 on, "wasmFailed" without the WebAssembly magic, "wasmType" when the type
// lacks probes.wasm.contentType, otherwise "wasmOk".
Verdict WasmVerdict(const Config& cfg, const Fetched& f);
// The download's verdict given the announced body length (0 or less: none announced): an error
// status, a body that broke off, the speed against probes.download.minMbps, or a complete body of
// another length than announced. The speed is that of the body from its first bytes (BodyUs), or
// of the whole request when the body came in one piece. A time limit that passed while bytes were
// still arriving (the last ones less than 3 s, or a tenth of a shorter limit, before the end) is
// judged by speed; a stalled or cut body is stopped.
Verdict DownloadVerdict(const Config& cfg, const Fetched& f, int64_t announced);
// Megabits per second of `bytes` in `ms` milliseconds, rounded half up to one decimal; 0 when ms
// is 0 or less.
double Megabits(int64_t bytes, double ms);

// The probes' rows ("range", "wasm", "download"), each from one fetch. A request that got no
// answer is the failure verdict, an intercepted one the interception's; otherwise the probe's own
// rule decides. Never fail. The download reads the whole body and is meant to run alone.
Result rangeProbe(const Context& ctx, const CheckSetup& s);
Result wasmProbe(const Context& ctx, const CheckSetup& s);
Result downloadProbe(const Context& ctx, const CheckSetup& s);

}  // namespace zozure
