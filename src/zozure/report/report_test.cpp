#include "zozure/report/report.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/report_link.h"
#include "zozure/base/jsonout.h"
#include "zozure/catalogue/config.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// 2026-12-21T09:15:26Z and a fraction, which the report cuts off.
std::chrono::system_clock::time_point sampleMoment() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + 9h + 15min + 26s + 750ms;
}

Outcome sampleOutcome() {
  Outcome o;
  o.At = sampleMoment();
  o.Results = {
      Result{"app", "kelva", "ok", "reached", {{"host", std::string("app.kelva.example")}}, 120, ""},
      Result{"cloud", "kelva", "intercepted", "certInvalid", {{"host", std::string("cloud.kelva.example")}}, 35, ""},
      Result{"webgl", "device", "unsupported", "notOnExe", {}, 0, ""},
      Result{"download", "transfer", "timeout", "downloadSpeed", {{"mbps", 2.5}, {"min", int64_t{8}}}, 9000, "timeout"},
  };
  o.Filtering = Classify(o.Results, true);
  return o;
}

TEST(Report, RFC3339Seconds) {
  EXPECT_EQ(RFC3339Seconds(sampleMoment()), "2026-12-21T09:15:26Z");
  EXPECT_EQ(RFC3339Seconds(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(RFC3339Seconds(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms),
            "2024-02-29T23:59:59Z");
}

// The full report keeps every row with its duration, drops groups and failure kinds, and writes
// its keys in their fixed order.
TEST(Report, BuildReportJSON) {
  Outcome o = sampleOutcome();
  o.IP = "203.0.113.7";
  CompactReport r = BuildReport("1.0.0+abc1234", "Windows 11 (build 22631)", o);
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
  r.Filtering.Evidence = {"issuer: " + noise(60, seed + 1000) + " (cloud.kelva.example)"};
  return r;
}

// A fitting report whose full link has exactly `length` characters; none when no small padding gives it.
std::optional<CompactReport> reportWithLinkLength(size_t length) {
  for (unsigned seed = 1; seed < 12; ++seed)
    for (size_t pad = 0; pad < 700; ++pad) {
      CompactReport r = fittingReport(pad, seed);
      size_t n = ReportURL(r).size();
      if (n == length) return r;
      if (n > length + 8) break;
    }
  return std::nullopt;
}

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
  EXPECT_FALSE(j->at("filtering").contains("evidence"));              // attempt 2: evidence dropped
  EXPECT_TRUE(j->at("results")[0]["values"].contains("detail"));     // values kept
}

// Attempt 3 keeps only the values that choose a row's sentence ("sni", "blockServer", "dns",
// "lookup", "auth", "proxyHost"), leaves the caller's report unchanged, and is returned even when
// still over the bound.
TEST(Report, FitReportURLAttemptThree) {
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

}  // namespace
}  // namespace zozure
