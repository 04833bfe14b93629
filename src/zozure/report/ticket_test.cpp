#include "zozure/report/ticket.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "testing/ca.h"
#include "testing/fake_cloud.h"
#include "testing/wait.h"
#include "zozure/base/embedded.h"
#include "zozure/base/jsonout.h"

namespace zozure {
namespace embedded {
// The test's case tables (tests/cases/), built in by CMakeLists.txt.
const std::vector<File>& test_cases();
}  // namespace embedded

namespace {

using testing::CloudReply;
using testing::FakeCloud;
using testing::LeadingZeroBits;
using testing::TestCA;

// The reference search: the whole text hashed by OpenSSL's digest interface for each counter.
uint64_t referenceSolve(const std::string& salt, int difficulty) {
  for (uint64_t c = 0;; ++c)
    if (LeadingZeroBits(salt + ":" + std::to_string(c)) >= difficulty) return c;
}


std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

CompactReport sampleReport() {
  CompactReport r;
  r.At = "2026-12-21T09:00:00Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+test";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  r.Trigger = "auto";
  r.Results.push_back({"storage", "intercepted", "certInvalid", {{"issuer", std::string("Fortinet_CA_SSL")}}, 120});
  r.Filtering.State = "detected";
  return r;
}

// The cases of tests/cases/valid-email.json, which the page's own rule is tested against too:
// each text, and each text that is not UTF-8 (given as hex bytes); the page's cases of broken
// UTF-16 have no form in bytes and are the page's alone.
TEST(ValidEmail, Addresses) {
  std::string_view table;
  for (const auto& f : embedded::test_cases())
    if (f.name == "valid-email.json") table = f.bytes;
  auto doc = nlohmann::json::parse(table, nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc["cases"].is_array());
  size_t checked = 0;
  for (const auto& c : doc["cases"]) {
    std::string text;
    if (c.contains("text")) {
      text = c["text"].get<std::string>();
    } else if (c.contains("bytes")) {
      std::string hex = c["bytes"].get<std::string>();
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else {
      continue;
    }
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(ValidEmail(text), c.at("valid").get<bool>());
    ++checked;
  }
  EXPECT_GT(checked, 50u);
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

class TicketTest : public ::testing::Test {
 protected:
  TicketClient client() const {
    TicketClient c;
    c.APIURL = cloud_.Origin() + "/api";
    c.Roots = ca_.Roots();
    return c;
  }
  TestCA ca_;
  FakeCloud cloud_{ca_};
};

// A ticket end to end: challenge, proof of work that the cloud checks, ticket, public id.
TEST_F(TicketTest, CreatesTicket) {
  cloud_.SetDifficulty(12);
  CompactReport report = sampleReport();
  auto id = client().CreateTicket(Context::Background(), "\xC2\xA0 jane@school.example \n\xE3\x80\x80",
                                  "  the page is blocked  ", "fr", report);
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "KZ-4711");
  EXPECT_EQ(cloud_.ChallengeRequests(), 1);
  ASSERT_EQ(cloud_.Proofs().size(), 1u);
  EXPECT_TRUE(cloud_.Proofs()[0].OK) << cloud_.Proofs()[0].Why;

  auto t = cloud_.Tickets().at(0);
  EXPECT_EQ(t.Headers["Content-Type"], "application/json");
  EXPECT_EQ(t.Headers["Accept"], "application/json");
  auto j = nlohmann::ordered_json::parse(t.Body);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"category", "context", "email", "humanProof", "message"}));
  EXPECT_EQ(j["category"], "bug");
  EXPECT_EQ(keys(j["context"]), (std::vector<std::string>{"locale", "networkCheck", "source"}));
  EXPECT_EQ(j["context"]["locale"], "fr");
  EXPECT_EQ(j["context"]["source"], "network-check-exe");
  report.Trigger.clear();
  EXPECT_EQ(j["context"]["networkCheck"], ReportJSON(report));
  EXPECT_FALSE(j["context"]["networkCheck"].contains("trigger"));
  EXPECT_EQ(j["email"], "jane@school.example");
  EXPECT_EQ(j["message"], "  the page is blocked  ");
}

