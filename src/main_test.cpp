// The built program from the outside: its command line, exit codes and printed output. The program
// runs with a scrubbed environment, and in a network namespace of its own (only a loopback that is
// down) when this machine lets the test make one, so nothing it does can leave the computer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/env.h"
#include "testing/process.h"
#include "testing/report_link.h"
#include "ui/views/demo.h"
#include "ui/views/done.h"
#include "zozure/base/base64.h"
#include "zozure/base/deflate.h"
#include "zozure/base/deployment.h"
#include "zozure/base/jsonout.h"
#include "zozure/catalogue/config.h"
#include "zozure/report/report.h"

namespace {

using zozure::testing::Launch;
using zozure::testing::Ran;
using zozure::testing::RunProgram;

// Linux: nothing of this machine's environment. Windows: only what a program needs to find the
// system and its folders.
const std::vector<std::string>& scrubbedEnv() {
  static const std::vector<std::string> env = [] {
#ifdef _WIN32
    std::vector<std::string> e = {"LANG=C"};
    for (const char* name : {"SystemRoot", "SystemDrive", "windir", "PATH", "TEMP", "TMP", "USERPROFILE", "APPDATA",
                             "LOCALAPPDATA", "ProgramData"})
      if (const char* value = std::getenv(name)) e.push_back(std::string(name) + "=" + value);
    return e;
#else
    return std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C"};
#endif
  }();
  return env;
}

// The command prefix that puts the program into a network namespace of its own, when possible.
// None on Windows: the Windows suite runs under wine in a namespace that has only a loopback.
const std::vector<std::string>& isolation() {
  static const std::vector<std::string> prefix = [] {
#ifdef _WIN32
    return std::vector<std::string>{};
#else
    std::vector<std::string> p = {"/usr/bin/unshare", "--net", "--"};
    if (!std::filesystem::exists(p[0])) return std::vector<std::string>{};
    std::vector<std::string> probe = p;
    probe.push_back("/bin/true");
    if (RunProgram({probe, scrubbedEnv()}).Exit != 0) return std::vector<std::string>{};
    return p;
#endif
  }();
  return prefix;
}

Ran runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
               const std::string& input = "") {
  std::vector<std::string> argv = isolation();
  argv.push_back(ZOZURE_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = scrubbedEnv();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return RunProgram({argv, env, input});
}

const char* const kHelpTexts[] = {
    "run the checks without a window, print the report as JSON and exit",
    "with --json, print the support link of the report instead of the JSON",
    "open the report in the default browser instead of a window",
    "development: show a canned run of a school behind a FortiGate, nothing is measured",
    "with --demo, the canned run cannot reach cloud.kelva.example (no direct send)",
    "development: serve the screen on the loopback, print its address and wait",
    "print the version and exit",
};

TEST(Program, Version) {
  const std::string want = std::string(zozure::deployment::Version) + "\n";
  EXPECT_EQ(want.rfind("1.0.0+", 0), 0u);
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-version"}, {"--json", "--version"},
                                                                {"--version", "--json", "--url"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Ran r = runProgram(args);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out, want);
    EXPECT_EQ(r.Err, "");
  }
}

TEST(Program, HelpAndRefusal) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* firstLine;  // of standard error
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage of kelva-zozure:"},
      {{"-help"}, 0, "Usage of kelva-zozure:"},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--json=maybe"}, 2, "invalid boolean value \"maybe\" for -json: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Ran r = runProgram(c.args);
    EXPECT_EQ(r.Exit, c.exit);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')), c.firstLine);
    for (const char* text : kHelpTexts) EXPECT_NE(r.Err.find(text), std::string::npos) << text;
  }
}

