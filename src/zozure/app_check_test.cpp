/*
 * Checks ClockVerdict's status, key and seconds for clock offsets in milliseconds of either sign,
 * with the first clock setting at 30.
 */
#include "zozure/app_check.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// Whole seconds cut toward zero, without sign, against warnSeconds.
TEST(ClockVerdict, Table) {
  Config cfg;
  // The limit itself still passes: 30999 ms cuts to 30 and gives ok, while 31000 ms cuts to 31 and
  // gives timeout.
  cfg.Probes.Clock = {30, 120};
  struct Case {
    int64_t offset;
    std::string st, key;
    int64_t seconds;
  } cases[] = {
      {0, "ok", "clockOk", 0},          {999, "ok", "clockOk", 0},         {-999, "ok", "clockOk", 0},
      {30999, "ok", "clockOk", 30},     {-30999, "ok", "clockOk", 30},     {31000, "timeout", "clockOff", 31},
      {-31000, "timeout", "clockOff", 31}, {-200000, "timeout", "clockOff", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Verdict v = ClockVerdict(cfg, c.offset);
    EXPECT_EQ(v.Status, c.st);
    EXPECT_EQ(v.Key, c.key);
    EXPECT_EQ(v.Values, (Values{{"seconds", c.seconds}}));
    EXPECT_EQ(v.Failure, "");
  }
}

}  // namespace
}  // namespace zozure
