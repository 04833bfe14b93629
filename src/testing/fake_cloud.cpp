#include "testing/fake_cloud.h"

#include "testing/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "zozure/base/base64.h"

namespace zozure::testing {
namespace {

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string sha256(const std::string& text) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), 32);
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return hex(b.data(), b.size());
}

Received received(const httplib::Request& req) {
  Received r{req.method, req.path, {}, req.body};
  for (const auto& [k, v] : req.headers) r.Headers[k] = v;
  return r;
}

void reply(httplib::Response& res, const CloudReply& r) {
  res.status = r.Status;
  for (const auto& [k, v] : r.Headers) res.set_header(k, v);
  res.set_content(r.Body, r.ContentType.c_str());
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::string> Base64Decode(const std::string& in) {
  auto out = DecodeBase64(in);
  if (in.empty() || !out) return std::nullopt;
  return *out;
}

int LeadingZeroBits(const std::string& text) {
  std::string md = sha256(text);
  int bits = 0;
  for (unsigned char c : md) {
    if (c == 0) {
      bits += 8;
      continue;
    }
    // Counts down to the first set bit of the first nonzero byte and stops there: a digest
    // starting 00 1f gives 8 + 3 = 11.
    for (int b = 7; b >= 0 && (c & (1 << b)) == 0; --b) ++bits;
    break;
  }
  return bits;
}

FakeCloud::FakeCloud(TestCA& ca) : secret_(randomHex(16)) {
  Leaf leaf = ca.Issue({"127.0.0.1"});
  srv_ = std::make_unique<httplib::SSLServer>(leaf.ChainFile.c_str(), leaf.KeyFile.c_str());
  if (!srv_->is_valid()) ADD_FAILURE() << "fake cloud: TLS server not valid";
  ticketReply_ = CloudReply{201, {}, R"({"data":{"publicId":"KZ-4711"}})"};

  srv_->Post("/api/network-reports", [this](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu_);
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
      delay = reportDelay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mu_);
    --inFlight_;
    reports_.push_back(received(req));
    reply(res, reportReply_);
  });
  srv_->Get("/api/human-proof/challenge", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    ++challenges_;
    if (challengeReply_) {
      reply(res, *challengeReply_);
      return;
    }
    reply(res, CloudReply{200, {}, issue().dump()});
  });
  srv_->Post("/api/support-tickets", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    tickets_.push_back(received(req));
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string proof;
    if (body.is_object() && body.contains("humanProof") && body["humanProof"].is_string())
      proof = body["humanProof"].get<std::string>();
    ProofCheck pc = check(proof);
    proofs_.push_back(pc);
    if (!pc.OK) {
      reply(res, CloudReply{400, {}, nlohmann::json{{"error", pc.Why}}.dump()});
      return;
    }
    reply(res, ticketReply_);
  });

  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) ADD_FAILURE() << "fake cloud: bind failed";
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  // Stop ends the serving only once it runs.
  if (!WaitUntil([&] { return srv_->is_running(); })) ADD_FAILURE() << "fake cloud: the server did not start serving";
}

FakeCloud::~FakeCloud() { Stop(); }

void FakeCloud::Stop() {
  if (srv_) srv_->stop();
  // After a first Stop() the thread is no longer joinable, so the destructor's call skips the
  // join.
  if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void FakeCloud::SetReportReply(CloudReply r) {
  std::lock_guard lock(mu_);
  reportReply_ = std::move(r);
}
std::vector<Received> FakeCloud::Reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}
void FakeCloud::SetReportDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  reportDelay_ = d;
}
int FakeCloud::MaxConcurrentReports() const {
  std::lock_guard lock(mu_);
  return maxInFlight_;
}
void FakeCloud::SetDifficulty(int d) {
  std::lock_guard lock(mu_);
  difficulty_ = d;
}
void FakeCloud::SetChallengeReply(std::optional<CloudReply> r) {
  std::lock_guard lock(mu_);
  challengeReply_ = std::move(r);
}
int FakeCloud::ChallengeRequests() const {
  std::lock_guard lock(mu_);
  return challenges_;
}
void FakeCloud::SetTicketReply(CloudReply r) {
  std::lock_guard lock(mu_);
  ticketReply_ = std::move(r);
}
std::vector<Received> FakeCloud::Tickets() const {
  std::lock_guard lock(mu_);
  return tickets_;
}
std::vector<ProofCheck> FakeCloud::Proofs() const {
  std::lock_guard lock(mu_);
  return proofs_;
}
std::vector<nlohmann::ordered_json> FakeCloud::Issued() const {
  std::lock_guard lock(mu_);
  return issued_;
}

