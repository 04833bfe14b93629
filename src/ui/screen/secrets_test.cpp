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
#include "zozure/checks/runner.h"
#include "zozure/net/proxy.h"
#include "zozure/net/proxy_settings.h"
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

// The proxy texts of the rows and the page, as the settings or the environment could write them:
// names and passwords holding the list's separators, the URL's own delimiters or a label's "=".
// The row, the page's proxy and the settings' own info show the same text, without any of them.
TEST(ProxySecretsText, WithoutCredentials) {
  using enum ProxyText;
  struct Case {
    ProxyText kind;
    const char* in;
    const char* out;
  } cases[] = {
      {List, "http://u:p@proxy:3128", "http://proxy:3128"},
      {List, "u:p@proxy:3128", "proxy:3128"},
      {List, "http=u:p@p1:80;https=https://u@p2:443", "http=p1:80;https=https://p2:443"},
      {List, "p1:8080 user:pw@p2:8080", "p1:8080 p2:8080"},
      {List, "https=jdupont:Az,9x@proxy.lycee.lan:3128", "https=proxy.lycee.lan:3128"},
      {List, "http=jdupont:Az,9x@p1:80,https=p2:443", "http=?"},
      // The list reader splits at ";" and " " whatever the entry: what is left of a name or
      // password on either side names no proxy, or only its host.
      {List, "https=jdupont:Az;9x@proxy.lycee.lan:3128", "https=?;proxy.lycee.lan:3128"},
      {List, "https=jdupont:Az 9x@proxy.lycee.lan:3128", "https=? proxy.lycee.lan:3128"},
      {List, "https=jd:a=b@p:1", "https=p:1"},
      {List, "jdupont:A=z@p:3128", "?"},
      {List, "https=jd:p:w@p:1", "https=p:1"},
      {List, "https=jd:a@b@p:1", "https=?"},
      {List, "https=jd:a%40b@p:1", "https=p:1"},
      {List, "https=jd:a/b@p:1", "https=?"},
      {List, "https=jd:a?b@p:1", "https=?"},
      {List, "https=:pw@p:1;http=u:@p:2", "https=p:1;http=p:2"},
      {List, "socks=u:p@s:1080", "socks=s:1080"},
      {List, "HTTPS=u:p@p:1", "HTTPS=p:1"},
      {List, "ftp=ftp://u:p@f:21", "ftp=ftp://f:21"},
      {List, "http://wpad.school/proxy.pac", "http://wpad.school"},
      {List, "http://a:b@wpad/pac?u=x@y", "?"},  // its label would be "http://a:b@wpad/pac?u"
      {URL, "http://a:b@wpad/pac?u=x@y", "http://wpad"},
      {List, "http://a%40b:c@p:1", "http://p:1"},
      {List, "http://u:p@[fd00::1]:3128/", "http://[fd00::1]:3128"},
      {List, "http://u:p@[fe80::1%25eth0]:3128/", "http://[fe80::1%25eth0]:3128"},
      {List, "u@[fe80::1%25e(t@h]:3128", "?"},  // the parser's zone would be "e(t@h"
      {List, "  p:1;;p:2  ", "p:1;;p:2"},
      {List, "", ""},
      {URL, "http://jdupont:Az;9x@wpad.lycee.lan/proxy.pac", "http://wpad.lycee.lan"},
      {URL, "http://jdupont:Az,9x@wpad.lycee.lan:8080/proxy.pac?key=s3cret", "http://wpad.lycee.lan:8080"},
      {URL, "http://jd:Az 9x@wpad/p.pac", "?"},
      {URL, "http://u:p@wpad/p.pac#x@y", "http://wpad"},
      {URL, "https://jd:Az;9x=@p:3128", "https://p:3128"},
      {URL, "jd:Az;9x@p:3128", "p:3128"},
      {URL, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const bool url = c.kind == URL;
    EXPECT_EQ(shownProxy(c.in, c.kind), c.out);
    EXPECT_EQ(shownProxy(c.out, c.kind), c.out) << "shown again";
    EXPECT_EQ(testing::TextValue(describeProxy(url ? "pac" : "manual", c.in).Values, "server"), c.out);
    const ProxyInfo info{url ? "pac" : "manual", c.in};
    nlohmann::ordered_json page = ProxyInfoJSON(info);
    EXPECT_EQ(page.value("server", ""), c.out);
    if (*c.in == '\0') continue;
    userProxySettings settings;
    (url ? settings.AutoConfigURL : settings.Proxy) = c.in;
    EXPECT_EQ(detectProxyFrom(settings, nullptr).Info.Server, c.out);
  }
  // libcurl reads a text up to its first NUL byte: a proxy text holding one names no proxy, where
  // the host would otherwise be the start of the name.
  const std::string nul("https=jdupont\0:Az@p:1", 21);
  EXPECT_EQ(shownProxy(nul, List), "https=?");
  EXPECT_EQ(parseProxyList(nul, "https"), std::nullopt);
  EXPECT_EQ(shownProxy(nul.substr(6), URL), "?");
}

}  // namespace
}  // namespace zozure