// One JSON object, keys in their order, two-space indent, exactly one final line break.
TEST(Program, HeadlessJSON) {
  Ran r = runProgram({"--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  ASSERT_GE(r.Out.size(), 2u);
  EXPECT_EQ(r.Out.back(), '\n');
  EXPECT_NE(r.Out[r.Out.size() - 2], '\n');
  EXPECT_EQ(r.Out.rfind("{\n  \"v\": 1,\n  \"at\": \"", 0), 0u) << r.Out.substr(0, 40);
  auto j = nlohmann::ordered_json::parse(r.Out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "at", "platform", "version", "ip", "browser", "results", "filtering"}));
  EXPECT_EQ(j["platform"], "windows-exe");
  EXPECT_EQ(j["version"], std::string(zozure::deployment::Version));
  ASSERT_TRUE(j["results"].is_array());
  std::vector<std::string> ids;
  for (const auto& row : j["results"]) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"app", "cloud", "storage", "assets", "auth", "board", "site", "support", "live",
                                           "websocket", "range", "wasm", "download", "webgl", "clock", "storageApi",
                                           "proxy", "stripe"}));
  // Without a network the control URL fails too.
  EXPECT_EQ(j["filtering"]["control"], false);
}

// Proxy variables a user may have set wrongly: each pass still prints a whole report and ends well.
TEST(Program, HeadlessSurvivesBadProxyVariables) {
  const std::vector<std::vector<std::string>> envs = {
      {"NO_PROXY=::/4444444444"},
      {"NO_PROXY=10.0.0.0/99999999999", "HTTPS_PROXY=http://127.0.0.1:9"},
      {"no_proxy=::/-1,[::1/9999999999999999999999,*.,.,:", "https_proxy=127.0.0.1:9"},
      {"HTTPS_PROXY=http://[::1:99999999999999", "HTTP_PROXY=://", "NO_PROXY=\xC0\xA0"},
  };
  for (const auto& env : envs) {
    SCOPED_TRACE(env.front());
    Ran r = runProgram({"--json"}, env);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    auto j = nlohmann::ordered_json::parse(r.Out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.Out;
    ASSERT_TRUE(j["results"].is_array());
    EXPECT_EQ(j["results"].size(), 18u);
    EXPECT_TRUE(j["filtering"].is_object());
  }
}

// The link decodes back (Base64 URL alphabet, raw inflate, JSON) to the report.
TEST(Program, HeadlessLink) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--json", "--url"}, {"-json=true", "-url"}}) {
    SCOPED_TRACE(args[0]);
    Ran r = runProgram(args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::string prefix = "https://support.kelva.example/network-test/report#r=";
    ASSERT_EQ(r.Out.rfind(prefix, 0), 0u) << r.Out;
    ASSERT_EQ(r.Out.back(), '\n');
    std::string link = r.Out.substr(0, r.Out.size() - 1);
    EXPECT_EQ(link.find('\n'), std::string::npos);
    EXPECT_LE(link.size(), 700u);
    auto j = zozure::testing::DecodeReportLink(link);
    ASSERT_TRUE(j.has_value()) << j.error().Message();
    EXPECT_EQ((*j)["v"], 1);
    EXPECT_EQ((*j)["platform"], "windows-exe");
  }
}

// A non-option stops the parsing: the --url after it is ignored and JSON is printed.
TEST(Program, NonOptionStopsParsing) {
  Ran r = runProgram({"--json", "report.txt", "--url"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("{\n", 0), 0u);
}

// What the support site reads out of a link, by a reader of its own (Python's base64 and zlib), as
// compact JSON text; empty when it cannot read it. On Windows, where no Python is at hand (and
// wine gives a Linux program started from Windows no pipes of the caller), the tests' own decoder
// reads it instead: the program's reading is the same code on both systems, what differs there is
// its input and output.
std::string supportSiteReads(const std::string& link) {
#ifdef _WIN32
  auto j = zozure::testing::DecodeReportLink(link);
  return j ? j->dump() : "";
#else
  Ran r = RunProgram({{"python3", "-c",
                       "import sys,base64,zlib; f=sys.argv[1].split('#r=',1)[1]; "
                       "sys.stdout.write(zlib.decompress(base64.urlsafe_b64decode(f+'='*(-len(f)%4)),-15).decode())",
                       link}});
  return r.Exit == 0 ? r.Out : "";
#endif
}

// Text that does not compress: letters from a fixed pseudo-random sequence.
std::string noise(size_t n, uint32_t seed) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out += char('a' + (seed >> 24) % 26);
  }
  return out;
}

