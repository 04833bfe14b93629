#include <algorithm>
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

// A context that has already ended gives its own error at once, without a lookup.
TEST(SystemResolver, EndedContext) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  auto cancelled = SystemResolver().Resolve(ended, "localhost");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Has(ErrCode::Cancelled));

  Context past = Context::Background().WithTimeout(0ms);
  auto late = SystemResolver().Resolve(past, "localhost");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Has(ErrCode::Deadline));
}

}  // namespace
}  // namespace zozure
