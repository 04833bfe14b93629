/*
 * Table-driven checks of the rules that turn a finished fetch into a verdict, run on hand-built
 * answers with no network involved. Each verdict test takes its own copy of one small catalogue,
 * passes it with a made-up answer to the rule and compares status, key and values through one
 * shared helper. The speed arithmetic is also checked alone, since the download verdict depends on
 * its rounding.
 */
#include "zozure/probes.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

Config probeCatalogue() {
  Config c;
  c.Version = 1;
  c.App.Origin = "https://app.kelva.example";
  // Bytes 0 to 1023 inclusive make 1024, the count that must arrive with status 206 for "rangeOk".
  c.Probes.Range = {"/geo/world-base-imagery-v1.pmtiles", 0, 1023, 206, 1024};
  c.Probes.Wasm = {"/network-check/probe.wasm", "application/wasm"};
  // The 8 is the lowest speed that passes, in megabits per second: the download table accepts 8.0
  // and turns 7.9 into "timeout".
  c.Probes.Download = {"/resources/environments/NebulaeBlue.exr", 8};
  return c;
}

// The byte count is set apart from the body, so a row can claim 5000000 bytes without building
// them. Error and duration keep their defaults; the download cases set them afterwards.
Fetched answer(int status, int64_t bytes, std::string body = "", std::string type = "") {
  Fetched f;
  f.Status = status;
  f.Bytes = bytes;
  f.Body = std::move(body);
  f.ContentType = std::move(type);
  return f;
}

// Failure must be empty for every verdict checked here, blocked ones included. The EXPECT macros
// let one row report all its mismatches, and the caller's SCOPED_TRACE tells which row it was.
void expectVerdict(const Verdict& got, const std::string& st, const std::string& key, const Values& values) {
  EXPECT_EQ(got.Status, st);
  EXPECT_EQ(got.Key, key);
  EXPECT_EQ(got.Values, values);
  EXPECT_EQ(got.Failure, "");
}

// The byte-range rule: exactly the asked bytes, the whole file, anything else by its status.
TEST(RangeVerdict, Table) {
  // Status and count must both match: 200 with exactly 1024 bytes is still "rangeIgnored", and 206
  // with 512 or 1025 bytes becomes "httpError" carrying 206.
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
  // The explicit length is needed because the text starts with a NUL; without it the string would
  // be empty.
  const std::string wasm("\0asm\x01\0\0\0", 8);
  // Two rows pin the order: status 500 with a valid wasm body is "httpError", and an HTML page
  // served as text/html is "wasmFailed", not "wasmType".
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
  // Speed is bytes * 8 / ms / 1000: 992500 bytes in 1000 ms give 7.94, so 7.9, while 993750 give
  // exactly 7.95, the tie that goes up to 8.0.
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
  // These 4000 bytes also fall short of the 1000000 announced, so the row shows that a transfer
  // error is judged before truncation.
  Fetched stopped = answer(200, 4000);
  stopped.Err = Error("context deadline exceeded", ErrCode::Deadline);
  stopped.Ms = 90000;
  auto timed = [](int64_t bytes, int64_t ms) {
    Fetched f = answer(200, bytes);
    f.Ms = ms;
    return f;
  };
  struct Case {
    const char* name;
    Fetched f;
    // With 0 or -1 here the verdict still comes from the speed. Truncation goes before speed:
    // 500000 of 1000000 bytes in a second would be only 4.0 megabits, yet the row expects
    // "downloadTruncated".
    int64_t announced;
    std::string st, key;
    // Seconds are cut, not rounded: 9870 ms gives 9.8, where rounding would give 9.9.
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
      {"shorter than announced", timed(500000, 1000), 1000000, "intercepted", "downloadTruncated",
       {{"got", int64_t{500000}}, {"expected", int64_t{1000000}}}},
      {"broke off", stopped, 1000000, "blocked", "downloadStopped", {}},
      {"error status", answer(403, 100), 100, "blocked", "httpError", {{"status", int64_t{403}}}},
  };
  Config cfg = probeCatalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectVerdict(DownloadVerdict(cfg, c.f, c.announced), c.st, c.key, c.values);
  }
}

}  // namespace
}  // namespace zozure