// A challenge signed with the fake's secret over salt, difficulty and expiry; an extra key that a
// client must drop when it writes the challenge back.
nlohmann::ordered_json FakeCloud::issue() {
  std::string salt = randomHex(16);  // 32 characters
  int64_t expires = nowMs() + 120000;
  // check() builds this same text, so fields, order and separators must change in both places
  // together.
  std::string sig = hex(reinterpret_cast<const unsigned char*>(
                            sha256(secret_ + "|" + salt + "|" + std::to_string(difficulty_) + "|" +
                                   std::to_string(expires))
                                .data()),
                        32);
  nlohmann::ordered_json ch;
  ch["v"] = 1;
  ch["salt"] = salt;
  ch["difficulty"] = difficulty_;
  ch["expiresAt"] = expires;
  ch["signature"] = sig;
  ch["issuer"] = "fake-cloud";
  issued_.push_back(ch);
  return ch;
}

// The tests go from the outside in, as later ones rely on earlier ones: types are known before
// get() is called, and the signature is matched before the difficulty is believed. The first
// failure sets Why and ends the check.
ProofCheck FakeCloud::check(const std::string& proofText) {
  ProofCheck pc;
  auto fail = [&pc](std::string why) {
    pc.OK = false;
    pc.Why = std::move(why);
    return pc;
  };
  auto raw = Base64Decode(proofText);
  if (!raw) return fail("proof is not base64");
  pc.Raw = *raw;
  auto proof = nlohmann::json::parse(*raw, nullptr, false);
  if (!proof.is_object()) return fail("proof is not a json object");
  if (!proof.contains("v") || proof["v"] != 1) return fail("proof version");
  // A negative, fractional or quoted counter is refused, as get<uint64_t>() below needs an
  // unsigned number.
  if (!proof.contains("counter") || !proof["counter"].is_number_unsigned()) return fail("counter");
  if (!proof.contains("challenge") || !proof["challenge"].is_object()) return fail("challenge missing");
  const auto& ch = proof["challenge"];
  for (const char* k : {"v", "salt", "difficulty", "expiresAt", "signature"})
    if (!ch.contains(k)) return fail(std::string("challenge lacks ") + k);
  if (!ch["salt"].is_string() || !ch["signature"].is_string() || !ch["difficulty"].is_number_integer() ||
      !ch["expiresAt"].is_number_integer())
    return fail("challenge types");
  std::string salt = ch["salt"].get<std::string>();
  // The challenge's own difficulty counts, so SetDifficulty() does not affect challenges already
  // issued.
  int difficulty = ch["difficulty"].get<int>();
  int64_t expires = ch["expiresAt"].get<int64_t>();
  std::string want = hex(reinterpret_cast<const unsigned char*>(
                             sha256(secret_ + "|" + salt + "|" + std::to_string(difficulty) + "|" +
                                    std::to_string(expires))
                                 .data()),
                         32);
  if (ch["signature"].get<std::string>() != want) return fail("bad signature");
  if (expires < nowMs()) return fail("challenge expired");
  pc.Counter = proof["counter"].get<uint64_t>();
  // The hash covers the salt, a colon and the counter in decimal; with difficulty 8 its first byte
  // must be 0.
  if (LeadingZeroBits(salt + ":" + std::to_string(pc.Counter)) < difficulty) return fail("not enough zero bits");
  pc.OK = true;
  return pc;
}

}  // namespace zozure::testing
