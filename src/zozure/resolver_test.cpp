#include <chrono>

#include <gtest/gtest.h>

#include "zozure/runner.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;

// The system resolver answers loopback names from the hosts file, in text form.
TEST(SystemResolver, ResolvesLocalhost) {
  auto got = SystemResolver().Resolve(Context::Background().WithTimeout(5s), "localhost");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_NE(std::find(got->begin(), got->end(), "127.0.0.1"), got->end());
}

// A context that has already ended gives its own error at once, and a name that cannot exist
// gives a resolution error.
TEST(SystemResolver, Failures) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  auto cancelled = SystemResolver().Resolve(ended, "localhost");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Has(ErrCode::Cancelled));

  auto missing = SystemResolver().Resolve(Context::Background().WithTimeout(5s), "no-such-name.invalid");
  ASSERT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace zozure