// The proof decodes to "challenge", "counter" and "v" in that order; the challenge comes back with
// its five keys in order, "expiresAt" and "signature" unchanged, and any other key dropped.
TEST_F(TicketTest, ProofFormat) {
  cloud_.SetDifficulty(6);
  auto proof = client().humanProof(Context::Background());
  ASSERT_TRUE(proof.has_value()) << proof.error().Message();
  auto raw = testing::Base64Decode(*proof);
  ASSERT_TRUE(raw.has_value());
  auto j = nlohmann::ordered_json::parse(*raw);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"challenge", "counter", "v"}));
  EXPECT_EQ(j["v"], 1);
  EXPECT_EQ(keys(j["challenge"]), (std::vector<std::string>{"v", "salt", "difficulty", "expiresAt", "signature"}));
  auto issued = cloud_.Issued().at(0);
  for (const char* k : {"v", "salt", "difficulty", "expiresAt", "signature"}) EXPECT_EQ(j["challenge"][k], issued[k]) << k;
  std::string salt = issued["salt"];
  uint64_t counter = j["counter"];
  EXPECT_EQ(counter, referenceSolve(salt, 6));
}

// Challenges this client does not take are refused before any hashing and before any ticket.
TEST_F(TicketTest, ChallengesItCannotSolve) {
  auto challenge = [](int v, size_t saltLen, int difficulty) {
    nlohmann::ordered_json c;
    c["v"] = v;
    c["salt"] = std::string(saltLen, 'a');
    c["difficulty"] = difficulty;
    c["expiresAt"] = 1798000000000;
    c["signature"] = "sig";
    return c.dump();
  };
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"version 2", challenge(2, 32, 8)},     {"salt of 31 bytes", challenge(1, 31, 8)},
      {"salt of 33 bytes", challenge(1, 33, 8)}, {"difficulty 0", challenge(1, 32, 0)},
      {"difficulty 33", challenge(1, 32, 33)},  {"no keys", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.SetChallengeReply(CloudReply{200, {}, c.body});
    auto id = client().CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Message(), "support ticket not created: challenge this client cannot solve");
  }
  EXPECT_TRUE(cloud_.Tickets().empty());
}

// Every failure carries the fixed text, with its cause behind ": ".
TEST_F(TicketTest, Failures) {
  struct Case {
    const char* name;
    std::optional<CloudReply> challenge;
    CloudReply ticket;
    std::string want;
  } cases[] = {
      {"challenge 429", CloudReply{429, {{"Retry-After", "60"}}, "slow down"}, {},
       "support ticket not created: challenge answered 429"},
      {"challenge not JSON", CloudReply{200, {}, "<html>"}, {}, ""},
      {"challenge of the wrong types", CloudReply{200, {}, R"({"v":"1","salt":1})"}, {}, ""},
      {"challenge beyond 4096 bytes",
       CloudReply{200, {}, R"({"v":1,"salt":"0123456789abcdef0123456789abcdef","difficulty":1,"expiresAt":1,"signature":")" +
                               std::string(5000, 's') + "\"}"},
       {}, ""},
      {"ticket 500", std::nullopt, CloudReply{500, {}, "{}"}, "support ticket not created: status 500"},
      {"ticket 302", std::nullopt, CloudReply{302, {{"Location", "/elsewhere"}}, ""},
       "support ticket not created: status 302"},
      {"ticket 200 with an empty id", std::nullopt, CloudReply{200, {}, R"({"data":{"publicId":""}})"},
       "support ticket not created: unreadable answer"},
      {"ticket 201 without data", std::nullopt, CloudReply{201, {}, R"({"publicId":"KZ-1"})"},
       "support ticket not created: unreadable answer"},
      {"ticket 201 not JSON", std::nullopt, CloudReply{201, {}, "created"},
       "support ticket not created: unreadable answer"},
      {"ticket answer beyond 65536 bytes", std::nullopt,
       CloudReply{201, {}, R"({"data":{"publicId":"KZ-1","pad":")" + std::string(70000, 'p') + "\"}}"},
       "support ticket not created: unreadable answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.SetDifficulty(4);
    cloud_.SetChallengeReply(c.challenge);
    cloud_.SetTicketReply(c.ticket);
    auto id = client().CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
    ASSERT_FALSE(id.has_value());
    if (!c.want.empty()) {
      EXPECT_EQ(id.error().Message(), c.want);
    } else {
      EXPECT_TRUE(id.error().Message().starts_with("support ticket not created: challenge unreadable"))
          << id.error().Message();
    }
  }
  // The 201 with a public id at the end of the table's neighbours succeeds.
  cloud_.SetChallengeReply(std::nullopt);
  cloud_.SetTicketReply(CloudReply{201, {}, R"({"data":{"publicId":"KZ-9"},"meta":{}})"});
  auto id = client().CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "KZ-9");
}

