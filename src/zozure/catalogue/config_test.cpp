#include "zozure/catalogue/config.h"

#include <gtest/gtest.h>

#include "zozure/base/deployment.h"

namespace zozure {
namespace {

// The built-in document loads, and carries the deployment's values in the file's order.
TEST(Config, BuiltInCatalogue) {
  auto cfg = DefaultConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->Version, 1);
  EXPECT_EQ(cfg->App.Origin, "https://app.kelva.example");
  EXPECT_EQ(cfg->App.Path, "/api/network-check");
  EXPECT_EQ(cfg->App.Expect.Status, 200);
  EXPECT_EQ(cfg->App.Expect.JSONKeys, std::vector<std::string>{"now"});
  ASSERT_TRUE(cfg->App.Expect.Canary.has_value());
  EXPECT_EQ(cfg->App.Expect.Canary->Key, "canary");
  EXPECT_EQ(cfg->App.Expect.Canary->Value, "kz-canary-7f3d9a2c1b8e");
  EXPECT_EQ(cfg->App.Expect.Canary->Value.size(), 22u);
  EXPECT_EQ(cfg->AppURL(cfg->App.Path), "https://app.kelva.example/api/network-check");

  struct Want {
    const char* id;
    const char* group;
    const char* url;
    bool required;
    const char* cors;
    std::vector<std::string> keys;
  };
  const Want hosts[] = {
      {"cloud", "kelva", "https://cloud.kelva.example/_health", true, "true", {}},
      {"storage", "kelva", "https://storage.kelva.example/_status/maintenance.json", true, "true",
       {"v", "maintenances", "incidents"}},
      {"assets", "kelva", "https://assets.kelva.example/health", true, R"({"web": true, "file": false})", {}},
      {"auth", "kelva", "https://id.kelva.example/", true, "true", {}},
      {"board", "kelva", "https://board.kelva.example/", true, "false", {}},
      {"site", "kelva", "https://kelva.example/", true, "false", {}},
      {"support", "kelva", "https://support.kelva.example/", true, "false", {}},
      {"live", "kelva", "https://live.kelva.example/health", true, "false", {}},
      {"stripe", "optional", "https://js.stripe.com/v3/", false, "false", {}},
  };
  ASSERT_EQ(cfg->Hosts.size(), std::size(hosts));
  for (size_t i = 0; i < std::size(hosts); ++i) {
    SCOPED_TRACE(hosts[i].id);
    const HostDef& h = cfg->Hosts[i];
    EXPECT_EQ(h.ID, hosts[i].id);
    EXPECT_EQ(h.Group, hosts[i].group);
    EXPECT_EQ(h.URL, hosts[i].url);
    EXPECT_EQ(h.Required, hosts[i].required);
    EXPECT_EQ(h.Cors, hosts[i].cors);
    EXPECT_EQ(h.Expect.Status, 200);
    EXPECT_EQ(h.Expect.JSONKeys, hosts[i].keys);
    EXPECT_FALSE(h.Expect.Canary.has_value());
  }
  EXPECT_EQ(cfg->Hosts[5].Host(), "kelva.example");

  EXPECT_EQ(cfg->Control.URL, "https://connectivitycheck.gstatic.com/generate_204");
  EXPECT_EQ(cfg->Control.Mode, "opaque");