// A pass whose evidence and values are too long for the link: the fitting drops them.
zozure::Outcome longEvidenceOutcome(const zozure::Config& cfg) {
  zozure::Outcome o;
  o.At = std::chrono::sys_days(std::chrono::year(2026) / 12 / 21) + std::chrono::hours(9);
  o.IP = "203.0.113.7";
  for (const char* id : {"cloud", "storage", "assets", "auth", "board", "site", "support", "live"}) {
    o.Results.push_back(zozure::Result{id, "kelva", "blocked", "blocked",
                                       {{"sni", std::string("sni")}, {"page", noise(300, uint32_t(o.Results.size()))}}, 90, ""});
  }
  o.Filtering.State = "detected";
  o.Filtering.Control = true;
  o.Filtering.Services = {{"cloud", "refused"}, {"storage", "replaced"}};
  o.Recognition.Filter = &cfg.Filters.front();
  for (int i = 0; i < 6; ++i)
    o.Recognition.Evidence.push_back(
        zozure::Evidence{"blockPage", "", "assets.kelva.example", noise(200, uint32_t(100 + i))});
  return o;
}

// For every kind of pass, `--read LINK --json` prints exactly the report the link holds, as an
// independent reader of links finds it; the link can also come as its fragment or on standard input.
TEST(Program, ReadGivesBackTheLinksReport) {
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg);
  const std::string version(zozure::deployment::Version);
  Ran offline = runProgram({"--json", "--url"});
  ASSERT_EQ(offline.Exit, 0) << offline.Err;
  ui::Finished demo = ui::finish(version, "Windows 11 (build 22631)", ui::DemoOutcome(*cfg));
  zozure::CompactReport longOne = zozure::BuildReport(version, "Windows 10 (build 19045)", longEvidenceOutcome(*cfg));
  auto fitted = zozure::FitReportURL(longOne);
  ASSERT_TRUE(fitted);
  const std::pair<const char*, std::string> links[] = {
      {"offline pass", offline.Out.substr(0, offline.Out.size() - 1)},
      {"demo, fitted", demo.View.QRURL},
      {"demo, whole", demo.View.ReportURL},
      {"long evidence cut to fit", *fitted},
  };
  for (const auto& [name, link] : links) {
    SCOPED_TRACE(name);
    const std::string held = supportSiteReads(link);
    ASSERT_FALSE(held.empty()) << link;
    auto want = nlohmann::ordered_json::parse(held, nullptr, false);
    ASSERT_TRUE(want.is_object());
    Ran r = runProgram({"--read", link, "--json"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, zozure::DumpJSON(want, 2) + "\n");
    auto got = nlohmann::ordered_json::parse(r.Out, nullptr, false);
    EXPECT_EQ(got, want);  // key order included
    EXPECT_EQ(got["v"], 1);
    EXPECT_EQ(got["platform"], "windows-exe");
  }
  // The long pass really was cut: evidence down to its first line, values down to "sni".
  auto cut = nlohmann::ordered_json::parse(supportSiteReads(*fitted));
  EXPECT_EQ(cut["filtering"]["evidence"], nlohmann::ordered_json(std::vector<std::string>{longOne.Filtering.Evidence[0]}));
  EXPECT_EQ(cut["results"][0]["values"], (nlohmann::ordered_json{{"sni", "sni"}}));

  const std::string link = demo.View.QRURL;
  const std::string fragment = link.substr(link.find('#'));
  Ran byFragment = runProgram({"--read=" + fragment, "--json"});
  EXPECT_EQ(byFragment.Exit, 0) << byFragment.Err;
  Ran byStdin = runProgram({"--read", "-", "--json"}, {}, link + "\n");
  EXPECT_EQ(byStdin.Exit, 0);
  EXPECT_EQ(byStdin.Out, byFragment.Out);
  EXPECT_EQ(byFragment.Out, zozure::DumpJSON(nlohmann::ordered_json::parse(supportSiteReads(link)), 2) + "\n");
}

