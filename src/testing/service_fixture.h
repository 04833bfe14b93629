// What loopback tests of the checks share: a trusted test authority, the stand-in of the service
// signed by it, a fake resolver that gives every catalogue name a public-looking address (from
// 233.252.0.0/24, multicast: unreachable by TCP, so nothing is ever sent to it), and the setup of
// the checks (or a Runner) on that catalogue going direct. Tests that give a name other addresses
// keep to such ranges, or to ones that end the check before any connection is made.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/ca.h"
#include "testing/fake_resolver.h"
#include "testing/service.h"
#include "zozure/checks/runner.h"

namespace zozure::testing {

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();

  // What the checks of a pass on cfg are given (the stand-in's catalogue unless changed).
  CheckSetup setup();
  // The runner of a pass with that setup.
  Runner runner();
  // A stand-in signed by an authority that the computer does not trust.
  Service& untrusted();
  // The host definition of id in cfg.
  HostDef& host(const std::string& id);

  TestCA ca;
  Service svc{ca};
  FakeResolver dns;
  Config cfg;

 private:
  std::unique_ptr<TestCA> otherCA_;
  std::unique_ptr<Service> other_;
};

// A text value of a row's values, or "" when absent.
std::string TextValue(const Values& v, const std::string& key);

}  // namespace zozure::testing
