#include "ui/views/done.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/report_link.h"
#include "testing/screen_server.h"
#include "ui/views/demo.h"
#include "zozure/catalogue/config.h"
#include "zozure/report/report.h"

namespace ui {
namespace {

using json = nlohmann::ordered_json;
using testing::Row;

// Lists the keys in the order they are stored, which a comparison by key lookup would not show.
std::vector<std::string> keysOf(const json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(DoneTest, CloudAnswersReadsTheFirstCloudRow) {
  struct Case {
    const char* name;
    std::vector<zozure::Result> rows;
    bool want;
  };
  // Besides the plain cases, the table fixes two finer points: the status is compared exactly, so
  // "OK" does not count as "ok", and with two cloud rows the first one decides, in both
  // directions.
  const Case cases[] = {
      {"no rows", {}, false},
      {"no cloud row", {Row("app", "kelva", "ok", "reached"), Row("storage", "kelva", "ok", "reached")}, false},
      {"cloud ok", {Row("app", "kelva", "ok", "reached"), Row("cloud", "kelva", "ok", "reached")}, true},
      {"cloud inspected but ok", {Row("cloud", "kelva", "ok", "reachedInspected")}, true},
      {"cloud timeout", {Row("cloud", "kelva", "timeout", "blocked")}, false},
      {"status not exactly ok", {Row("cloud", "kelva", "OK", "reached")}, false},
      {"first cloud row fails", {Row("cloud", "kelva", "blocked", "blocked"), Row("cloud", "kelva", "ok", "reached")}, false},
      {"first cloud row ok", {Row("cloud", "kelva", "ok", "reached"), Row("cloud", "kelva", "dns", "dnsFailed")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudAnswers(c.rows), c.want);
  }
}

// The view's keys in their order; the optional ones left out when empty, null where the page
// expects null.
TEST(DoneTest, JSONKeysInOrderWithLeftOutAndNullValues) {
  Done bare;
  bare.At = "2026-12-21T09:15:26Z";
  bare.State = "unknown";
  bare.Proxy = {"none", ""};
  json j = DoneJSON(bare);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"at", "results", "state", "control", "kinds", "evidence", "intercepted",
                                                 "proxy", "names", "reportUrl", "qrSvg", "qrUrl", "cloudUp"}));
  EXPECT_EQ(j["results"], json::array());
  EXPECT_TRUE(j["control"].is_null());
  EXPECT_EQ(j["kinds"], json::object());
  EXPECT_TRUE(j["evidence"].is_null());
  EXPECT_EQ(j["proxy"], json::parse(R"({"mode":"none"})"));
  EXPECT_EQ(j["cloudUp"], false);

