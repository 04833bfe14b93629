#include "zozure/checks/probes.h"

#include <chrono>

#include <gtest/gtest.h>

#include "testing/service_fixture.h"

namespace zozure {
namespace {

// Sets the figures the tables are built around: bytes 0 to 1023 are 1024 bytes under status 206,
// and a download needs 8 Mbit/s. Time limits are not set here, so a test that depends on one sets
// it itself.
Config probeCatalogue() {
  Config c;
  c.Version = 1;
  c.App.Origin = "https://app.kelva.example";
  c.Probes.Range = {"/geo/world-base-imagery-v1.pmtiles", 0, 1023, 206, 1024};
  c.Probes.Wasm = {"/network-check/probe.wasm", "application/wasm"};
  c.Probes.Download = {"/resources/environments/NebulaeBlue.exr", 8};
  return c;
}

// Sets no error, so the download rule takes the body as one that ended normally; broken transfers
// get Err and their timing from the test.
Fetched answer(int status, int64_t bytes, std::string body = "", std::string type = "") {
  Fetched f;
  f.Status = status;
  f.Bytes = bytes;
  f.Body = std::move(body);
  f.ContentType = std::move(type);
  return f;
}

// Values are compared as a whole, so a surplus or missing entry fails, and so does a number of
// another type: counts must be int64_t and speeds double.
void expectVerdict(const Verdict& got, const std::string& st, const std::string& key, const Values& values) {
  EXPECT_EQ(got.Status, st);
  EXPECT_EQ(got.Key, key);
  EXPECT_EQ(got.Values, values);
  EXPECT_EQ(got.Failure, "");
}

// The byte-range rule: exactly the asked bytes, the whole file, anything else by its status.
TEST(RangeVerdict, Table) {
  // Status and count must both match: 200 with the right 1024 bytes is still "rangeIgnored", and
  // 206 with 512 or 1025 bytes ends as "httpError" although 206 is no error status.
  struct Case {
    int status;
    int64_t bytes;
    std::string st, key;
    Values values;
  } cases[] = {
      {206, 1024, "ok", "rangeOk", {}},
      {200, 5000000, "intercepted", "rangeIgnored", {}},
      {200, 1024, "intercepted", "rangeIgnored", {}},
      {416, 0, "blocked", "httpError", {{"status", int64_t{416}}}},
      {206, 512, "blocked", "httpError", {{"status", int64_t{206}}}},
      {206, 1025, "blocked", "httpError", {{"status", int64_t{206}}}},
      {302, 0, "blocked", "httpError", {{"status", int64_t{302}}}},
  };
  Config cfg = probeCatalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " with " + std::to_string(c.bytes) + " bytes");
    expectVerdict(RangeVerdict(cfg, answer(c.status, c.bytes)), c.st, c.key, c.values);
  }
}

// The wasm rule: error status first, then the magic, then the type (a substring, case kept).
TEST(WasmVerdict, Table) {
  // The length is given because the text begins with a zero byte; built from the pointer alone,
  // the string would be empty.
  const std::string wasm("\0asm\x01\0\0\0", 8);
  struct Case {
    const char* name;
    Fetched f;
    std::string st, key;
    Values values;
  } cases[] = {
      {"served", answer(200, 8, wasm, "application/wasm"), "ok", "wasmOk", {}},
      {"type with parameters", answer(200, 8, wasm, "application/wasm; charset=binary"), "ok", "wasmOk", {}},
      {"retyped", answer(200, 8, wasm, "application/octet-stream"), "intercepted", "wasmType",
       {{"type", std::string("application/octet-stream")}}},
      {"upper-case type", answer(200, 8, wasm, "Application/WASM"), "intercepted", "wasmType",
       {{"type", std::string("Application/WASM")}}},
      {"no type", answer(200, 8, wasm, ""), "intercepted", "wasmType", {{"type", std::string("")}}},
      {"html page", answer(200, 30, "<html><body>Blocked</body></html>", "text/html"), "intercepted", "wasmFailed", {}},
      {"three bytes", answer(200, 3, std::string("\0as", 3), "application/wasm"), "intercepted", "wasmFailed", {}},
      {"empty body", answer(200, 0, "", "application/wasm"), "intercepted", "wasmFailed", {}},
      {"not found", answer(404, 9, "not found", "text/plain"), "blocked", "httpError", {{"status", int64_t{404}}}},
      {"error with wasm body", answer(500, 8, wasm, "application/wasm"), "blocked", "httpError",
       {{"status", int64_t{500}}}},
  };
  Config cfg = probeCatalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectVerdict(WasmVerdict(cfg, c.f), c.st, c.key, c.values);
  }
}