  const Probes& p = cfg->Probes;
  EXPECT_EQ(p.Range.Path, "/geo/world-base-imagery-v1.pmtiles");
  EXPECT_EQ(p.Range.First, 0);
  EXPECT_EQ(p.Range.Last, 1023);
  EXPECT_EQ(p.Range.ExpectStat, 206);
  EXPECT_EQ(p.Range.ExpectBytes, 1024);
  EXPECT_EQ(p.Wasm.Path, "/network-check/probe.wasm");
  EXPECT_EQ(p.Wasm.ContentType, "application/wasm");
  EXPECT_EQ(p.Download.Path, "/resources/environments/NebulaeBlue.exr");
  EXPECT_EQ(p.Download.MinMbps, 8.0);
  EXPECT_EQ(p.Websocket.URL, "wss://live.kelva.example/sessions");
  EXPECT_EQ(p.Websocket.CloseCodeFrom, 4400);
  EXPECT_EQ(p.Websocket.CloseCodeTo, 4409);
  EXPECT_EQ(p.Clock.WarnSeconds, 30);
  EXPECT_EQ(p.Clock.FailSeconds, 120);
  EXPECT_EQ(p.TimeoutsMs.Host, 10000);
  EXPECT_EQ(p.TimeoutsMs.Socket, 10000);
  EXPECT_EQ(p.TimeoutsMs.Download, 90000);
  EXPECT_EQ(p.TimeoutsMs.ProxyLookup, 10000);
  EXPECT_EQ(p.FastFailureMs, 50);
  EXPECT_EQ(p.DNSSlowMs, 1000);
}

TEST(Config, BuiltInFilters) {
  auto cfg = DefaultConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  using V = std::vector<std::string>;
  // The four lists share one type and are filled by position, so a text put in the wrong braces
  // still compiles and shows up only as a failed comparison below.
  struct Want {
    const char* id;
    const char* name;
    V issuer, blockPage, headers, sinkholes;
    bool plain;
  };
  const Want filters[] = {
      {"amon", "Amon / EOLE (e2guardian)", {}, {"e2guardian", "Accès interdit", "Access Denied"}, {}, {}, true},
      {"fortinet", "Fortinet FortiGate", {"Fortinet", "FortiGate", "Fortinet_CA_SSL"}, {"FortiGuard", "fgtauth"}, {}, {},
       false},
      {"stormshield", "Stormshield (Netasq)", {"Stormshield", "NETASQ"}, {}, {}, {}, false},
      {"sophos", "Sophos", {"Sophos"}, {}, {}, {}, false},
      {"olfeo", "Olfeo", {"Olfeo"}, {}, {}, {}, false},
      {"umbrella",
       "Cisco Umbrella",
       {"Umbrella"},
       {},
       {},
       {"146.112.61.104", "146.112.61.105", "146.112.61.106", "146.112.61.107", "146.112.61.108", "146.112.61.109",
        "146.112.61.110"},
       false},
      {"squid", "Squid (proxy)", {"Squid"}, {"ERR_ACCESS_DENIED"}, {"x-squid-error", "via"}, {}, false},
      {"netsweeper", "Netsweeper", {}, {"/webadmin/deny"}, {}, {}, false},
      {"generic", "Other inspecting proxy", {"Palo Alto", "Zscaler", "Fireware", "WatchGuard", "pfSense", "OPNsense"}, {},
       {}, {}, false},
  };
  ASSERT_EQ(cfg->Filters.size(), std::size(filters));
  std::string domain(deployment::ServiceDomain);
  for (size_t i = 0; i < std::size(filters); ++i) {
    SCOPED_TRACE(filters[i].id);
    const FilterDef& f = cfg->Filters[i];
    EXPECT_EQ(f.ID, filters[i].id);
    EXPECT_EQ(f.Name, filters[i].name);
    EXPECT_EQ(f.Signals.Issuer, filters[i].issuer);
    EXPECT_EQ(f.Signals.BlockPage, filters[i].blockPage);
    EXPECT_EQ(f.Signals.Headers, filters[i].headers);
    EXPECT_EQ(f.Signals.DNSSinkholes, filters[i].sinkholes);
    EXPECT_EQ(f.Signals.PlainHTTP, filters[i].plain);
    // Compares addresses, not contents: Filter must return a pointer into cfg->Filters, which is
    // why f is a reference. It also catches a repeated ID, since the later row would get the first
    // one's address.
    EXPECT_EQ(cfg->Filter(filters[i].id), &f);
    // The advice names every sub-domain, except Umbrella's, which allows the bare domain.
    for (const std::string* advice : {&f.Advice.FR, &f.Advice.EN}) {
      if (f.ID == "umbrella") {
        // The bare domain is also part of "*." + domain, so this check alone would accept the
        // wildcard form; the next one rules that out.
        EXPECT_NE(advice->find(domain), std::string::npos) << *advice;
        EXPECT_EQ(advice->find("*." + domain), std::string::npos) << *advice;
      } else {
        EXPECT_NE(advice->find("*." + domain), std::string::npos) << *advice;
      }
    }
    EXPECT_NE(f.Advice.FR, f.Advice.EN);
    // The French advice is worded like the page's texts: an infinitive, never "vous" or "tu".
    for (const char* word : {"vous", "votre", "vos ", "tu ", "ton ", "ta ", "tes "})
      EXPECT_EQ((" " + f.Advice.FR).find(std::string(" ") + word), std::string::npos) << f.Advice.FR;
    // The search above puts a space before both the advice and the word, so it finds a word that
    // opens the text but not the tail of a longer one. These verbs are searched as they stand; an
    // infinitive such as "Ajouter" does not contain "Ajoutez".
    for (const char* imperative : {"Ajoutez", "Autorisez", "Excluez", "Demandez"})
      EXPECT_EQ(f.Advice.FR.find(imperative), std::string::npos) << f.Advice.FR;
  }
}

// Covers an unsupported version, text that is not JSON, and values of the wrong kind. For the
// last, the message gives the path to the value with indexes from 0: in ["a", 1] the bad element
// is issuer[1]. A wrong kind at the top level is reported as "document".
TEST(Config, Errors) {
  struct Case {
    const char* doc;
    const char* message;  // exact, or a prefix when prefixOnly
    bool prefixOnly;
  };
  const Case cases[] = {
      {R"({"version": 2})", "network-checks.json version 2 is not supported (expected 1)", false},
      {R"({"app": {"origin": "https://a.example"}})", "network-checks.json version 0 is not supported (expected 1)",
       false},
      {"{}", "network-checks.json version 0 is not supported (expected 1)", false},
      {"not json", "network-checks.json: ", true},
      {"", "network-checks.json: ", true},
      {R"({"version": 1, "probes": {"timeoutsMs": {"host": "10s"}}})",
       "network-checks.json: probes.timeoutsMs.host: expected an integer, found string", false},
      {R"({"version": "1"})", "network-checks.json: version: expected an integer, found string", false},
      {R"({"version": 1.5})", "network-checks.json: version: expected an integer, found number", false},
      {R"({"version": 1, "hosts": [{"id": 7}]})", "network-checks.json: hosts[0].id: expected a string, found integer",
       false},
      {R"({"version": 1, "hosts": {}})", "network-checks.json: hosts: expected an array, found object", false},
      {R"({"version": 1, "filters": [{"signals": {"issuer": ["a", 1]}}]})",
       "network-checks.json: filters[0].signals.issuer[1]: expected a string, found integer", false},
      {R"([1])", "network-checks.json: document: expected an object, found array", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto cfg = LoadConfig(c.doc);
    ASSERT_FALSE(cfg.has_value());
    const std::string& msg = cfg.error().Message();
    // For text that is not JSON, the part after the prefix is the parser's own wording, so only
    // the prefix is fixed here.
    if (c.prefixOnly) {
      // rfind with position 0 can match only at the start, so this is a starts-with test; the size
      // check then demands that some parser text follows.
      EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
      EXPECT_GT(msg.size(), std::string(c.message).size()) << msg;
    } else {
      EXPECT_EQ(msg, c.message);
    }
  }
}

// The reader's own error stays reachable as the cause of the wrapped error.
TEST(Config, ReaderErrorIsTheCause) {
  // The object breaks off after the colon, so parsing itself fails before any value can have a
  // wrong kind.
  auto cfg = LoadConfig("{\"version\": ");
  ASSERT_FALSE(cfg.has_value());
  const Error* cause = cfg.error().Cause();
  ASSERT_NE(cause, nullptr);
  // The wrapper adds only the document's name and keeps the whole message of its cause.
  EXPECT_EQ(cfg.error().Message(), "network-checks.json: " + cause->Message());
  EXPECT_NE(cause->Message().find("parse error"), std::string::npos) << cause->Message();
}

// Unknown keys anywhere are ignored; missing keys leave fields empty; null reads as missing.
TEST(Config, UnknownAndMissingKeys) {
  auto cfg = LoadConfig(R"({"version": 1, "extra": {"deep": [1, 2]},
    "app": {"origin": "https://a.example", "proxyHeaders": ["via"], "expect": {"unknown": true}},
    "hosts": [{"id": "x", "envOrigin": "x", "group": null, "cors": {"b" :  [1, "]"], "a": "}"}}, {"id": "y"}],
    "probes": {"clock": {"warnSeconds": 5, "other": "z"}}})");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->App.Origin, "https://a.example");
  EXPECT_FALSE(cfg->App.Expect.Canary.has_value());
  ASSERT_EQ(cfg->Hosts.size(), 2u);
  // A null leaves the field empty, whereas a value of another kind, such as the number 7 for an id
  // in the Errors test, is refused.
  EXPECT_EQ(cfg->Hosts[0].Group, "");
  // The text must come back byte for byte, double space included. The brackets inside the strings
  // matter: a scan that counted them as structure would stop before the real end.
  EXPECT_EQ(cfg->Hosts[0].Cors, R"({"b" :  [1, "]"], "a": "}"})");
  // A missing "cors" gives empty text, which stays distinct from an explicit "false".
  EXPECT_EQ(cfg->Hosts[1].Cors, "");
  EXPECT_EQ(cfg->Probes.Clock.WarnSeconds, 5);
  // No default replaces a missing timeout; it stays 0.
  EXPECT_EQ(cfg->Probes.TimeoutsMs.Host, 0);
  EXPECT_TRUE(cfg->Filters.empty());
}