  Done full = bare;
  full.IP = "198.51.100.23";
  full.Results = {Row("cloud", "kelva", "timeout", "blocked", {{"host", "cloud.kelva.example"}}, 5001)};
  full.State = "detected";
  full.Control = false;
  full.Kinds = {{"cloud", "dropped"}, {"assets", "replaced"}};
  full.KindOrder = {"cloud", "assets"};
  full.Filter = FilterView{"fortinet", "Fortinet FortiGate", {"fr text", "en text"}};
  full.Evidence = {{"issuer", "", "cloud.kelva.example", "Some CA"}};
  full.Intercepted = true;
  full.Issuer = "Some CA";
  full.Chain = {"cloud.kelva.example", "Some CA"};
  full.Proxy = {"manual", "proxy.school:3128"};
  full.ReportURL = "https://support.kelva.example/network-test/report#r=abc";
  full.QRSvg = "<svg/>";
  full.QRURL = "https://support.kelva.example/network-test/report#r=ab";
  full.CloudUp = true;
  j = DoneJSON(full);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"at", "ip", "results", "state", "control", "kinds", "filter", "evidence",
                                                 "intercepted", "issuer", "chain", "proxy", "names", "reportUrl", "qrSvg", "qrUrl",
                                                 "cloudUp"}));
  EXPECT_EQ(j["control"], false);
  // Kinds in row order, not in the map's.
  EXPECT_EQ(keysOf(j["kinds"]), (std::vector<std::string>{"cloud", "assets"}));
  EXPECT_EQ(j["filter"], json::parse(R"({"id":"fortinet","name":"Fortinet FortiGate","advice":{"fr":"fr text","en":"en text"}})"));
  EXPECT_EQ(j["evidence"], json::parse(R"([{"kind":"issuer","host":"cloud.kelva.example","detail":"Some CA"}])"));
  EXPECT_EQ(j["results"][0], json::parse(R"({"id":"cloud","group":"kelva","status":"timeout","key":"blocked",
                                             "values":{"host":"cloud.kelva.example"},"ms":5001})"));
  EXPECT_EQ(j["proxy"], json::parse(R"({"mode":"manual","server":"proxy.school:3128"})"));

  // An offline pass behind a sign-in page says so after its kinds.
  Done portal = bare;
  portal.State = "offline";
  portal.Cause = "portal";
  portal.Portal = "portal.lycee.lan";
  j = DoneJSON(portal);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"at", "results", "state", "control", "kinds", "cause", "portal",
                                                 "evidence", "intercepted", "proxy", "names", "reportUrl", "qrSvg", "qrUrl",
                                                 "cloudUp"}));
  EXPECT_EQ(j["cause"], "portal");
  EXPECT_EQ(j["portal"], "portal.lycee.lan");
}

// The demo outcome through finish: the links carry the whole report, and the QR code, read back by a
// real reader, is the fitted link.
TEST(DoneTest, FinishMakesTheLinksAndAQRCodeThatReadsBack) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: rsvg-convert and zbarimg through /bin/sh";
#endif
  // The catalogue is dereferenced on the next line, so a failure has to stop the test here.
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg.has_value());
  auto outcome = DemoOutcome(*cfg);
  auto f = finish("1.0.0+test", "Debian GNU/Linux 12 (bookworm)", outcome);
  const Done& d = f.View;

  EXPECT_EQ(d.At, zozure::RFC3339Seconds(outcome.At));
  EXPECT_EQ(d.At.back(), 'Z');
  EXPECT_EQ(d.State, "detected");
  // The demo's cloud row has the key "reachedInspected" but the status "ok", and the status is
  // what counts.
  EXPECT_TRUE(d.CloudUp);
  ASSERT_TRUE(d.Filter.has_value());
  EXPECT_EQ(d.Filter->ID, "fortinet");
  EXPECT_EQ(d.Filter->Advice.FR, cfg->Filter("fortinet")->Advice.FR);

  EXPECT_EQ(f.Report.Version, "1.0.0+test");
  // The system name passed to finish ends up in the report's browser field, behind a fixed product
  // name.
  EXPECT_EQ(f.Report.Browser, "KelvaZozure, Debian GNU/Linux 12 (bookworm)");
  auto decoded = zozure::testing::DecodeReportLink(d.ReportURL);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  // The link must decode to the same JSON as the report itself.
  EXPECT_EQ(*decoded, zozure::ReportJSON(f.Report));
  // All fifteen demo rows are still in the full link.
  EXPECT_EQ((*decoded)["results"].size(), 15u);

  auto fitted = zozure::FitReportURL(f.Report);
  ASSERT_TRUE(fitted.has_value());
  // Fitting the same report again must give the same link, so the view's QR link can be checked
  // against a fresh one.
  EXPECT_EQ(d.QRURL, *fitted);
  EXPECT_LE(d.QRURL.size(), 700u);
  // Stops here when there is no drawing, since the reader below needs one.
  ASSERT_FALSE(d.QRSvg.empty());
  // Reading the drawing back checks the matrix and the SVG together, against the link they were
  // made from.
  EXPECT_EQ(testing::ReadQR(d.QRSvg), d.QRURL);
}

}  // namespace
}  // namespace ui