// Megabits rounds half up to one decimal; a duration of 0 or less is no speed at all.
TEST(Megabits, WorkedValues) {
  // Traced for 992500 bytes in 1000 ms: 7940000 bits per second are 79.4 tenths; adding 0.5 and
  // cutting gives 79, so 7.9. With 993750 bytes it is 79.5 tenths, which reaches 80 and reads 8.0.
  struct Case {
    int64_t bytes, ms;
    double speed;
  } cases[] = {
      {1000000, 1000, 8.0}, {10000000, 8000, 10.0}, {992500, 1000, 7.9},  // raw 7.94
      {999375, 1000, 8.0},                                              // raw 7.995
      {999374, 1000, 8.0},  {993750, 1000, 8.0},                         // raw 7.95 rounds up
      {993000, 1000, 7.9},  {1000000, 0, 0.0},   {1000000, -5, 0.0},   {0, 1000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes in " + std::to_string(c.ms) + " ms");
    EXPECT_DOUBLE_EQ(Megabits(c.bytes, c.ms), c.speed);
  }
}

// The download rule, with the speed compared after rounding and the seconds cut to tenths.
TEST(DownloadVerdict, Table) {
  Fetched stopped = answer(200, 4000);
  stopped.Err = Error("context deadline exceeded", ErrCode::Deadline);
  stopped.Ms = 90000;
  Fetched shortBody = answer(200, 4000);
  shortBody.Err = Error("transfer closed with 996000 bytes remaining to read", ErrCode::ShortBody);
  shortBody.Ms = 20;
  Fetched shortNoLength = shortBody;
  // The 90-second limit passing on a link of 0.7 Mbit/s: bytes until the end, or silent before it.
  auto limited = [](int64_t lastByteMs, FailKind kind) {
    Fetched f = answer(200, 7875000);
    f.Err = Error("context deadline exceeded", kind == "timeout" ? ErrCode::Deadline : ErrCode::Reset);
    f.Kind = std::move(kind);
    f.Ms = 90000;
    f.LastByteMs = lastByteMs;
    return f;
  };
  auto timed = [](int64_t bytes, int64_t ms) {
    Fetched f = answer(200, bytes);
    f.Ms = ms;
    return f;
  };
  // A request of ms milliseconds whose body took bodyUs microseconds from its first bytes.
  auto bodyTimed = [](int64_t bytes, int64_t ms, int64_t bodyUs) {
    Fetched f = answer(200, bytes);
    f.Ms = ms;
    f.BodyUs = bodyUs;
    return f;
  };
  struct Case {
    const char* name;
    Fetched f;
    int64_t announced;
    std::string st, key;
    Values values;
  } cases[] = {
      {"one megabyte in a second", timed(1000000, 1000), 1000000, "ok", "downloadSpeed",
       {{"speed", 8.0}, {"seconds", 1.0}}},
      {"ten megabytes in eight seconds", timed(10000000, 8000), -1, "ok", "downloadSpeed",
       {{"speed", 10.0}, {"seconds", 8.0}}},
      {"7.995 rounds to the minimum", timed(999375, 1000), 999375, "ok", "downloadSpeed",
       {{"speed", 8.0}, {"seconds", 1.0}}},
      {"7.94 is too slow", timed(992500, 1000), 0, "timeout", "downloadSpeed", {{"speed", 7.9}, {"seconds", 1.0}}},
      {"no duration", timed(1000000, 0), -1, "timeout", "downloadSpeed", {{"speed", 0.0}, {"seconds", 0.0}}},
      {"seconds cut to tenths", timed(98700000, 9870), -1, "ok", "downloadSpeed",
       {{"speed", 80.0}, {"seconds", 9.8}}},
      // The speed is the body's from its first bytes; the seconds stay the whole request's.
      {"a slow look-up before a fast body", bodyTimed(4000000, 1520, 16000), 4000000, "ok", "downloadSpeed",
       {{"speed", 2000.0}, {"seconds", 1.5}}},
      {"a look-up that would put a good link under the minimum", bodyTimed(1000000, 1600, 500000), -1, "ok",
       "downloadSpeed", {{"speed", 16.0}, {"seconds", 1.6}}},
      {"a slow body stays slow", bodyTimed(992500, 2500, 1000000), 992500, "timeout", "downloadSpeed",
       {{"speed", 7.9}, {"seconds", 2.5}}},
      {"a body in one piece is timed by the request", bodyTimed(1000000, 1000, 0), -1, "ok", "downloadSpeed",
       {{"speed", 8.0}, {"seconds", 1.0}}},
      {"shorter than announced", timed(500000, 1000), 1000000, "intercepted", "downloadTruncated",
       {{"got", int64_t{500000}}, {"expected", int64_t{1000000}}}},
      {"broke off", stopped, 1000000, "blocked", "downloadStopped", {}},
      {"limit passed, bytes still arriving", limited(89990, "timeout"), 8388608, "timeout", "downloadSpeed",
       {{"speed", 0.7}, {"seconds", 90.0}}},
      {"limit passed, no length, bytes still arriving", limited(87001, "timeout"), -1, "timeout", "downloadSpeed",
       {{"speed", 0.7}, {"seconds", 90.0}}},
      {"limit passed after 3 s of silence", limited(87000, "timeout"), 8388608, "blocked", "downloadStopped", {}},
      {"limit passed after a stall", limited(40000, "timeout"), 8388608, "blocked", "downloadStopped", {}},
      {"connection cut while bytes arrived", limited(89990, "fast"), 8388608, "blocked", "downloadStopped", {}},
      {"limit passed before any byte", limited(-1, "timeout"), 8388608, "blocked", "downloadStopped", {}},
      {"ended cleanly short", shortBody, 1000000, "intercepted", "downloadTruncated",
       {{"got", int64_t{4000}}, {"expected", int64_t{1000000}}}},
      {"ended cleanly, no length", shortNoLength, -1, "blocked", "downloadStopped", {}},
      {"error status", answer(403, 100), 100, "blocked", "httpError", {{"status", int64_t{403}}}},
  };
  Config cfg = probeCatalogue();
  cfg.Probes.TimeoutsMs.Download = 90000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectVerdict(DownloadVerdict(cfg, c.f, c.announced), c.st, c.key, c.values);
  }
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

using namespace std::chrono_literals;
using testing::ServiceTest;

class Probes : public ServiceTest {};

// Leaves out the duration, which varies between runs. Fits only rows whose failure kind is empty,
// not those of a fetch that got no answer.
void expectRow(const Result& r, const std::string& id, const std::string& st, const std::string& key,
               const Values& values) {
  EXPECT_EQ(r.ID, id);
  EXPECT_EQ(r.Group, "transfer");
  EXPECT_EQ(r.Status, st);
  EXPECT_EQ(r.Key, key);
  EXPECT_EQ(r.Values, values);
  EXPECT_EQ(r.Failure, "");
}

// The range probe asks for the catalogue's bytes and judges the stand-in's answers.
TEST_F(Probes, Range) {
  struct Case {
    testing::RangeMode mode;
    std::string st, key;
    Values values;
  } cases[] = {
      {testing::RangeMode::Served, "ok", "rangeOk", {}},
      {testing::RangeMode::Whole, "intercepted", "rangeIgnored", {}},
      {testing::RangeMode::Short, "blocked", "httpError", {{"status", int64_t{206}}}},
      {testing::RangeMode::Unsatisfiable, "blocked", "httpError", {{"status", int64_t{416}}}},
  };
  CheckSetup s = setup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(static_cast<int>(c.mode)));
    // A new object for each case keeps the previous case's mode from lingering; it has to be set
    // before the probe runs.
    testing::Behaviour b;
    b.Range = c.mode;
    svc.Set(b);
    expectRow(rangeProbe(Context::Background(), s), "range", c.st, c.key, c.values);
  }
  auto reqs = svc.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().Target, "/geo/world-base-imagery-v1.pmtiles");
  EXPECT_EQ(reqs.back().Header("Range"), "bytes=0-1023");
  // A compressed answer could differ in length from the 1024 bytes the rule expects.
  EXPECT_EQ(reqs.back().Header("Accept-Encoding"), "");
}