// A link that is not ours or not sound ends the program with exit code 2 and one line on standard
// error, before anything is shown (with --json, or with a screen).
TEST(Program, ReadRefusesBadLinks) {
  using zozure::testing::LinkOf;
  const std::string prefix = "https://support.kelva.example/network-test/report#r=";
  const std::string packed = *zozure::DeflateRaw("{\"v\":1}");
  // A sound report but for a value of 200,000 nested arrays, in a link of under 1,000 characters.
  const std::string deep = LinkOf(
      "{\"v\":1,\"at\":\"2026-12-21T10:42:00Z\",\"platform\":\"linux\",\"version\":\"1\",\"browser\":\"b\","
      "\"results\":[],\"filtering\":{\"state\":\"none\"},\"x\":" +
      std::string(200000, '[') + std::string(200000, ']') + "}");
  EXPECT_LT(deep.size(), 1000u);
  const std::pair<std::string, std::string> cases[] = {
      {"https://evil.example/network-test/report#r=" + zozure::EncodeBase64URL(packed),
       "not a Kelva Zozure report link: it should begin with " + prefix},
      {prefix + "ab*cd", "bad Base64 in the link: '*' at position 3 is not in the URL alphabet"},
      {prefix + zozure::EncodeBase64URL(packed.substr(0, packed.size() - 2)),
       "the link's report is cut short: its DEFLATE stream has no end"},
      {LinkOf(std::string(8 << 20, '{')), "the link's report inflates to more than 1048576 bytes"},
      {LinkOf("[\"<script>alert(1)</script>\"]"), "the link's report is not a JSON object"},
      {LinkOf("{\"v\":1,\"at\":\"\xFF\"}"), "the link's report is not valid UTF-8"},
      {deep, "the link's report nests deeper than 64 levels"},
  };
  for (const auto& [link, message] : cases) {
    SCOPED_TRACE(message);
    for (const char* mode : {"--json", "--serve"}) {
      SCOPED_TRACE(mode);
      Ran r = runProgram({"--read", link, mode});
      EXPECT_EQ(r.Exit, 2);
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err, message + "\n");
    }
  }
  Ran missing = runProgram({"--read"});
  EXPECT_EQ(missing.Exit, 2);
  EXPECT_EQ(missing.Err.rfind("flag needs an argument: -read\n", 0), 0u) << missing.Err;
}