// An invalid address fails with the fixed text alone, without any request.
TEST_F(TicketTest, InvalidAddressSendsNothing) {
  for (const char* email : {"", "not an address", "Jane <a@b.c>"}) {
    SCOPED_TRACE(email);
    auto id = client().CreateTicket(Context::Background(), email, "help", "en", sampleReport());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Message(), "support ticket not created");
  }
  EXPECT_EQ(cloud_.ChallengeRequests(), 0);
}

// Transport failures and the deadline are wrapped the same way; the cause stays reachable.
TEST_F(TicketTest, TransportAndDeadline) {
  // A proof of work that cannot finish in time ends with the deadline's error. The deadline is
  // the proof's own, and already past when the challenge has arrived: it ends the proof, never
  // the request for the challenge, however slowly that is answered.
  nlohmann::ordered_json c;
  c["v"] = 1;
  c["salt"] = "kelva-zozure-test-deadline-salt1";
  c["difficulty"] = 32;
  c["expiresAt"] = 1;
  c["signature"] = "s";
  cloud_.SetChallengeReply(CloudReply{200, {}, c.dump()});
  TicketClient limited = client();
  limited.ProofLimit = std::chrono::milliseconds(0);
  auto id = limited.CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Message(), "support ticket not created: context deadline exceeded");
  EXPECT_TRUE(id.error().Has(ErrCode::Deadline));
  EXPECT_EQ(cloud_.ChallengeRequests(), 1);
  EXPECT_EQ(cloud_.Tickets().size(), 0u);

  // A server that the client does not trust.
  TestCA other;
  TicketClient untrusted = client();
  untrusted.Roots = other.Roots();
  id = untrusted.CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().Message().starts_with("support ticket not created: ")) << id.error().Message();
  EXPECT_EQ(cloud_.Tickets().size(), 0u);

  // The cloud gone: connection refused.
  cloud_.Stop();
  id = client().CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().Message().starts_with("support ticket not created: ")) << id.error().Message();
  EXPECT_TRUE(id.error().Has(ErrCode::Refused)) << id.error().Message();
}

// A trailing slash of the API base is dropped before the path; the build's client points at the
// cloud origin.
TEST_F(TicketTest, APIBase) {
  cloud_.SetDifficulty(2);
  TicketClient c = client();
  c.APIURL += "/";
  auto id = c.CreateTicket(Context::Background(), "a@b.c", "help", "en", sampleReport());
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  TicketClient built = NewTicketClient();
  EXPECT_EQ(built.APIURL, "https://cloud.kelva.example/api");
  EXPECT_EQ(built.TimeoutMs, 20000);
}

}  // namespace
}  // namespace zozure
