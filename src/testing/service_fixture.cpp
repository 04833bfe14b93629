#include "testing/service_fixture.h"

#include "zozure/base/url.h"

namespace zozure::testing {

ServiceTest::ServiceTest() {
  TrustOnly(ca.RootFile());
  cfg = svc.Catalogue();
  // Addresses that only feed the DNS verdict (every fetch reaches loopback by the URL's own name):
  // public-looking, so that no DNS rule fires, and multicast (MCAST-TEST-NET), so that a TCP
  // connection to one (the SNI probe makes them) fails at once on this machine, and no packet
  // ever leaves it.
  int n = 10;
  for (const HostDef& h : cfg.Hosts) dns.Answer(h.Host(), {"233.252.0." + std::to_string(n++)});
}

CheckSetup ServiceTest::setup() {
  CheckSetup s;
  s.Cfg = &cfg;
  s.Proxy.Info = {"none", ""};
  s.Resolver = &dns;
  return s;
}

Runner ServiceTest::runner() { return Runner{setup(), {}}; }

Service& ServiceTest::untrusted() {
  if (!other_) {
    otherCA_ = std::make_unique<TestCA>(NameParts{{"Untrusted Test Authority"}, "Nobody Root"},
                                        NameParts{{"Untrusted Test Authority"}, "Nobody Issuing CA"});
    other_ = std::make_unique<Service>(*otherCA_);
  }
  return *other_;
}

HostDef& ServiceTest::host(const std::string& id) {
  for (HostDef& h : cfg.Hosts)
    if (h.ID == id) return h;
  ADD_FAILURE() << "no host " << id;
  static HostDef none;
  return none;
}

std::string TextValue(const Values& v, const std::string& key) {
  auto it = v.find(key);
  if (it == v.end() || !std::holds_alternative<std::string>(it->second)) return "";
  return std::get<std::string>(it->second);
}

}  // namespace zozure::testing
