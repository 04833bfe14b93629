#include "ui/views/read_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "testing/report_link.h"
#include "testing/screen_server.h"
#include "ui/screen/server.h"
#include "ui/views/demo.h"
#include "zozure/base/url.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/rows.h"
#include "zozure/diagnosis/filtering.h"
#include "zozure/diagnosis/recognition.h"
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
  EXPECT_EQ(d.Issuer, want.Issuer);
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
// know are listed; a link of an earlier version (no "inspection") tells an inspection by its
// issuer evidence only, never by its rows' keys, which the pass's recognition did not go by.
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
  EXPECT_FALSE(d.Intercepted);
  ASSERT_TRUE(d.Filter);
  EXPECT_EQ(d.Filter->Name, "Acme");
  EXPECT_EQ(d.Filter->Advice.EN, "");
  EXPECT_EQ(v.System, "Windows 10 (build 19045)");
  EXPECT_EQ(v.Read["unknown"], json({"filtering.state \"partly\": unknown value", "row \"printer\": unknown row",
                                     "filtering.product \"acme-filter\": not in this version's catalogue"}));
#ifndef _WIN32  // the QR code is read back with rsvg-convert and zbarimg through /bin/sh
  EXPECT_EQ(testing::ReadQR(d.QRSvg), d.ReportURL);  // short enough: the QR holds the link itself
#endif
  r.Filtering.Evidence.push_back("issuer: Acme Inspector (storage.kelva.example)");
  const Done withIssuer = MakeReadView(cfg, readBack(zozure::ReportURL(r))).View;
  EXPECT_TRUE(withIssuer.Intercepted);
  EXPECT_EQ(withIssuer.Issuer, "Acme Inspector");
}

// A row of a pass: its group from the catalogue, a duration so that the whole link keeps it.
zozure::Result passRow(const zozure::Config& cfg, const std::string& id, const char* status, const char* key,
                       zozure::Values values, const char* failure = "") {
  zozure::Result r;
  r.ID = id;
  r.Group = zozure::RowGroup(cfg, id);
  r.Status = status;
  r.Key = key;
  r.Values = std::move(values);
  r.Ms = 40 + static_cast<int64_t>(id.size());
  r.Failure = failure;
  return r;
}

// The observation of a host whose HTTPS answer came behind a chain of the given issuer.
zozure::HostObservation seenBehind(const std::string& id, const std::string& host, const std::string& leafIssuer,
                                   std::vector<std::string> issuerText, bool trusted) {
  zozure::HostObservation o;
  o.ID = id;
  o.Host = host;
  o.Addrs = {"198.18.0.60"};
  o.Chain = {host, leafIssuer};
  o.IssuerText = std::move(issuerText);
  o.LeafIssuer = leafIssuer;
  o.CertTrusted = trusted;
  o.HTTPS = zozure::HTTPAnswer{200, {}, "", "", "198.18.0.60"};
  return o;
}

// A pass whose diagnosis is the live one: its rows in order, the recognition of its observations
// and the summary of its rows, as the runner makes them.
zozure::Outcome livePass(const zozure::Config& cfg, std::map<std::string, zozure::Result> changed,
                         const std::vector<zozure::HostObservation>& observations) {
  zozure::Outcome o;
  o.At = std::chrono::system_clock::time_point(std::chrono::seconds(1798000000));
  o.IP = "203.0.113.9";
  // Every other row as a healthy pass has it.
  const std::map<std::string, std::pair<const char*, const char*>> healthy = {
      {"websocket", {"ok", "socketOk"}},      {"range", {"ok", "rangeOk"}},
      {"wasm", {"ok", "wasmOk"}},             {"download", {"ok", "downloadSpeed"}},
      {"webgl", {"unsupported", "notOnExe"}}, {"storageApi", {"unsupported", "notOnExe"}},
      {"clock", {"ok", "clockOk"}},           {"proxy", {"ok", "proxyNone"}},
  };
  for (const std::string& id : zozure::rowOrder(cfg)) {
    if (auto it = changed.find(id); it != changed.end()) {
      o.Results.push_back(it->second);
    } else if (auto h = healthy.find(id); h != healthy.end()) {
      o.Results.push_back(passRow(cfg, id, h->second.first, h->second.second, {}));
    } else {
      std::string host = id == "app" ? zozure::hostOfURL(cfg.App.Origin).value_or("") : "";
      for (const zozure::HostDef& def : cfg.Hosts)
        if (def.ID == id) host = def.Host();
      o.Results.push_back(passRow(cfg, id, "ok", "reached", {{"host", host}}));
    }
  }
  o.Control = true;
  o.Recognition = zozure::Recognise(cfg, observations);
  o.Filtering = zozure::Classify(o.Results, o.Control);
  o.Names = zozure::ServiceNames(cfg);
  return o;
}

