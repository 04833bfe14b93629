#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"
#include "zozure/base/helper_pool.h"
#include "zozure/net/resolver.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;

std::vector<IPAddr> ips(const std::vector<std::string>& texts) {
  std::vector<IPAddr> out;
  for (const std::string& t : texts) out.push_back(*parseIP(t));
  return out;
}

// The system resolver answers loopback names from the hosts file.
TEST(SystemResolver, ResolvesLocalhost) {
  auto got = SystemResolver().Resolve(Context::Background().WithTimeout(testing::HangLimit), "localhost");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::vector<std::string> texts = IPTexts(*got);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end());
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

namespace zozure {
namespace {

using namespace std::chrono_literals;

// A lookup the test holds until it lets it go.
struct HeldLookup {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, released = false, finished = false;
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  bool waitStarted() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, testing::HangLimit, [&] { return started; });
  }
  bool isFinished() {
    std::lock_guard lock(mu);
    return finished;
  }
  // The lookup: runs until released, then answers.
  static auto Func(std::shared_ptr<HeldLookup> held) {
    return [held](const std::string&) -> Expected<std::vector<IPAddr>> {
      std::unique_lock lock(held->mu);
      held->started = true;
      held->cv.notify_all();
      held->cv.wait(lock, [&] { return held->released; });
      held->finished = true;
      return ips({"192.0.2.1"});
    };
  }
};

// A lookup that outlives its deadline is abandoned: the caller gets the deadline while the lookup
// still runs, and the helper later finishes writing into state of its own (nothing freed under it).
TEST(ResolveOnHelper, AbandonedAtTheDeadline) {
  auto held = std::make_shared<HeldLookup>();
  auto got = ResolveOnHelper(Context::Background().WithTimeout(100ms), "slow.example", HeldLookup::Func(held));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Has(ErrCode::Deadline));
  EXPECT_EQ(got.error().Message(), "lookup slow.example: context deadline exceeded");
  EXPECT_FALSE(held->isFinished());
  // The helper ends on its own after the caller has gone.
  held->release();
  EXPECT_TRUE(testing::WaitUntil([&] { return held->isFinished(); })) << "the abandoned lookup did not end";
}

// A cancellation wakes the waiter while the lookup still runs; an answer is returned as it is.
TEST(ResolveOnHelper, CancelledAndAnswered) {
  Context ctx = Context::Background().WithCancel();
  auto held = std::make_shared<HeldLookup>();
  std::jthread canceller([ctx, held] {
    if (held->waitStarted()) ctx.Cancel();
  });
  auto cancelled = ResolveOnHelper(ctx, "hang.example", HeldLookup::Func(held));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Has(ErrCode::Cancelled));
  EXPECT_FALSE(held->isFinished());
  held->release();

  auto answered = ResolveOnHelper(Context::Background(), "quick.example",
                                  [](const std::string& n) -> Expected<std::vector<IPAddr>> {
                                    if (n != "quick.example") return Fail("wrong name");
                                    return ips({"2001:db8::1", "192.0.2.7"});
                                  });
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(IPTexts(*answered), (std::vector<std::string>{"2001:db8::1", "192.0.2.7"}));

  auto failed = ResolveOnHelper(Context::Background(), "none.example",
                                [](const std::string&) -> Expected<std::vector<IPAddr>> {
                                  return Fail("lookup none.example: no such host", ErrCode::Resolve);
                                });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Has(ErrCode::Resolve));
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

// A lookup that no DNS server answered (or that ran out of time) reads "noAnswer"; a DNS that
// answered that the name does not exist, "notFound".
TEST(DNSFailure, NoAnswerOrNotFound) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"no server answered", noDNSAnswer("a.example", "Temporary failure in name resolution"), "noAnswer"},
      {"the lookup's time limit", Wrap("lookup a.example", Error("context deadline exceeded", ErrCode::Deadline),
                                       ErrCode::Deadline),
       "noAnswer"},
      {"no such name", Error("lookup a.example: Name or service not known", ErrCode::Resolve), "notFound"},
      {"no addresses", Error("lookup a.example: no addresses", ErrCode::Resolve), "notFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DNSFailure(c.err), c.want);
  }
  // Still a name-resolution failure for the rules.
  EXPECT_TRUE(noDNSAnswer("a.example", "x").Has(ErrCode::Resolve));
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

using namespace std::chrono_literals;

// Many lookups that end at once, from many callers, half of them abandoned by a cancellation that
// races the answer: every caller gets the answer or its context's error, and nothing the helpers
// touch is freed under them. A helper thread detached after it had already ended corrupted the
// thread records of the Windows program on two cores; this is the shape of a pass whose every name
// fails at once, started and cancelled again and again.
TEST(ResolveOnHelper, ManyLookupsThatEndAtOnce) {
  constexpr int kCallers = 16;
  constexpr int kEach = 400;
  std::atomic<int> answered = 0, ended = 0, wrong = 0;
  auto instant = [](const std::string& name) -> Expected<std::vector<IPAddr>> {
    if (name.back() == '0') return Fail("lookup " + name + ": no such host", ErrCode::Resolve);
    return ips({"192.0.2." + std::string(1, name.back())});
  };
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int i = 0; i < kEach; ++i) {
          Context pass = Context::Background().WithCancel();
          std::string name = "h" + std::to_string(c) + "-" + std::to_string(i % 10);
          std::jthread canceller;
          if (i % 2 == 1) canceller = std::jthread([pass] { pass.Cancel(); });
          auto got = ResolveOnHelper(pass, name, instant);
          if (got.has_value()) {
            answered++;
            if (got->size() != 1 || IPText(got->front()) != "192.0.2." + std::string(1, name.back())) wrong++;
          } else if (got.error().Has(ErrCode::Cancelled) || got.error().Has(ErrCode::Resolve)) {
            ended++;
          } else {
            wrong++;
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load() + ended.load(), kCallers * kEach);
  EXPECT_GT(answered.load(), 0);
  // The helpers are the lookup pool's: a bounded number, whatever the number of lookups.
  EXPECT_LE(LookupPool().Threads(), 64u);
}

}  // namespace
}  // namespace zozure
