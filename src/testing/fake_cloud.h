// A fake of the service's cloud API on loopback, over real TLS with a leaf of a test authority for
// 127.0.0.1: the report upload and the ticket API with its proof of work. It checks a ticket's
// proof the way the real cloud does (the challenge it issued and signed, the salt, the counter and
// the leading zero bits of the hash) and answers as the test programs it.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/ca.h"

namespace httplib {
class SSLServer;
}

namespace zozure::testing {

// One request the fake received.
struct Received {
  std::string Method;
  std::string Path;
  std::map<std::string, std::string> Headers;  // names as sent
  std::string Body;
};

// A programmed answer.
struct CloudReply {
  int Status = 200;
  std::map<std::string, std::string> Headers;
  std::string Body;
  std::string ContentType = "application/json";
};

// What the fake found of one ticket's proof.
struct ProofCheck {
  bool OK = false;
  std::string Why;     // empty when OK
  uint64_t Counter = 0;
  std::string Raw;     // the decoded proof JSON text
};

class FakeCloud {
 public:
  // Starts serving on 127.0.0.1, port chosen by the system, with a leaf issued by ca.
  explicit FakeCloud(TestCA& ca);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "https://127.0.0.1:PORT".
  std::string Origin() const;
  // Stops serving; later connections are refused.
  void Stop();

  // Report upload, POST /api/network-reports: every later upload gets this answer (default 200).
  void SetReportReply(CloudReply r);
  std::vector<Received> Reports() const;
  // Each upload is held this long before it is answered (default none).
  void SetReportDelay(std::chrono::milliseconds d);
  // The most uploads that were being handled at the same moment.
  int MaxConcurrentReports() const;

  // Challenge, GET /api/human-proof/challenge. By default the fake issues a fresh signed challenge
  // with this difficulty (default 8) and a 32-byte salt; Extra keys are added to the object.
  void SetDifficulty(int d);
  // Replaces the challenge answer altogether (status and body as given).
  void SetChallengeReply(std::optional<CloudReply> r);
  int ChallengeRequests() const;

  // Ticket, POST /api/support-tickets. A ticket whose proof does not check is answered 400;
  // otherwise with this answer (default 201 {"data":{"publicId":"KZ-4711"}}).
  void SetTicketReply(CloudReply r);
  std::vector<Received> Tickets() const;
  std::vector<ProofCheck> Proofs() const;

  // The challenges the fake issued, as sent.
  std::vector<nlohmann::ordered_json> Issued() const;

 private:
  ProofCheck check(const std::string& proofText);
  nlohmann::ordered_json issue();

  std::unique_ptr<httplib::SSLServer> srv_;
  std::thread thread_;
  int port_ = 0;
  std::string secret_;

  mutable std::mutex mu_;  // guards everything below
  CloudReply reportReply_;
  std::optional<CloudReply> challengeReply_;
  CloudReply ticketReply_;
  int difficulty_ = 8;
  int challenges_ = 0;
  std::chrono::milliseconds reportDelay_{0};
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  std::vector<Received> reports_;
  std::vector<Received> tickets_;
  std::vector<ProofCheck> proofs_;
  std::vector<nlohmann::ordered_json> issued_;
};

// The number of leading zero bits of SHA-256(text), most significant bit of byte 0 first.
int LeadingZeroBits(const std::string& text);

// Standard Base64 with padding (the human proof's form); none when the text is not valid Base64.
std::optional<std::string> Base64Decode(const std::string& in);

}  // namespace zozure::testing
