#include "zozure/report/ticket.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/ca.h"
#include "testing/fake_cloud.h"

namespace zozure {
namespace {

using testing::CloudReply;
using testing::FakeCloud;
using testing::LeadingZeroBits;
using testing::TestCA;

// The reference search, which the proof a ticket carries must agree with: the whole text hashed by
// OpenSSL's digest interface for each counter.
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
