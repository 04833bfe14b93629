#include "zozure/diagnosis/lookups.h"

#include <limits>

#include <gtest/gtest.h>

namespace zozure {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The median decides, against the catalogue's limit; the slowest answer is only reported.
TEST(SummariseLookups, Table) {
  struct Case {
    const char* name;
    std::vector<int64_t> ms;
    int64_t slowMs;
    LookupTimes want;
  } cases[] = {
      {"no look-up answered", {}, 1000, {0, 0, 0, false}},
      {"a quick DNS", {3, 1, 2, 2, 5}, 1000, {5, 2, 5, false}},
      {"every answer 1.5 s late", {1503, 1501, 1510, 1502, 1504, 1500, 1507, 1505, 1509}, 1000, {9, 1504, 1510, true}},
      {"300 ms is not slow", {301, 305, 302, 330, 303}, 1000, {5, 303, 330, false}},
      {"one slow answer among quick ones", {2, 3, 4, 2500, 3}, 1000, {5, 3, 2500, false}},
      {"exactly the limit is not above it", {1000, 1000, 1000}, 1000, {3, 1000, 1000, false}},
      {"an even count takes the middle two", {900, 1200, 1100, 950}, 1000, {4, 1025, 1200, true}},
      {"no limit: never slow", {5000, 5000}, 0, {2, 5000, 5000, false}},
      // Whatever times it is given, the summary does not overflow.
      {"the two middle ones at the top of the range", {kMax, 0, kMax - 1, kMax}, kMax - 2, {4, kMax - 1, kMax, true}},
      {"the largest times", {kMax, kMax}, 1000, {2, kMax, kMax, true}},
      {"the smallest times", {kMin, kMin, kMin, kMin}, 1000, {4, kMin, kMin, false}},
      {"both ends of the range", {kMax, kMin}, 1000, {2, -1, kMax, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupTimes got = SummariseLookups(c.ms, c.slowMs);
    EXPECT_EQ(got.Count, c.want.Count);
    EXPECT_EQ(got.MedianMs, c.want.MedianMs);
    EXPECT_EQ(got.MaxMs, c.want.MaxMs);
    EXPECT_EQ(got.Slow, c.want.Slow);
  }
}

TEST(LookupTimesJSON, KeysInOrder) {
  EXPECT_EQ(LookupTimesJSON({9, 1504, 1510, true}).dump(), R"({"count":9,"medianMs":1504,"maxMs":1510,"slow":true})");
}

}  // namespace
}  // namespace zozure
