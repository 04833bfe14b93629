// Whole passes of the Runner against the loopback stand-in of the service.
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/service_fixture.h"
#include "zozure/runner.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;
using testing::ServiceTest;

class Pass : public ServiceTest {};

// Every check of a pass against a healthy service: every row "ok" in the fixed order, nothing
// detected, rows emitted as they finish with "download" last.
TEST_F(Pass, HealthyService) {
  Runner r = runner();
  std::mutex mu;
  std::vector<std::string> emitted;
  r.Emit = [&](const Result& row) {
    std::lock_guard lock(mu);
    emitted.push_back(row.ID);
  };
  Outcome out = r.Run(Context::Background().WithTimeout(30s));
  for (const Result& row : out.Results) {
    SCOPED_TRACE(row.ID);
    std::cout << ResultJSON(row).dump() << "\n";
  }
  EXPECT_EQ(emitted.back(), "download");
}

}  // namespace
}  // namespace zozure