// The wasm probe: the file with its type, another type, an HTML page, a 404; its URL carries the
// current second.
TEST_F(Probes, Wasm) {
  struct Case {
    testing::WasmMode mode;
    std::string st, key;
    Values values;
  } cases[] = {
      {testing::WasmMode::Served, "ok", "wasmOk", {}},
      {testing::WasmMode::OtherType, "intercepted", "wasmType", {{"type", std::string("application/octet-stream")}}},
      {testing::WasmMode::HTML, "intercepted", "wasmFailed", {}},
      {testing::WasmMode::NotFound, "blocked", "httpError", {{"status", int64_t{404}}}},
  };
  CheckSetup s = setup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    testing::Behaviour b;
    b.Wasm = c.mode;
    svc.Set(b);
    // Brackets the call in whole seconds, cut the same way as the probe's own, so the bounds are
    // inclusive: all three may be equal.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    expectRow(wasmProbe(Context::Background(), s), "wasm", c.st, c.key, c.values);
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string target = svc.Requests().back().Target;
    // With position 0, rfind matches only at the start. The check is an ASSERT because stoll
    // throws when no number follows.
    ASSERT_EQ(target.rfind("/network-check/probe.wasm?t=", 0), 0u) << target;
    long long t = std::stoll(target.substr(target.find('=') + 1));
    EXPECT_GE(t, before.count());
    EXPECT_LE(t, after.count());
  }
}

