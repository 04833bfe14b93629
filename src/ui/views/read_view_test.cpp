#include "ui/views/read_view.h"

#include <gtest/gtest.h>

#include "testing/report_link.h"
#include "testing/screen_server.h"
#include "ui/views/demo.h"
#include "ui/screen/server.h"
#include "zozure/catalogue/config.h"
#include "zozure/report/report.h"

namespace ui {
namespace {

using json = nlohmann::ordered_json;

zozure::Config builtIn() {
  auto cfg = zozure::DefaultConfig();
  EXPECT_TRUE(cfg.has_value());
  return cfg ? *cfg : zozure::Config{};
}

zozure::ReadReport readBack(const std::string& link) {
  auto read = zozure::ReadReportLink(link);
  EXPECT_TRUE(read) << read.error().Message();
  return read ? *read : zozure::ReadReport{};
}

// The demo read back from its whole link looks on the page as the demo's own view does, apart from
// what the link does not carry (the chain, the proxy) and the send it never offers.
TEST(ReadView, TheDemoReadBackFromItsLink) {
  const zozure::Config cfg = builtIn();
  Finished demo = finish("1.0.0+demo", "Windows 11 (build 22631)", DemoOutcome(cfg));
  ReadView v = MakeReadView(cfg, readBack(demo.View.ReportURL));
  const Done& d = v.View;
  const Done& want = demo.View;
  EXPECT_EQ(d.At, want.At);
  EXPECT_EQ(d.IP, want.IP);
  ASSERT_EQ(d.Results.size(), want.Results.size());
  for (size_t i = 0; i < d.Results.size(); ++i) {
    SCOPED_TRACE(d.Results[i].ID);
    EXPECT_EQ(d.Results[i].ID, want.Results[i].ID);
    EXPECT_EQ(d.Results[i].Group, want.Results[i].Group);
    EXPECT_EQ(d.Results[i].Status, want.Results[i].Status);
    EXPECT_EQ(d.Results[i].Key, want.Results[i].Key);
    EXPECT_EQ(d.Results[i].Values, want.Results[i].Values);
  }
  EXPECT_EQ(d.State, want.State);
  EXPECT_EQ(d.Control, want.Control);
  EXPECT_EQ(DoneJSON(d)["kinds"], DoneJSON(want)["kinds"]);  // in row order
  ASSERT_TRUE(d.Filter);
  EXPECT_EQ(d.Filter->ID, "fortinet");
  EXPECT_EQ(d.Filter->Advice.EN, want.Filter->Advice.EN);
  ASSERT_EQ(d.Evidence.size(), want.Evidence.size());
  for (size_t i = 0; i < d.Evidence.size(); ++i) {
    EXPECT_EQ(d.Evidence[i].Kind, want.Evidence[i].Kind);
    EXPECT_EQ(d.Evidence[i].Host, want.Evidence[i].Host);
    EXPECT_EQ(d.Evidence[i].Detail, want.Evidence[i].Detail);
  }
  EXPECT_EQ(d.Intercepted, want.Intercepted);
  // The link carries the issuer evidence's name, not the leaf's whole issuer.
  EXPECT_EQ(d.Issuer, want.Evidence[0].Detail);
  EXPECT_FALSE(d.CloudUp);
  EXPECT_EQ(d.ReportURL, demo.View.ReportURL);
#ifndef _WIN32  // the QR code is read back with rsvg-convert and zbarimg through /bin/sh
  EXPECT_EQ(testing::ReadQR(d.QRSvg), d.QRURL);
#endif
  EXPECT_EQ(d.QRURL, demo.View.QRURL);  // the whole link is too long for the QR: the fitted one
  EXPECT_EQ(v.Version, "1.0.0+demo");
  EXPECT_EQ(v.System, "Windows 11 (build 22631)");
  EXPECT_EQ(v.Read["unknown"], json::array());
}

// Evidence lines split back into kind, detail and host; rows and filters this version does not
// know are listed; a cut link still tells an inspected connection by its rows' keys.
TEST(ReadView, WhatTheLinkCarriesAndWhatItDoesNot) {
  const zozure::Config cfg = builtIn();
  zozure::CompactReport r;
  r.At = "2026-12-21T09:15:26Z";
  r.Platform = "windows-exe";
  r.Version = "0.9.0+old";
  r.Browser = "Windows 10 (build 19045)";  // without the usual "KelvaZozure, "
  r.Results = {{"storage", "intercepted", "reachedInspected", {}, 0}, {"printer", "blocked", "blocked", {}, 0}};
  r.Filtering.State = "partly";
  r.Filtering.Product = "acme-filter";
  r.Filtering.Name = "Acme";
  r.Filtering.Evidence = {"blockPage: FortiGuard (Web) (assets.kelva.example)", "dns: 10.0.0.1",
                          "header: Via: 1.1 squid (x y)", "odd line"};
  ReadView v = MakeReadView(cfg, readBack(zozure::ReportURL(r)));
  const Done& d = v.View;
  struct Split {
    const char* kind;
    const char* detail;
    const char* host;
  };
  const Split want[] = {{"blockPage", "FortiGuard (Web)", "assets.kelva.example"},
                        {"dns", "10.0.0.1", ""},
                        {"header", "Via: 1.1 squid (x y)", ""},
                        {"", "odd line", ""}};
  ASSERT_EQ(d.Evidence.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.Evidence[i].Kind, want[i].kind);
    EXPECT_EQ(d.Evidence[i].Detail, want[i].detail);
    EXPECT_EQ(d.Evidence[i].Host, want[i].host);
  }
  EXPECT_EQ(d.State, "unknown");  // shown as undecided, listed as not known
  EXPECT_EQ(d.Results[0].Group, "kelva");
  EXPECT_EQ(d.Results[1].Group, "unknown");
  EXPECT_TRUE(d.Intercepted);
  ASSERT_TRUE(d.Filter);
  EXPECT_EQ(d.Filter->Name, "Acme");
  EXPECT_EQ(d.Filter->Advice.EN, "");
  EXPECT_EQ(v.System, "Windows 10 (build 19045)");
  EXPECT_EQ(v.Read["unknown"], json({"filtering.state \"partly\": unknown value", "row \"printer\": unknown row",
                                     "filtering.product \"acme-filter\": not in this version's catalogue"}));
#ifndef _WIN32  // the QR code is read back with rsvg-convert and zbarimg through /bin/sh
  EXPECT_EQ(testing::ReadQR(d.QRSvg), d.ReportURL);  // short enough: the QR holds the link itself
#endif
}

// The look-up times of a link's report reach the page as they reach it after a pass.
TEST(ReadView, KeepsTheLookupTimes) {
  const zozure::Config cfg = builtIn();
  zozure::CompactReport r;
  r.At = "2026-12-21T09:15:26Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+x";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  r.Filtering.State = "none";
  r.Lookup = zozure::LookupTimes{9, 1504, 1510, true};
  ReadView v = MakeReadView(cfg, readBack(zozure::ReportURL(r)));
  EXPECT_EQ(DoneJSON(v.View)["lookup"], json::parse(R"({"count":9,"medianMs":1504,"maxMs":1510,"slow":true})"));
  EXPECT_EQ(v.Read["unknown"], json::array());
  r.Lookup.reset();
  EXPECT_FALSE(DoneJSON(MakeReadView(cfg, readBack(zozure::ReportURL(r))).View).contains("lookup"));
}

// Why an offline pass got nothing reaches the page as it does after the pass itself, so that a
// link's headline names the sign-in page or the dead DNS instead of a plain "offline".
TEST(ReadView, KeepsWhyAPassGotNothing) {
  const zozure::Config cfg = builtIn();
  struct Case {
    const char* cause;
    const char* portal;
    json want;  // the view's "cause" and "portal", or null where left out
    bool listedUnknown;
  };
  const Case cases[] = {
      {"portal", "wifi.school.example", json({{"cause", "portal"}, {"portal", "wifi.school.example"}}), false},
      {"dns", "", json({{"cause", "dns"}}), false},
      {"proxyAuth", "", json({{"cause", "proxyAuth"}}), false},
      {"meteor", "", json::object(), true},
      {"", "", json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    zozure::CompactReport r;
    r.At = "2026-12-21T09:15:26Z";
    r.Platform = "windows-exe";
    r.Version = "1.0.0+x";
    r.Browser = "KelvaZozure, Windows 11 (build 22631)";
    r.Filtering.State = "offline";
    r.Filtering.Cause = c.cause;
    r.Filtering.Portal = c.portal;
    ReadView v = MakeReadView(cfg, readBack(zozure::ReportURL(r)));
    json got = DoneJSON(v.View);
    json shown = json::object();
    for (const char* key : {"cause", "portal"})
      if (got.contains(key)) shown[key] = got[key];
    EXPECT_EQ(shown, c.want);
    EXPECT_EQ(!v.Read["unknown"].empty(), c.listedUnknown) << v.Read["unknown"];
  }
}

// A server showing a read report runs no pass, refuses to run one and never sends anything.
TEST(ReadView, TheServerShowsItAndRunsNothing) {
  const zozure::Config cfg = builtIn();
  Finished demo = finish("1.0.0+demo", "Windows 11 (build 22631)", DemoOutcome(cfg));
  ReadView view = MakeReadView(cfg, readBack(demo.View.QRURL));
  const json done = DoneJSON(view.View);
  auto s = testing::Serve(cfg, [&](Server& srv) { srv.SetRead(view); });
  auto state = s->State();
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["done"], done);
  EXPECT_EQ(state["version"], "1.0.0+demo");
  EXPECT_EQ(state["system"], "Windows 11 (build 22631)");
  EXPECT_EQ(state["read"]["at"], done["at"]);
  EXPECT_EQ(state["read"]["version"], "1.0.0+demo");

  auto run = s->Client().Post(s->prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 409);
  EXPECT_EQ(run->body, "a report read from a link is not run again\n");
  json body = {{"email", "it@school.example"}, {"message", "please look at this"}, {"locale", "en"}};
  auto sent = s->Client().Post(s->prefix + "api/send", httplib::Headers{{"X-Kelva-Zozure", "1"}}, body.dump(),
                               "application/json");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 409);
  auto after = s->State();
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["done"], done);
}

}  // namespace
}  // namespace ui