// What the page draws of a finished view, without what a link never holds (the chain, the proxy's
// mode, the links themselves and the send) and the rows' failure kinds, which the page does not show.
json drawn(const Done& d) {
  json j = DoneJSON(d);
  for (const char* key : {"chain", "proxy", "reportUrl", "qrSvg", "qrUrl", "cloudUp", "since"}) j.erase(key);
  for (json& row : j["results"]) row.erase("failure");
  return j;
}

// The evidence as the filter card shows it: an issuer once, without the host it was seen on.
json shownEvidence(const json& evidence) {
  json out = json::array();
  for (json e : evidence.is_null() ? json::array() : evidence) {
    if (e["kind"] == "issuer") e["host"] = "";
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

// The page of a pass is the same drawn live and from its whole support link; from its link cut to
// fit it loses at most durations, rows that passed and values, and never says anything the live
// page does not: the same headline, filter card (its evidence included) and inspection, the same
// names to allow, each row it keeps reads the same sentence, and a row blocked by its address
// keeps the address that the rules list.
TEST(ReadView, APassReadsTheSameFromItsOwnLink) {
  const zozure::Config cfg = builtIn();
  auto hostOf = [&](const std::string& id) {
    for (const zozure::HostDef& h : cfg.Hosts)
      if (h.ID == id) return h.Host();
    return std::string();
  };
  const std::vector<std::string> le = {"C=US, O=Let's Encrypt, CN=R11",
                                       "C=US, O=Internet Security Research Group, CN=ISRG Root X1"};
  std::map<std::string, zozure::Result> dnsFilter;
  std::vector<zozure::HostObservation> dnsFilterSeen;
  for (const zozure::HostDef& h : cfg.Hosts) {
    if (h.Group != "kelva") continue;
    zozure::Values v{{"host", h.Host()}, {"blockServer", std::string("198.18.0.60")}};
    dnsFilter[h.ID] = passRow(cfg, h.ID, "blocked", "blocked", v, "fast");
  }
  dnsFilter["board"] = passRow(cfg, "board", "intercepted", "certInvalid",
                               {{"host", hostOf("board")},
                                {"issuer", std::string("Let's Encrypt R11")},
                                {"reason", std::string("hostname mismatch")}});
  dnsFilterSeen.push_back(seenBehind("board", hostOf("board"), "Let's Encrypt R11", le, false));

  std::map<std::string, zozure::Result> unknownInspector;
  std::vector<zozure::HostObservation> unknownInspectorSeen;
  for (const char* id : {"cloud", "storage", "assets"}) {
    unknownInspector[id] =
        passRow(cfg, id, "ok", "reachedInspected",
                {{"host", hostOf(id)}, {"status", int64_t{200}}, {"issuer", std::string("Acme Inspector CA")}});
    unknownInspectorSeen.push_back(
        seenBehind(id, hostOf(id), "Acme Inspector CA", {"O=Acme, CN=Acme Inspector CA"}, true));
  }

  std::map<std::string, zozure::Result> fortinet;
  std::vector<zozure::HostObservation> fortinetSeen;
  for (const char* id : {"cloud", "auth", "live"}) {
    fortinet[id] = passRow(cfg, id, "intercepted", "certInvalid",
                           {{"host", hostOf(id)},
                            {"issuer", std::string("Fortinet Fortinet_CA_SSL")},
                            {"reason", std::string("unknown authority")}});
    fortinetSeen.push_back(
        seenBehind(id, hostOf(id), "Fortinet Fortinet_CA_SSL", {"C=US, O=Fortinet, CN=Fortinet_CA_SSL"}, false));
  }
  fortinet["websocket"] =
      passRow(cfg, "websocket", "intercepted", "certInvalid",
              {{"host", std::string("live.kelva.example")}, {"reason", std::string("unknown authority")}});

  std::map<std::string, zozure::Result> noDNS;
  for (const zozure::HostDef& h : cfg.Hosts)
    noDNS[h.ID] = passRow(cfg, h.ID, "dns", "dnsNotFound", {{"host", h.Host()}, {"dns", std::string("noAnswer")}});

  struct Case {
    const char* name;
    zozure::Outcome pass;
  };
  const Case cases[] = {
      {"the demo", DemoOutcome(cfg)},
      {"a DNS filter's block server with a public certificate for its own name",
       livePass(cfg, dnsFilter, dnsFilterSeen)},
      {"an inspecting proxy the catalogue does not know", livePass(cfg, unknownInspector, unknownInspectorSeen)},
      {"a known filter's inspection", livePass(cfg, fortinet, fortinetSeen)},
      {"no DNS server answers", livePass(cfg, noDNS, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished live = finish("1.0.0+test", "Windows 11 (build 22631)", c.pass);
    // The computer's name stays on the computer: no link carries it.
    json want = drawn(live.View);
    EXPECT_FALSE(want.value("computer", "").empty());
    want.erase("computer");
    EXPECT_EQ(drawn(MakeReadView(cfg, readBack(live.View.ReportURL)).View), want);

    auto shortLink = zozure::FitReportURL(live.Report);
    ASSERT_TRUE(shortLink);
    const json cut = drawn(MakeReadView(cfg, readBack(*shortLink)).View);
    for (const char* key : {"state", "control", "kinds", "cause", "portal", "filter", "intercepted", "issuer", "names"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(cut.contains(key) ? cut[key] : json(), want.contains(key) ? want[key] : json());
    }
    EXPECT_EQ(shownEvidence(cut["evidence"]), shownEvidence(want["evidence"]));
    EXPECT_FALSE(want["names"].empty());
    for (const json& row : cut["results"]) {
      SCOPED_TRACE(row["id"].get<std::string>());
      auto same = std::find_if(want["results"].begin(), want["results"].end(),
                               [&](const json& r) { return r["id"] == row["id"]; });
      ASSERT_NE(same, want["results"].end());
      EXPECT_EQ(row["status"], (*same)["status"]);
      EXPECT_EQ(row["key"], (*same)["key"]);
      const json values = row.value("values", json::object());
      const json liveValues = same->value("values", json::object());
      for (const auto& [k, v] : values.items()) EXPECT_EQ(v, liveValues.value(k, json())) << k;
      // The values that choose the row's sentence stay.
      for (const char* k : {"sni", "blockServer", "dns", "lookup", "auth", "proxyHost"})
        EXPECT_EQ(values.contains(k), liveValues.contains(k)) << k;
      // A host's row names its host, given back from the catalogue when the cut left it out.
      const std::string id = row["id"].get<std::string>();
      if (id == "app" || !hostOf(id).empty()) {
        EXPECT_EQ(values.value("host", json()), liveValues["host"]);
      }
      if (liveValues.value("sni", "") == "ip") {
        EXPECT_EQ(values.value("addr", json()), liveValues["addr"]);
      }
    }
  }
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
  auto s = testing::Serve(cfg, [&](ServerOptions& srv) { srv.Read = view; });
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
