// Nothing secret leaves the computer: a pass through a proxy whose URL carries a name and a
// password, signed in with them, and the same proxy without them. Neither the name, the password
// nor the answer made of them appears in the report's JSON, the support links (decoded), the QR
// code's link, the page's state or standard error; the proxy row keeps host and port only.
#include <gtest/gtest.h>

#include "testing/proxies.h"
#include "testing/report_link.h"
#include "testing/service_fixture.h"
#include "ui/views/done.h"
#include "zozure/base/url.h"
#include "zozure/report/report.h"

namespace zozure {
namespace {

constexpr const char* kUser = "teacher.dupont";
constexpr const char* kPassword = "Zx9-s3cret";
constexpr const char* kAnswer = "Basic dGVhY2hlci5kdXBvbnQ6Wng5LXMzY3JldA==";  // kUser:kPassword

class ProxySecrets : public testing::ServiceTest {
 protected:
  // A squid-like proxy in front of the stand-in that asks every request for a Basic sign-in.
  std::unique_ptr<testing::TestProxy> signInProxy() {
    testing::ProxyOptions po;
    po.AskSignIn = true;
    po.AcceptAuth = {kAnswer};
    po.RefuseHeaders = {{"Proxy-Authenticate", "Basic realm=\"Kelva school\""}};
    auto name = [&po](std::string_view url) {
      if (auto h = hostOfURL(url)) po.Hosts[*h] = "127.0.0.1";
    };
    for (const HostDef& h : cfg.Hosts) name(h.URL);
    name(cfg.App.Origin);
    name(cfg.Control.URL);
    name(cfg.Probes.Websocket.URL);
    return std::make_unique<testing::TestProxy>(po);
  }

  // Everything of a pass that leaves the computer or is shown, as text.
  std::vector<std::pair<std::string, std::string>> outputs(const Outcome& out, const std::string& stderrText) {
    ui::Finished f = ui::finish("1.0.0", "Linux test", out);
    std::vector<std::pair<std::string, std::string>> texts = {
        {"report JSON", ReportJSON(f.Report).dump()},
        {"page state", ui::DoneJSON(f.View).dump()},
        {"report link", f.View.ReportURL},
        {"QR link", f.View.QRURL},
        {"QR code", f.View.QRSvg},
        {"standard error", stderrText},
    };
    for (const std::string& link : {f.View.ReportURL, f.View.QRURL}) {
      auto decoded = testing::DecodeReportLink(link);
      EXPECT_TRUE(decoded.has_value());
      if (decoded) texts.emplace_back("decoded link", decoded->dump());
    }
    return texts;
  }
};

TEST_F(ProxySecrets, NeverInAnythingThatLeaves) {
  auto proxy = signInProxy();
  std::string bare = proxy->URL();  // "http://127.0.0.1:PORT"
  std::string withCreds = bare;
  withCreds.insert(withCreds.find("://") + 3, std::string(kUser) + ":" + kPassword + "@");

  for (bool creds : {true, false}) {
    SCOPED_TRACE(creds ? "signed in" : "no credentials");
    std::string proxyURL = creds ? withCreds : bare;
    Runner r = runner();
    // As the settings could store it: the list with the credentials in it.
    r.Proxy.Info = {"manual", withCreds};
    r.Proxy.For = [proxyURL](std::string_view) { return std::optional<std::string>(proxyURL); };
    ::testing::internal::CaptureStderr();
    Outcome out = r.Run(Context::Background());
    std::string err = ::testing::internal::GetCapturedStderr();

    const Result* proxyRow = nullptr;
    for (const Result& row : out.Results)
      if (row.ID == "proxy") proxyRow = &row;
    ASSERT_NE(proxyRow, nullptr);
    EXPECT_EQ(testing::TextValue(proxyRow->Values, "server"), bare);
    if (creds) {
      EXPECT_EQ(testing::TextValue(proxyRow->Values, "auth"), "Basic");
      for (const Result& row : out.Results) {
        if (row.Group == "kelva") {
          EXPECT_EQ(row.Status, "ok") << row.ID << " " << row.Key;
        }
      }
      EXPECT_EQ(out.Filtering.State, "none");
    } else {
      EXPECT_EQ(testing::TextValue(proxyRow->Values, "auth"), "");
      for (const Result& row : out.Results) {
        if (row.Group == "kelva") {
          EXPECT_EQ(row.Key, "proxyAuth") << row.ID;
        }
      }
      EXPECT_EQ(out.Filtering.Cause, "proxyAuth");
      EXPECT_EQ(out.Recognition.Filter, nullptr);
    }

    for (const auto& [what, text] : outputs(out, err)) {
      SCOPED_TRACE(what);
      EXPECT_FALSE(text.empty() && what != "standard error");
      for (const char* secret : {kUser, kPassword, "dGVhY2hlci5kdXBvbnQ6Wng5LXMzY3JldA", "teacher"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text.substr(0, 400);
    }
  }
  // The proxy did get them, so the test would see them if they leaked.
  bool answered = false;
  for (const auto& req : proxy->Requests()) answered = answered || req.Header("Proxy-Authorization") == kAnswer;
  EXPECT_TRUE(answered);
}

// The proxy texts of the rows and the page, as the settings or the environment could write them.
TEST(ProxySecretsText, WithoutCredentials) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://u:p@proxy:3128", "http://proxy:3128"},
      {"u:p@proxy:3128", "proxy:3128"},
      {"http=u:p@p1:80;https=https://u@p2:443", "http=p1:80;https=https://p2:443"},
      {"p1:8080 user:pw@p2:8080", "p1:8080 p2:8080"},
      {"http://wpad.school/proxy.pac", "http://wpad.school/proxy.pac"},
      {"http://a:b@wpad/pac?u=x@y", "http://wpad/pac?u=x@y"},
      {"http://a%40b:c@p:1", "http://p:1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withoutCredentials(c.in), c.out) << c.in;
    EXPECT_EQ(testing::TextValue(describeProxy("manual", c.in).Values, "server"), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zozure
