#include "zozure/report/report.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "testing/report_link.h"
#include "zozure/base/jsonout.h"
#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/filtering.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// 2026-12-21T09:15:26Z and a fraction, which the report cuts off.
std::chrono::system_clock::time_point sampleMoment() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + 9h + 15min + 26s + 750ms;
}

// Covers both sides of the fitting: the ok and unsupported rows are left out of a fitted link, the
// intercepted and timeout rows stay. The webgl row has neither values nor a duration, and the
// download row mixes a fraction with an integer.
Outcome sampleOutcome() {
  Outcome o;
  o.At = sampleMoment();
  o.Results = {
      Result{"app", "kelva", "ok", "reached", {{"host", std::string("app.kelva.example")}}, 120, ""},
      Result{"cloud", "kelva", "intercepted", "certInvalid", {{"host", std::string("cloud.kelva.example")}}, 35, ""},
      Result{"webgl", "device", "unsupported", "notOnExe", {}, 0, ""},
      Result{"download", "transfer", "timeout", "downloadSpeed", {{"mbps", 2.5}, {"min", int64_t{8}}}, 9000, "timeout"},
  };
  // Of the four rows only cloud ends up in the kinds, as "replaced"; the true passed here comes
  // out as "control":true.
  o.Filtering = Classify(o.Results, true);
  return o;
}