// The download: with and without a length the speed rule applies; a body that ends cleanly short
// of its announced length is "downloadTruncated"; one that stalls into the time limit is
// "downloadStopped", one still trickling in when the limit passes is too slow ("timeout"). The URL
// carries the nanoseconds within the second.
TEST_F(Probes, Download) {
  // Long enough that the trickle's pieces, 20 ms apart, stay well inside the stall allowance (a
  // tenth of the limit) on a loaded machine.
  cfg.Probes.TimeoutsMs.Download = 3000;
  struct Case {
    testing::DownloadMode mode;
    std::string st, key;
  } cases[] = {
      {testing::DownloadMode::WithLength, "ok", "downloadSpeed"},
      {testing::DownloadMode::NoLength, "ok", "downloadSpeed"},
      {testing::DownloadMode::Truncated, "intercepted", "downloadTruncated"},
      {testing::DownloadMode::Stalled, "blocked", "downloadStopped"},
      {testing::DownloadMode::Trickle, "timeout", "downloadSpeed"},
  };
  CheckSetup s = setup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(static_cast<int>(c.mode)));
    testing::Behaviour b;
    b.Download = c.mode;
    b.DownloadBytes = 3000000;
    svc.Set(b);
    Result row = downloadProbe(Context::Background(), s);
    EXPECT_EQ(row.ID, "download");
    EXPECT_EQ(row.Group, "transfer");
    EXPECT_EQ(row.Status, c.st);
    EXPECT_EQ(row.Key, c.key);
    EXPECT_EQ(row.Failure, "");
    if (c.key == "downloadSpeed") {
      ASSERT_TRUE(row.Values.count("speed"));
      EXPECT_GT(std::get<double>(row.Values["speed"]), 0.0);
      EXPECT_TRUE(row.Values.count("seconds"));
    }
    if (c.key == "downloadTruncated") {
      EXPECT_EQ(row.Values, (Values{{"got", int64_t{1500000}}, {"expected", int64_t{3000000}}}));
    }
    if (c.key == "downloadStopped") {
      EXPECT_GE(row.Ms, 700);
    }
    std::string target = svc.Requests().back().Target;
    ASSERT_EQ(target.rfind("/resources/environments/NebulaeBlue.exr?network-check=", 0), 0u) << target;
    std::string number = target.substr(target.find('=') + 1);
    EXPECT_LE(number.size(), 9u);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(number == "0" || number[0] != '0') << number;
  }
}

// An answer that fails the shared rules never reaches the probe's own rule: an untrusted chain is
// "certInvalid", a connection that cannot be made the failure verdict for the app's host.
TEST_F(Probes, SharedRulesFirst) {
  CheckSetup s = setup();
  cfg.App.Origin = untrusted().Origin("app.kelva.localhost");
  Result range = rangeProbe(Context::Background(), s);
  EXPECT_EQ(range.Status, "intercepted");
  EXPECT_EQ(range.Key, "certInvalid");
  EXPECT_EQ(testing::TextValue(range.Values, "host"), "app.kelva.localhost");

  // A port nobody listens on: refused at once, whatever the time it takes (a reset after the
  // connection reads as an orderly close under wine, and is then "fast" only when it comes quickly).
  uint16_t closedPort;
  {
    testing::Listener gone([](testing::Peer&) {});
    closedPort = gone.Port();
  }
  cfg.App.Origin = "https://127.0.0.1:" + std::to_string(closedPort);
  Result wasm = wasmProbe(Context::Background(), s);
  EXPECT_EQ(wasm.Status, "blocked");
  EXPECT_EQ(wasm.Key, "blocked");
  EXPECT_EQ(wasm.Values, (Values{{"host", std::string("127.0.0.1")}}));
  EXPECT_EQ(wasm.Failure, "fast");
}

}  // namespace
}  // namespace zozure
