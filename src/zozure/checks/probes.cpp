#include "zozure/checks/probes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "zozure/base/url.h"
#include "zozure/checks/rows.h"
#include "zozure/diagnosis/verdict.h"

namespace zozure {
namespace {

// A transfer that a time limit ended counts as still arriving when its last bytes came less than
// this long before the end (or a tenth of a shorter limit); one silent for longer had stalled.
constexpr int64_t kStallMs = 3000;

Verdict httpError(const Fetched& f) { return Verdict{status::Blocked, "httpError", {{"status", int64_t{f.Status}}}, ""}; }

bool hasWasmMagic(const std::string& body) {
  return body.size() >= 4 && body[0] == '\0' && body[1] == 'a' && body[2] == 's' && body[3] == 'm';
}

// A probe's row from its fetch: the failure verdict without an answer, the interception's when
// one is caught, otherwise the probe's own rule.
template <class Rule>
Result probe(const Config& cfg, RowDef row, const Fetched& f, const Rule& rule) {
  auto host = hostOfURL(cfg.App.Origin);
  std::string name = host ? *host : std::string();
  Verdict v;
  if (f.Status == 0) {
    v = FailureVerdict(f, name);
  } else if (auto caught = Intercept(cfg, f, name)) {
    v = *caught;
  } else {
    v = rule(cfg, f);
  }
  return MakeRow(row, v, f.Ms);
}

}  // namespace

Verdict RangeVerdict(const Config& cfg, const Fetched& f) {
  const RangeProbe& r = cfg.Probes.Range;
  if (f.Status == r.ExpectStat && f.Bytes == r.ExpectBytes) return Verdict{status::OK, "rangeOk", {}, ""};
  if (f.Status == 200) return Verdict{status::Intercepted, "rangeIgnored", {}, ""};
  return httpError(f);
}

Verdict WasmVerdict(const Config& cfg, const Fetched& f) {
  if (f.Status >= 400) return httpError(f);
  if (!hasWasmMagic(f.Body)) return Verdict{status::Intercepted, "wasmFailed", {}, ""};
  if (f.ContentType.find(cfg.Probes.Wasm.ContentType) == std::string::npos)
    return Verdict{status::Intercepted, "wasmType", {{"type", f.ContentType}}, ""};
  return Verdict{status::OK, "wasmOk", {}, ""};
}

double Megabits(int64_t bytes, double ms) {
  if (ms <= 0) return 0;
  double bitsPerSecond = static_cast<double>(bytes) * 8 / (ms / 1000);
  double tenths = std::trunc(bitsPerSecond / 100000 + 0.5);
  return tenths / 10;
}

Verdict DownloadVerdict(const Config& cfg, const Fetched& f, int64_t announced) {
  if (f.Status >= 400) return httpError(f);
  // A body that broke off (time limit, reset) was stopped; one whose connection ended cleanly
  // short of the announced length is complete as sent, and judged by its length below.
  bool endedShort = f.Err && f.Err->Has(ErrCode::ShortBody) && announced > 0 && f.Bytes < announced;
  // A time limit that ends a transfer whose bytes are still arriving meets a slow link, not a cut
  // one: it is judged by the speed of the bytes received.
  int64_t stallMs = std::min<int64_t>(kStallMs, cfg.Probes.TimeoutsMs.Download / 10);
  bool stillArriving = f.Err && f.Kind == "timeout" && f.LastByteMs >= 0 && f.Ms - f.LastByteMs < stallMs;
  if (f.Err && !endedShort && !stillArriving) return Verdict{status::Blocked, "downloadStopped", {}, ""};
  if (stillArriving || announced <= 0 || f.Bytes == announced) {
    // The link's speed is that of the body's transfer, from its first bytes on: the name's look-up,
    // the connection and the wait for the answer are not the link's. A body that came in one piece
    // has no transfer time of its own, and is judged on the whole request.
    double speed = f.BodyUs > 0 ? Megabits(f.Bytes, static_cast<double>(f.BodyUs) / 1000) : Megabits(f.Bytes, f.Ms);
    // Whole tenths of a second, the remainder dropped: 9870 ms reads 9.8.
    double seconds = static_cast<double>(f.Ms / 100) / 10;
    Values v{{"speed", speed}, {"seconds", seconds}};
    if (speed < cfg.Probes.Download.MinMbps) return Verdict{status::Timeout, "downloadSpeed", v, ""};
    return Verdict{status::OK, "downloadSpeed", v, ""};
  }
  return Verdict{status::Intercepted, "downloadTruncated", {{"got", f.Bytes}, {"expected", announced}}, ""};
}

Result rangeProbe(const Context& ctx, const CheckSetup& s) {
  const Config& cfg = *s.Cfg;
  const RangeProbe& r = cfg.Probes.Range;
  fetchOptions o = s.opts(cfg.Probes.TimeoutsMs.Host);
  o.Header["Range"] = "bytes=" + std::to_string(r.First) + "-" + std::to_string(r.Last);
  Fetched f = fetch(ctx, cfg.AppURL(r.Path), o);
  return probe(cfg, FixedRow("range"), f, RangeVerdict);
}

Result wasmProbe(const Context& ctx, const CheckSetup& s) {
  const Config& cfg = *s.Cfg;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string url = cfg.AppURL(cfg.Probes.Wasm.Path) + "?t=" +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  Fetched f = fetch(ctx, url, s.opts(cfg.Probes.TimeoutsMs.Host));
  return probe(cfg, FixedRow("wasm"), f, WasmVerdict);
}

Result downloadProbe(const Context& ctx, const CheckSetup& s) {
  const Config& cfg = *s.Cfg;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000;
  std::string url = cfg.AppURL(cfg.Probes.Download.Path) + "?network-check=" + std::to_string(nanos);
  fetchOptions o = s.opts(cfg.Probes.TimeoutsMs.Download);
  o.ReadAll = true;
  o.MaxBody = 1;
  Fetched f = fetch(ctx, url, o);
  return probe(cfg, FixedRow("download"), f, [](const Config& c, const Fetched& got) {
    return DownloadVerdict(c, got, got.ContentLength);
  });
}

}  // namespace zozure
