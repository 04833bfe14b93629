#include "zozure/report/human_proof.h"

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "testing/fake_cloud.h"
#include "testing/wait.h"

namespace zozure {
namespace {

using testing::LeadingZeroBits;

// The reference search: the whole text hashed by OpenSSL's digest interface for each counter.
uint64_t referenceSolve(const std::string& salt, int difficulty) {
  for (uint64_t c = 0;; ++c)
    if (LeadingZeroBits(salt + ":" + std::to_string(c)) >= difficulty) return c;
}

// The solver finds the first qualifying counter, the same one the plain reference search finds,
// across the digit boundaries (9 to 10, 99 to 100, ...) and for salts too long for one block.
TEST(SolveHumanProof, FirstQualifyingCounter) {
  struct Case {
    std::string salt;
    int difficulty;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", 1},  {"0123456789abcdef0123456789abcdef", 4},
      {"0123456789abcdef0123456789abcdef", 8},  {"0123456789abcdef0123456789abcdef", 12},
      {"ffffffffffffffffffffffffffffffff", 14}, {"short", 10},
      {"", 6},                                  {std::string(44, 's'), 9},
      {std::string(45, 'l'), 9},                {std::string(100, 'L'), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.salt + " / " + std::to_string(c.difficulty));
    auto got = SolveHumanProof(Context::Background(), c.salt, c.difficulty);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, referenceSolve(c.salt, c.difficulty));
    EXPECT_GE(LeadingZeroBits(c.salt + ":" + std::to_string(*got)), c.difficulty);
  }
}

// At difficulty 1 the answer is 0 whenever "salt:0" already hashes to a leading 0 bit.
TEST(SolveHumanProof, ZeroWhenTheFirstHashQualifies) {
  int zeros = 0;
  for (int i = 0; i < 16; ++i) {
    std::string salt = fmt::format("{:032}", i);
    bool first = LeadingZeroBits(salt + ":0") >= 1;
    auto got = SolveHumanProof(Context::Background(), salt, 1);
    ASSERT_TRUE(got.has_value());
    SCOPED_TRACE(salt);
    EXPECT_EQ(*got == 0, first);
    zeros += first;
  }
  EXPECT_GT(zeros, 0);  // the table holds both kinds
  EXPECT_LT(zeros, 16);
}

// An ended context stops the search at the next check (counter 0 included).
TEST(SolveHumanProof, HonoursTheContext) {
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto got = SolveHumanProof(cancelled, "0123456789abcdef0123456789abcdef", 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Has(ErrCode::Cancelled));

  // This salt has no counter with 32 zero bits below several hundred million.
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(50));
  got = SolveHumanProof(ctx, "kelva-zozure-test-deadline-salt1", 32);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Has(ErrCode::Deadline));
}

// Split over workers, the search returns what one core returns: the smallest qualifying counter
// up to the limit, whatever chunk it falls in (the first, the last counter of a chunk, the first
// of the next), and "no solution" when none lies below the limit; for one-block and longer salts.
TEST(SearchHumanProof, AllCoresAgreeWithOneCore) {
  const std::string salt32 = "0123456789abcdef0123456789abcdef";
  const std::string longSalt(60, 'x');
  // Where the one-core answers lie, so that chunk sizes can be set around them.
  uint64_t at10 = referenceSolve(salt32, 10);
  uint64_t longAt9 = referenceSolve(longSalt, 9);
  ASSERT_GT(at10, 2u);
  ASSERT_GT(longAt9, 2u);
  struct Case {
    std::string what;
    std::string salt;
    int difficulty;
    uint64_t limit;
    uint64_t chunk;
  } cases[] = {
      {"in the first chunk", salt32, 1, 0xFFFFFFFF, 1 << 16},
      {"in the first chunk, small chunks", salt32, 2, 0xFFFFFFFF, 64},
      {"last counter of a chunk", salt32, 10, 0xFFFFFFFF, at10 + 1},
      {"first counter of a chunk", salt32, 10, 0xFFFFFFFF, at10},
      {"many chunks before it", salt32, 10, 0xFFFFFFFF, 7},
      {"the limit itself", salt32, 10, at10, 3},
      {"long salt at a chunk boundary", longSalt, 9, 0xFFFFFFFF, longAt9},
      {"long salt, small chunks", longSalt, 9, 0xFFFFFFFF, 5},
      {"none below the limit", salt32, 10, at10 - 1, 16},
      {"none below the limit, long salt", longSalt, 9, longAt9 - 1, 4},
      {"none at a high difficulty", salt32, 30, 200000, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto one = SearchHumanProof(Context::Background(), c.salt, c.difficulty, ProofSearch{c.limit, 1, c.chunk});
    for (unsigned workers : {2u, 4u, 8u, 0u}) {
      SCOPED_TRACE(workers);
      auto many = SearchHumanProof(Context::Background(), c.salt, c.difficulty, ProofSearch{c.limit, workers, c.chunk});
      ASSERT_EQ(many.has_value(), one.has_value());
      if (one.has_value()) {
        EXPECT_EQ(*many, *one);
      } else {
        EXPECT_EQ(many.error().Message(), "no solution");
        EXPECT_EQ(one.error().Message(), "no solution");
      }
    }
  }
  // The one-core search with a limit is the plain search cut there.
  auto cut = SearchHumanProof(Context::Background(), salt32, 10, ProofSearch{at10, 1, 1 << 16});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, at10);
}

// Cancelled while every worker searches, the search ends with the cancellation, and every
// worker with it (the call returns only once all are joined).
TEST(SearchHumanProof, CancelledOnEveryCore) {
  Context ctx = Context::Background().WithCancel();
  std::thread canceller([&ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto got = SearchHumanProof(ctx, "kelva-zozure-test-deadline-salt1", 32, ProofSearch{});
  auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Has(ErrCode::Cancelled));
  // Workers that went on would search all 2^32 counters first.
  EXPECT_LT(took, testing::HangLimit) << "the workers did not stop";
}

}  // namespace
}  // namespace zozure