// `--read NEW --compare OLD --json` prints what changed between the two links' reports: both times
// and versions, and per row id its change with the statuses and keys before and after. The earlier
// link may come on standard input; one that is not sound ends the program like a bad --read link.
TEST(Program, ReadCompareGivesTheComparison) {
  using zozure::testing::LinkOf;
  auto report = [](const char* at, const char* version, const char* rows) {
    return std::string(R"j({"v":1,"at":")j") + at + R"j(","platform":"windows-exe","version":")j" + version +
           R"j(","ip":null,"browser":"KelvaZozure, Windows 11 (build 22631)","results":)j" + rows +
           R"j(,"filtering":{"state":"detected","control":true,"kinds":{}}})j";
  };
  const std::string old = LinkOf(report("2026-12-21T10:42:00Z", "1.0.0+a",
                                        R"([{"id":"storage","status":"blocked","key":"blocked","ms":30},)"
                                        R"({"id":"assets","status":"ok","key":"reached"},)"
                                        R"({"id":"board","status":"timeout","key":"blocked"}])"));
  const std::string now = LinkOf(report("2026-12-22T08:05:00Z", "1.0.0+b",
                                        R"([{"id":"storage","status":"ok","key":"reached","values":{"host":"s"}},)"
                                        R"({"id":"assets","status":"intercepted","key":"certInvalid"},)"
                                        R"({"id":"board","status":"blocked","key":"proxyRefused"}])"));
  const std::string want = R"({
  "before": {
    "at": "2026-12-21T10:42:00Z",
    "version": "1.0.0+a"
  },
  "after": {
    "at": "2026-12-22T08:05:00Z",
    "version": "1.0.0+b"
  },
  "catalogueChanged": false,
  "changed": true,
  "rows": {
    "storage": {
      "change": "fixed",
      "before": {
        "status": "blocked",
        "key": "blocked"
      },
      "after": {
        "status": "ok",
        "key": "reached"
      }
    },
    "assets": {
      "change": "newlyFailing",
      "before": {
        "status": "ok",
        "key": "reached"
      },
      "after": {
        "status": "intercepted",
        "key": "certInvalid"
      }
    },
    "board": {
      "change": "stillFailing",
      "before": {
        "status": "timeout",
        "key": "blocked"
      },
      "after": {
        "status": "blocked",
        "key": "proxyRefused"
      }
    }
  }
}
)";
  Ran r = runProgram({"--read", now, "--compare", old, "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, want);
  Ran byStdin = runProgram({"--read", now, "--compare", "-", "--json"}, {}, old + "\n");
  EXPECT_EQ(byStdin.Exit, 0) << byStdin.Err;
  EXPECT_EQ(byStdin.Out, want);

  Ran bad = runProgram({"--read", now, "--compare", "https://support.kelva.example/network-test/report#r=ab*cd", "--json"});
  EXPECT_EQ(bad.Exit, 2);
  EXPECT_EQ(bad.Out, "");
  EXPECT_EQ(bad.Err, "the link to compare with: bad Base64 in the link: '*' at position 3 is not in the URL alphabet\n");
  Ran alone = runProgram({"--compare", old, "--json"});
  EXPECT_EQ(alone.Exit, 2);
  EXPECT_EQ(alone.Err.rfind("-compare needs -read: the link to compare it with\n", 0), 0u) << alone.Err;
}

// Script-like text in every text field is data: printed escaped, given back unchanged.
TEST(Program, ReadKeepsScriptLikeTextAsData) {
  const std::string s = "<script>alert('x')</script>&\u2028";
  nlohmann::ordered_json j = {
      {"v", 1}, {"at", s}, {"platform", s}, {"version", s}, {"ip", s}, {"browser", s}, {"trigger", s},
      {"results", {{{"id", s}, {"status", s}, {"key", s}, {"values", {{s, s}}}, {"ms", 5}}}},
      {"filtering",
       {{"state", s}, {"control", nullptr}, {"kinds", {{s, s}}}, {"product", s}, {"name", s}, {"evidence", {s}}}},
      {s, s},
  };
  Ran r = runProgram({"--read", zozure::testing::LinkOf(j.dump()), "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.find_first_of("<>&"), std::string::npos) << r.Out;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.Out), j);
}

}  // namespace

namespace {

// The window's libraries are only the window program's: the program itself neither links GTK or
// WebKit nor loads them for a headless pass (the dynamic loader's own record of every object it
// maps, dlopen included, says so).
TEST(Program, LoadsNoWindowLibraries) {
#ifdef _WIN32
  GTEST_SKIP() << "reads the records of Linux's dynamic loader (ldd, LD_DEBUG)";
#endif
  Ran ldd = RunProgram({{"/usr/bin/ldd", ZOZURE_BINARY}, scrubbedEnv()});
  ASSERT_EQ(ldd.Exit, 0) << ldd.Err;
  EXPECT_NE(ldd.Out.find("libcurl"), std::string::npos) << ldd.Out;
  for (const char* lib : {"gtk", "gdk", "webkit", "javascriptcore", "soup"})
    EXPECT_EQ(ldd.Out.find(lib), std::string::npos) << lib << " in\n" << ldd.Out;

  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--json"}}) {
    SCOPED_TRACE(args[0]);
    Ran r = runProgram(args, {"LD_DEBUG=files"});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_NE(r.Err.find("libcurl"), std::string::npos) << "no loader record";
    for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup"})
      EXPECT_EQ(r.Err.find(lib), std::string::npos) << lib << " loaded";
  }
}

}  // namespace