TEST(Report, RFC3339Seconds) {
  EXPECT_EQ(RFC3339Seconds(sampleMoment()), "2026-12-21T09:15:26Z");
  EXPECT_EQ(RFC3339Seconds(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Rounding 59.999 seconds up would carry through minute, hour and day into 1 March.
  EXPECT_EQ(RFC3339Seconds(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms),
            "2024-02-29T23:59:59Z");
}

// The full report keeps every row with its duration, drops groups and failure kinds, and writes
// its keys in their fixed order.
TEST(Report, BuildReportJSON) {
  Outcome o = sampleOutcome();
  o.IP = "203.0.113.7";
  CompactReport r = BuildReport("1.0.0+abc1234", "Windows 11 (build 22631)", o);
  // Compared as dumped text, so key order and number form count too: the int64_t 8 must appear as
  // 8, not 8.0. The webgl row shows that empty values and 0 ms leave their keys out.
  EXPECT_EQ(DumpJSON(ReportJSON(r)),
            R"j({"v":1,"at":"2026-12-21T09:15:26Z","platform":"windows-exe","version":"1.0.0+abc1234",)j"
            R"j("ip":"203.0.113.7","browser":"KelvaZozure, Windows 11 (build 22631)","results":[)j"
            R"j({"id":"app","status":"ok","key":"reached","values":{"host":"app.kelva.example"},"ms":120},)j"
            R"j({"id":"cloud","status":"intercepted","key":"certInvalid","values":{"host":"cloud.kelva.example"},"ms":35},)j"
            R"j({"id":"webgl","status":"unsupported","key":"notOnExe"},)j"
            R"j({"id":"download","status":"timeout","key":"downloadSpeed","values":{"mbps":2.5,"min":8},"ms":9000}],)j"
            R"j("filtering":{"state":"detected","control":true,"kinds":{"cloud":"replaced"}}})j");
}

TEST(Report, NullsAndLeftOutKeys) {
  auto cfg = DefaultConfig();
  ASSERT_TRUE(cfg.has_value());
  struct Case {
    const char* name;
    Outcome outcome;
    std::string trigger;
    const char* want;  // the JSON without "at", "version" and "browser"
  };
  Outcome empty;
  Outcome recognised;
  recognised.Filtering = Filtering{"detected", false, {{"cloud", "replaced"}}, {"cloud"}, "", ""};
  recognised.Recognition.Filter = cfg->Filter("fortinet");
  recognised.Recognition.Evidence = {Evidence{"issuer", "fortinet", "cloud.kelva.example", "Fortinet_CA_SSL"}};
  Outcome portal;
  portal.Filtering = Filtering{"offline", false, {}, {}, "portal", "portal.lycee.lan"};
  Outcome deadDNS;
  deadDNS.Filtering = Filtering{"offline", false, {}, {}, "dns", ""};
  Outcome slowDNS;
  slowDNS.Filtering = Filtering{"none", true, {}, {}, "", ""};
  slowDNS.Lookups = LookupTimes{9, 1504, 1510, true};
  const Case cases[] = {
      {"nothing", empty, "",
       R"j({"v":1,"platform":"windows-exe","ip":null,"results":null,"filtering":{"state":"","control":null,"kinds":{}}})j"},
      {"trigger, filter and evidence", recognised, "auto",
       R"j({"v":1,"platform":"windows-exe","ip":null,"trigger":"auto","results":null,)j"
       R"j("filtering":{"state":"detected","control":false,"kinds":{"cloud":"replaced"},)j"
       R"j("product":"fortinet","name":"Fortinet FortiGate","evidence":["issuer: Fortinet_CA_SSL (cloud.kelva.example)"]}})j"},
      {"offline behind a sign-in page", portal, "",
       R"j({"v":1,"platform":"windows-exe","ip":null,"results":null,)j"
       R"j("filtering":{"state":"offline","control":false,"kinds":{},"cause":"portal","portal":"portal.lycee.lan"}})j"},
      {"offline without DNS", deadDNS, "",
       R"j({"v":1,"platform":"windows-exe","ip":null,"results":null,)j"
       R"j("filtering":{"state":"offline","control":false,"kinds":{},"cause":"dns"}})j"},
      {"look-up times after the filtering", slowDNS, "",
       R"j({"v":1,"platform":"windows-exe","ip":null,"results":null,)j"
       R"j("filtering":{"state":"none","control":true,"kinds":{}},)j"
       R"j("lookup":{"count":9,"medianMs":1504,"maxMs":1510,"slow":true}})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactReport r = BuildReport("v", "s", c.outcome);
    r.Trigger = c.trigger;
    json j = ReportJSON(r);
    j.erase("at");
    j.erase("version");
    j.erase("browser");
    EXPECT_EQ(DumpJSON(j), c.want);
  }
}

// Lines keep the input order, and equal lines are written once, judged by their finished text: the
// two blockPage entries differ only in the filter id, so they fold into one. In the last case the
// repeated "dns: 1 (a)" does not use up one of the four places, so 3 and 4 still get in.
TEST(Report, EvidenceLines) {
  struct Case {
    const char* name;
    std::vector<Evidence> evidence;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"host in parentheses, none without host",
       {{"issuer", "fortinet", "cloud.kelva.example", "Fortinet_CA_SSL"}, {"header", "squid", "", "via"}},
       {"issuer: Fortinet_CA_SSL (cloud.kelva.example)", "header: via"}},
      {"the filter id is not part of the line",
       {{"blockPage", "amon", "h", "Access Denied"}, {"blockPage", "fortinet", "h", "Access Denied"}},
       {"blockPage: Access Denied (h)"}},
      {"four lines at most",
       {{"dns", "umbrella", "a", "1"},
        {"dns", "umbrella", "b", "2"},
        {"dns", "umbrella", "a", "1"},
        {"dns", "umbrella", "c", "3"},
        {"dns", "umbrella", "d", "4"},
        {"dns", "umbrella", "e", "5"},
        {"dns", "umbrella", "f", "6"}},
       {"dns: 1 (a)", "dns: 2 (b)", "dns: 3 (c)", "dns: 4 (d)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EvidenceLines(c.evidence), c.lines);
  }
}

// The full link decodes back to the whole report: every row with its duration.
TEST(Report, LinkRoundTrip) {
  Outcome o = sampleOutcome();
  CompactReport r = BuildReport("1.0.0+abc1234", "Windows 10 (build 19045)", o);
  std::string link = ReportURL(r);
  ASSERT_EQ(link.rfind("https://support.kelva.example/network-test/report#r=", 0), 0u) << link;
  EXPECT_EQ(ReportLinkPrefix(), "https://support.kelva.example/network-test/report#r=");
  std::string fragment = link.substr(ReportLinkPrefix().size());
  EXPECT_EQ(fragment.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto back = testing::DecodeReportLink(link);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  // ordered_json compares objects as sequences, so this equality covers the key order as well.
  EXPECT_EQ(*back, ReportJSON(r));
  EXPECT_EQ((*back)["v"], 1);
  EXPECT_EQ((*back)["platform"], "windows-exe");

  // The fitted link carries only failing rows, without durations.
  auto fitted = FitReportURL(r);
  ASSERT_TRUE(fitted.has_value());
  auto small = testing::DecodeReportLink(*fitted);
  ASSERT_TRUE(small.has_value()) << small.error().Message();
  EXPECT_EQ(DumpJSON((*small)["results"]),
            R"j([{"id":"cloud","status":"intercepted","key":"certInvalid","values":{"host":"cloud.kelva.example"}},)j"
            R"j({"id":"download","status":"timeout","key":"downloadSpeed","values":{"mbps":2.5,"min":8}}])j");
  EXPECT_EQ((*small)["filtering"], ReportJSON(r)["filtering"]);
}

// Neither an ok nor an unsupported row counts as failing, so fitting leaves no row and "results"
// becomes null, as for an outcome without rows. The full link of the same report keeps both.
TEST(Report, FittedLinkOfAnAllGoodPassHasNoResults) {
  Outcome o = sampleOutcome();
  o.Results = {o.Results[0], o.Results[2]};
  o.Filtering = Classify(o.Results, true);
  CompactReport r = BuildReport("v", "s", o);
  auto fitted = FitReportURL(r);
  ASSERT_TRUE(fitted.has_value());
  auto j = testing::DecodeReportLink(*fitted);
  ASSERT_TRUE(j.has_value());
  EXPECT_TRUE((*j)["results"].is_null());
  auto full = testing::DecodeReportLink(ReportURL(r));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)["results"].size(), 2u);
  EXPECT_EQ((*full)["results"][0]["ms"], 120);
}

// Text that DEFLATE cannot shrink, so that its length steers the link's length.
std::string noise(size_t n, unsigned seed) {
  // The same seed gives the same text, and a shorter text is the beginning of a longer one.
  // reportWithLinkLength relies on this to move the length in small steps.
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(0, 61);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += alphabet[pick(gen)];
  return s;
}

// A report whose rows all fail, without durations, so that the first attempt of the fitting
// encodes it as it is; its evidence line makes the second attempt shorter.
CompactReport fittingReport(size_t pad, unsigned seed) {
  CompactReport r;
  r.At = "2026-12-21T09:15:26Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+abc1234";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  r.Results = {CompactResult{"cloud", "intercepted", "certInvalid", {{"detail", noise(pad, seed)}}, 0}};
  r.Filtering.State = "detected";
  r.Filtering.Control = true;
  r.Filtering.Kinds = {{"cloud", "replaced"}};
  // The shifted seed keeps this text different from the padding. With the same seed it would
  // repeat the padding's beginning, DEFLATE would encode it as a back reference, and dropping the
  // evidence would hardly shorten the link.
  r.Filtering.Evidence = {"issuer: " + noise(60, seed + 1000) + " (cloud.kelva.example)"};
  return r;
}

// A fitting report whose full link has exactly `length` characters; none when no small padding gives it.
std::optional<CompactReport> reportWithLinkLength(size_t length) {
  // One seed may jump past the wanted length, because an added character can lengthen the link by
  // more than one; another seed then gets its turn.
  for (unsigned seed = 1; seed < 12; ++seed)
    for (size_t pad = 0; pad < 700; ++pad) {
      CompactReport r = fittingReport(pad, seed);
      size_t n = ReportURL(r).size();
      if (n == length) return r;
      // Compressed sizes need not rise evenly with the padding, so a link slightly too long does
      // not end the search. For 700 the loop tolerates lengths up to 708 before it gives up the
      // seed.
      if (n > length + 8) break;
    }
  return std::nullopt;
}

// Without the 52 characters of the prefix, 700 leave 648 of Base64, which is 486 bytes of data.
// The bound itself is allowed, so the full link must come back untouched.
TEST(Report, FitReportURLAcceptsExactly700) {
  auto r = reportWithLinkLength(700);
  ASSERT_TRUE(r.has_value());
  auto fitted = FitReportURL(*r);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(fitted->size(), 700u);
  EXPECT_EQ(*fitted, ReportURL(*r));  // the first attempt, evidence kept
}

// Base64 without padding never has a length of 4k+1, so with a prefix of 52 characters no link is
// 701 characters long; the shortest link above the bound is 702, which moves on to attempt 2.
TEST(Report, FitReportURLGoesOnAbove700) {
  ASSERT_EQ(ReportLinkPrefix().size() % 4, 0u);
  EXPECT_FALSE(reportWithLinkLength(701).has_value());
  auto r = reportWithLinkLength(702);
  ASSERT_TRUE(r.has_value());
  auto fitted = FitReportURL(*r);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_LT(fitted->size(), 700u);
  auto j = testing::DecodeReportLink(*fitted);
  ASSERT_TRUE(j.has_value());
  // What goes first changes neither the headline, nor the filter card (its evidence line), nor the
  // rules: here the system label's build.
  EXPECT_EQ(j->at("browser"), "KelvaZozure, Windows 11");
  EXPECT_EQ(j->at("filtering")["evidence"], ReportJSON(*r)["filtering"]["evidence"]);

  // Without that label to shorten, the row's value goes next, still before the evidence line.
  std::optional<CompactReport> plain;
  for (unsigned seed = 1; seed < 12 && !plain; ++seed)
    for (size_t pad = 0; pad < 700; ++pad) {
      CompactReport c = fittingReport(pad, seed);
      c.Browser = "KelvaZozure, Linux";
      if (ReportURL(c).size() == 702) {
        plain = c;
        break;
      }
    }
  ASSERT_TRUE(plain.has_value());
  auto next = testing::DecodeReportLink(FitReportURL(*plain).value_or(""));
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->at("results")[0].contains("values"));
  EXPECT_EQ(next->at("filtering")["evidence"], ReportJSON(*plain)["filtering"]["evidence"]);
}

// The last step keeps only the values that choose a row's sentence ("sni", "blockServer", "dns",
// "lookup", "auth", "proxyHost") and drops the evidence, leaves the caller's report unchanged, and
// is returned even when still over the bound.
TEST(Report, FitReportURLLastStep) {
  CompactReport r = fittingReport(2000, 7);
  r.Results.push_back(CompactResult{"storage", "blocked", "blocked", {{"sni", std::string("storage.kelva.example")},
                                                                      {"addr", std::string("192.0.2.1")}}, 40});
  r.Results.push_back(
      CompactResult{"board",
                    "blocked",
                    "blocked",
                    {{"host", std::string("board.kelva.example")}, {"blockServer", std::string("198.18.0.60")}},
                    30});
  r.Results.push_back(CompactResult{"app", "ok", "reached", {{"host", noise(3000, 9)}}, 10});
  r.Filtering.Product = "fortinet";
  r.Filtering.Name = "Fortinet FortiGate";
  // Many failing rows keep attempt 3 long.
  for (int i = 0; i < 120; ++i)
    r.Results.push_back(CompactResult{noise(12, 100 + i), "blocked", "blocked", {{"host", noise(20, 300 + i)}}, 1});
  const CompactReport before = r;
  auto fitted = FitReportURL(r);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_GT(fitted->size(), 700u);
  EXPECT_EQ(ReportJSON(r), ReportJSON(before));
  auto j = testing::DecodeReportLink(*fitted);
  ASSERT_TRUE(j.has_value());
  const json& rows = j->at("results");
  ASSERT_EQ(rows.size(), 123u);
  EXPECT_EQ(DumpJSON(rows[0]), R"j({"id":"cloud","status":"intercepted","key":"certInvalid"})j");
  EXPECT_EQ(DumpJSON(rows[1]), R"j({"id":"storage","status":"blocked","key":"blocked","values":{"sni":"storage.kelva.example"}})j");
  EXPECT_EQ(DumpJSON(rows[2]),
            R"j({"id":"board","status":"blocked","key":"blocked","values":{"blockServer":"198.18.0.60"}})j");
  EXPECT_EQ(DumpJSON(j->at("filtering")),
            R"j({"state":"detected","control":true,"kinds":{"cloud":"replaced"},"product":"fortinet","name":"Fortinet FortiGate"})j");
  EXPECT_EQ(j->at("version"), "1.0.0+abc1234");
}

CompactResult row(const char* id, const char* status, const char* key, Values values = {}) {
  return CompactResult{id, status, key, std::move(values), 40};
}

// A report of a pass with these rows, the catalogue's order and groups, summarised as a pass does.
CompactReport passReport(const char* system, const std::vector<CompactResult>& rows) {
  CompactReport r;
  r.At = "2026-12-21T09:15:26Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+abc1234";
  r.IP = "198.51.100.23";
  r.Browser = std::string("KelvaZozure, ") + system;
  std::vector<Result> results;
  for (const CompactResult& c : rows) {
    r.Results.push_back(c);
    results.push_back(Result{c.ID, "kelva", c.Status, c.Key, c.Values, c.Ms, ""});
  }
  Filtering f = Classify(results, true);
  r.Filtering.State = f.State;
  r.Filtering.Control = f.Control;
  r.Filtering.Kinds = f.Services;
  return r;
}

constexpr const char* kWindows = "Windows 11 (build 22631)";
constexpr const char* kLinux = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-28-amd64)";

// The rows of every service that the pass reached, with `changed` in place of some of them.
std::vector<CompactResult> servicesWith(std::map<std::string, CompactResult> changed) {
  const std::pair<const char*, const char*> hosts[] = {
      {"app", "app.kelva.example"},         {"cloud", "cloud.kelva.example"},   {"storage", "storage.kelva.example"},
      {"assets", "assets.kelva.example"},   {"auth", "id.kelva.example"},       {"board", "board.kelva.example"},
      {"site", "kelva.example"},            {"support", "support.kelva.example"}, {"live", "live.kelva.example"},
  };
  std::vector<CompactResult> rows;
  for (const auto& [id, host] : hosts) {
    if (auto c = changed.find(id); c != changed.end()) rows.push_back(c->second);
    else rows.push_back(row(id, "ok", "reached", {{"host", std::string(host)}, {"status", int64_t{200}}}));
  }
  if (auto c = changed.find("websocket"); c != changed.end()) rows.push_back(c->second);
  else rows.push_back(row("websocket", "ok", "socketOk"));
  rows.push_back(row("range", "ok", "rangeOk"));
  rows.push_back(row("wasm", "ok", "wasmOk", {{"speed", 3.2}}));
  rows.push_back(row("download", "ok", "downloadSpeed", {{"speed", 41.5}}));
  rows.push_back(row("webgl", "unsupported", "notOnExe"));
  rows.push_back(row("clock", "ok", "clockOk", {{"seconds", int64_t{1}}}));
  rows.push_back(row("proxy", "ok", "proxyNone"));
  return rows;
}

// The demo's school behind a FortiGate: inspection, a block page, a DNS answer inside the network,
// a name blocked by SNI, an address blocked, the live socket refused.
CompactReport demoReport(const char* system) {
  const std::string issuer = "Fortinet Fortinet_CA_SSL";
  CompactReport r = passReport(
      system,
      servicesWith({
          {"cloud", row("cloud", "ok", "reachedInspected", {{"host", std::string("cloud.kelva.example")}, {"issuer", issuer}})},
          {"assets", row("assets", "intercepted", "intercepted",
                         {{"host", std::string("assets.kelva.example")}, {"status", int64_t{403}}})},
          {"auth", row("auth", "dns", "dnsPrivate", {{"host", std::string("id.kelva.example")}, {"ip", std::string("10.20.0.5")}})},
          {"board", row("board", "timeout", "blocked",
                        {{"host", std::string("board.kelva.example")}, {"sni", std::string("ip")}, {"addr", std::string("203.0.113.20")}})},
          {"site", row("site", "blocked", "blocked",
                       {{"host", std::string("kelva.example")}, {"sni", std::string("sni")}, {"addr", std::string("203.0.113.10")}})},
          {"websocket", row("websocket", "blocked", "socketRefused")},
      }));
  r.Filtering.Product = "fortinet";
  r.Filtering.Name = "Fortinet FortiGate";
  r.Filtering.Evidence = {"issuer: Fortinet_CA_SSL (cloud.kelva.example)",
                          "blockPage: FortiGuard Web Filtering (assets.kelva.example)", "dns: 10.20.0.5 (id.kelva.example)"};
  r.Filtering.Inspection = issuer;
  return r;
}

// A cut link keeps first what the page draws its headline, filter card and rules from: every
// field but the rows' and the evidence, the failing rows with their keys and the values that
// choose their sentence or name a blocked address; it drops the rows' host names (the reader's
// catalogue gives them back), then their other values, and only then the evidence lines.
TEST(Report, ACutLinkKeepsWhatThePageDrawsItsDiagnosisFrom) {
  const std::string issuer = "O=Fortinet, CN=Fortinet_CA_SSL";
  std::map<std::string, CompactResult> inspected;
  for (const char* id : {"cloud", "storage", "assets", "auth", "board", "site", "support", "live"})
    inspected[id] = row(id, "intercepted", "certInvalid",
                        {{"host", std::string(id) + ".kelva.example"}, {"issuer", issuer}, {"reason", std::string("unknown authority")}});
  inspected["websocket"] = row("websocket", "intercepted", "certInvalid",
                               {{"host", std::string("live.kelva.example")}, {"reason", std::string("unknown authority")}});
  CompactReport inspection = passReport(kLinux, servicesWith(inspected));
  inspection.Filtering.Product = "fortinet";
  inspection.Filtering.Name = "Fortinet FortiGate";
  // The page names an issuer once, whatever host it was seen on: the cut keeps its first line.
  inspection.Filtering.Evidence = {
      "issuer: CN=Fortinet_CA_SSL,O=Fortinet,C=US (cloud.kelva.example)",
      "issuer: CN=Fortinet_CA_SSL,O=Fortinet,C=US (storage.kelva.example)",
      "issuer: CN=Fortinet_CA_SSL,O=Fortinet,C=US (assets.kelva.example)",
      "issuer: CN=Fortinet_CA_SSL,O=Fortinet,C=US (id.kelva.example)",
  };
  inspection.Filtering.Inspection = "Fortinet Fortinet_CA_SSL";

  std::map<std::string, CompactResult> dnsBlocked;
  for (const char* id : {"app", "cloud", "storage", "assets", "auth", "board", "site", "support", "live"})
    dnsBlocked[id] = row(id, "blocked", "blocked",
                         {{"host", std::string(id) + ".kelva.example"}, {"blockServer", std::string("198.18.0.60")}});
  dnsBlocked["websocket"] = row("websocket", "blocked", "socketRefused", {{"blockServer", std::string("198.18.0.60")}});
  CompactReport dnsBlock = passReport(kLinux, servicesWith(dnsBlocked));
  dnsBlock.Filtering.Product = "netsweeper";
  dnsBlock.Filtering.Name = "Netsweeper";
  dnsBlock.Filtering.Evidence = {"blockPage: Netsweeper WebAdmin (198.18.0.60)"};

  std::map<std::string, CompactResult> ipBlocked;
  const std::pair<const char*, const char*> dropped[] = {{"storage", "198.18.0.12"}, {"board", "198.18.0.15"}, {"live", "198.18.0.18"}};
  for (const auto& [id, addr] : dropped)
    ipBlocked[id] = row(id, "timeout", "blocked",
                        {{"host", std::string(id) + ".kelva.example"}, {"sni", std::string("ip")}, {"addr", std::string(addr)}});
  ipBlocked["websocket"] = row("websocket", "timeout", "socketTimeout");
  CompactReport ipBlock = passReport(kLinux, servicesWith(ipBlocked));

  CompactReport certIssuer = passReport(
      kLinux, servicesWith({{"support", row("support", "intercepted", "certInvalid",
                                            {{"host", std::string("support.kelva.example")},
                                             {"issuer", std::string("O=Lycée Jean Moulin, CN=Proxy du lycée")},
                                             {"reason", std::string("unknown authority")}})}}));
  certIssuer.Filtering.Evidence = {"issuer: Proxy du lycée (support.kelva.example)"};
  certIssuer.Filtering.Inspection = "O=Lycée Jean Moulin, CN=Proxy du lycée";

  // Every row answered by a proxy's page, four distinct evidence lines: too long for all of them.
  std::map<std::string, CompactResult> proxied;
  for (const char* id : {"app", "cloud", "storage", "assets", "auth", "board", "site", "support", "live"})
    proxied[id] = row(id, "intercepted", "intercepted",
                      {{"host", std::string(id) + ".kelva.example"}, {"status", int64_t{200}}});
  CompactReport everyRow = passReport(kLinux, servicesWith(proxied));
  for (const char* id : {"range", "wasm", "download"}) {
    for (CompactResult& c : everyRow.Results)
      if (c.ID == id) c = row(id, "intercepted", "intercepted", {{"status", int64_t{200}}});
  }
  everyRow.Filtering.Product = "squid";
  everyRow.Filtering.Name = "Squid (proxy)";
  everyRow.Filtering.Inspection = "Lycée Jean Moulin & Campus Proxy filtrant";
  everyRow.Filtering.Evidence = {"issuer: Lycée Jean Moulin & Campus Proxy filtrant (app.kelva.example)",
                                 "header: via: 1.1 router.lycee.lan (squid/5.7) (app.kelva.example)",
                                 "blockPage: Access Denied (assets.kelva.example)",
                                 "blockPage: ERR_ACCESS_DENIED, Squid Error Page (board.kelva.example)"};
  everyRow.Lookup = LookupTimes{9, 16, 24, false};

  // A computer with no network: every look-up failed at once, no DNS server answered.
  std::map<std::string, CompactResult> unanswered;
  for (const char* id : {"app", "cloud", "storage", "assets", "auth", "board", "site", "support", "live"})
    unanswered[id] = row(id, "dns", "dnsFailed", {{"host", std::string(id) + ".kelva.example"}, {"dns", std::string("noAnswer")}});
  CompactReport noNetwork = passReport(kLinux, servicesWith(unanswered));
  for (const char* id : {"range", "wasm", "download"}) {
    for (CompactResult& c : noNetwork.Results)
      if (c.ID == id) c = row(id, "dns", "dnsFailed", {{"dns", std::string("noAnswer")}});
  }
  noNetwork.Filtering.State = "offline";
  noNetwork.Filtering.Cause = "dns";

  struct Case {
    const char* name;
    CompactReport report;
    // The values the cut keeps of one of its rows, the system label it keeps (empty: the whole
    // label), the evidence lines it keeps.
    std::string id;
    json values;
    std::string browser;
    std::vector<std::string> evidence;
    // Whether the failed look-ups keep their durations (a pass no DNS server answered).
    bool durations = false;
  };
  const Case cases[] = {
      {"the demo (Windows)", demoReport(kWindows), "auth", json{{"ip", "10.20.0.5"}}, "", demoReport(kWindows).Filtering.Evidence},
      {"the demo (Linux)", demoReport(kLinux), "auth", json{{"ip", "10.20.0.5"}},
       "KelvaZozure, Debian GNU/Linux 12 (bookworm)", demoReport(kLinux).Filtering.Evidence},
      {"an inspection", inspection, "cloud", json{{"issuer", issuer}, {"reason", "unknown authority"}}, "",
       {inspection.Filtering.Evidence[0]}},
      {"a DNS filter's block server", dnsBlock, "cloud", json{{"blockServer", "198.18.0.60"}, {"host", "cloud.kelva.example"}},
       "", dnsBlock.Filtering.Evidence},
      {"addresses blocked", ipBlock, "live", json{{"addr", "198.18.0.18"}, {"host", "live.kelva.example"}, {"sni", "ip"}}, "",
       {}},
      {"a certificate with its issuer", certIssuer, "support",
       json{{"host", "support.kelva.example"}, {"issuer", "O=Lycée Jean Moulin, CN=Proxy du lycée"}, {"reason", "unknown authority"}},
       "", certIssuer.Filtering.Evidence},
      {"a proxy's page on every row", everyRow, "range", nullptr, "KelvaZozure, Debian GNU/Linux 12 (bookworm)",
       {everyRow.Filtering.Evidence[0], everyRow.Filtering.Evidence[1], everyRow.Filtering.Evidence[2]}},
      {"no network", noNetwork, "cloud", json{{"dns", "noAnswer"}, {"host", "cloud.kelva.example"}}, "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = FitReportURL(c.report);
    ASSERT_TRUE(link.has_value());
    EXPECT_LE(link->size(), 700u);
    auto cut = testing::DecodeReportLink(*link);
    ASSERT_TRUE(cut.has_value());
    json full = ReportJSON(c.report);
    for (const char* key : {"v", "at", "platform", "version", "ip"}) EXPECT_EQ((*cut)[key], full[key]) << key;
    EXPECT_EQ((*cut)["browser"], c.browser.empty() ? full["browser"] : json(c.browser));
    json filtering = full["filtering"];
    json kept = (*cut)["filtering"];
    EXPECT_EQ(kept.value("evidence", std::vector<std::string>{}), c.evidence);
    filtering.erase("evidence");
    kept.erase("evidence");
    EXPECT_EQ(kept, filtering);
    // The look-up times of a DNS that was not slow go with the system label's last part.
    EXPECT_EQ(cut->contains("lookup"), full.contains("lookup") && c.browser.empty());
    // The failing rows, in order, with their keys and the values that choose a sentence or a rule.
    std::vector<json> failing;
    for (const json& r : full["results"])
      if (r["status"] != "ok" && r["status"] != "unsupported") failing.push_back(r);
    const json& rows = (*cut)["results"];
    ASSERT_EQ(rows.size(), failing.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(failing[i]["id"].get<std::string>());
      for (const char* key : {"id", "status", "key"}) EXPECT_EQ(rows[i][key], failing[i][key]);
      EXPECT_EQ(rows[i].contains("ms"), c.durations && rows[i]["status"] == "dns");
      const json values = rows[i].value("values", json::object());
      const json whole = failing[i].value("values", json::object());
      for (const char* k : {"sni", "blockServer", "dns", "lookup", "auth", "proxyHost"}) EXPECT_EQ(values.value(k, json()), whole.value(k, json())) << k;
      if (whole.value("sni", "") == "ip") {
        EXPECT_EQ(values["addr"], whole["addr"]);
      }
      if (rows[i]["id"] == c.id) {
        EXPECT_EQ(rows[i].value("values", json()), c.values);
      }
    }
  }
}

}  // namespace
}  // namespace zozure