TEST(Config, HostName) {
  struct Case {
    const char* url;
    const char* host;
  };
  // In the IPv6 rows only the brackets separate the address's colons from the port's:
  // "[2001:db8::1]:8443" must give "2001:db8::1". Text that does not parse gives an empty host,
  // not an error.
  const Case cases[] = {
      {"https://cloud.kelva.example/_health", "cloud.kelva.example"},
      {"https://cloud.kelva.example:8443/x", "cloud.kelva.example"},
      {"https://[2001:db8::1]:8443/path", "2001:db8::1"},
      {"https://[::1]/", "::1"},
      {"https://127.0.0.1:1/", "127.0.0.1"},
      {"not a url", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HostDef h;
    h.URL = c.url;
    EXPECT_EQ(h.Host(), c.host);
  }
}

TEST(Config, AppURLAndFilter) {
  Config cfg;
  cfg.App.Origin = "https://app.example";
  EXPECT_EQ(cfg.AppURL("/x?y=1"), "https://app.example/x?y=1");
  // The parts are joined as they are, so a path without its leading slash runs into the host name.
  EXPECT_EQ(cfg.AppURL("x"), "https://app.examplex");
  EXPECT_EQ(cfg.AppURL(""), "https://app.example");
  // Two filters share the ID "a" to show that the earlier one wins: the look-up gives "A", not
  // "A2".
  cfg.Filters = {FilterDef{"a", "A", {}, {}}, FilterDef{"b", "B", {}, {}}, FilterDef{"a", "A2", {}, {}}};
  ASSERT_NE(cfg.Filter("a"), nullptr);
  EXPECT_EQ(cfg.Filter("a")->Name, "A");
  EXPECT_EQ(cfg.Filter("b")->Name, "B");
  // IDs are compared with case, and the empty id below is no wildcard.
  EXPECT_EQ(cfg.Filter("A"), nullptr);
  EXPECT_EQ(cfg.Filter("zzz"), nullptr);
  EXPECT_EQ(cfg.Filter(""), nullptr);
}

}  // namespace
}  // namespace zozure
