#include "zozure/checks/rows.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

using Ids = std::vector<std::string>;

HostDef host(std::string id, std::string group) {
  HostDef h;
  h.ID = std::move(id);
  h.Group = std::move(group);
  return h;
}

Config withHosts(std::vector<HostDef> hosts) {
  Config cfg;
  cfg.Hosts = std::move(hosts);
  return cfg;
}

// The final order: the fixed rows with the catalogue's hosts at their places.
TEST(Rows, Order) {
  struct Case {
    const char* name;
    std::vector<HostDef> hosts;
    Ids order;
  };
  const Case cases[] = {
      {"no hosts", {}, {"app", "websocket", "range", "wasm", "download", "webgl", "clock", "storageApi", "proxy"}},
      {"kelva hosts first, optional hosts last, in catalogue order",
       {host("stripe", "optional"), host("cloud", "kelva"), host("maps", "optional"), host("storage", "kelva")},
       {"app", "cloud", "storage", "websocket", "range", "wasm", "download", "webgl", "clock", "storageApi", "proxy",
        "stripe", "maps"}},
      {"a host of an unknown group is not listed",
       {host("cloud", "kelva"), host("odd", "partner")},
       {"app", "cloud", "websocket", "range", "wasm", "download", "webgl", "clock", "storageApi", "proxy"}},
      {"two hosts with one id are listed once",
       {host("cloud", "kelva"), host("cloud", "kelva")},
       {"app", "cloud", "websocket", "range", "wasm", "download", "webgl", "clock", "storageApi", "proxy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowOrder(withHosts(c.hosts)), c.order);
  }
}

// A row id's group: a fixed row's own, even where a host shares its id; otherwise the first host's
// with that id, whatever its group; empty for an id the pass never records.
TEST(Rows, Group) {
  const Config cfg = withHosts({host("cloud", "kelva"), host("odd", "partner"), host("cloud", "optional"),
                                host("clock", "optional"), host("stripe", "optional")});
  struct Case {
    const char* id;
    const char* group;
  } cases[] = {
      {"app", "kelva"},
      {"websocket", "kelva"},
      {"download", "transfer"},
      {"storageApi", "device"},
      {"clock", "device"},
      {"cloud", "kelva"},
      {"odd", "partner"},
      {"stripe", "optional"},
      {"Clock", ""},
      {"", ""},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(RowGroup(cfg, c.id), c.group);
  }
}

// The names a filter is asked to allow are the catalogue's: the app's, the service's hosts' in row
// order (not the optional ones), the live socket's, lower-cased and each once.
TEST(Rows, ServiceNames) {
  Config cfg = withHosts({host("cloud", "kelva"), host("stripe", "optional"), host("live", "kelva"), host("site", "kelva")});
  cfg.Hosts[0].URL = "https://Cloud.Kelva.example/_health";
  cfg.Hosts[1].URL = "https://js.stripe.com/v3/";
  cfg.Hosts[2].URL = "https://live.kelva.example/health";
  cfg.Hosts[3].URL = "https://kelva.example/";
  cfg.App.Origin = "https://app.kelva.example";
  cfg.Probes.Websocket.URL = "wss://live.kelva.example/sessions";
  EXPECT_EQ(ServiceNames(cfg), (Ids{"app.kelva.example", "cloud.kelva.example", "live.kelva.example", "kelva.example"}));
  EXPECT_EQ(RowHost(cfg, "websocket"), "live.kelva.example");
  EXPECT_EQ(RowHost(cfg, "download"), "app.kelva.example");
  EXPECT_EQ(RowHost(cfg, "stripe"), "js.stripe.com");
  EXPECT_EQ(RowHost(cfg, "clock"), "");
  EXPECT_EQ(RowHost(cfg, "nothing"), "");
  EXPECT_EQ(ServiceNames(Config{}), Ids{});
}

}  // namespace
}  // namespace zozure
