// Support tickets: the ticket API client. It asks the cloud for a challenge, solves its proof of
// work (human_proof.h) and sends the ticket with the report, for an address that ValidEmail takes
// (email.h, included for the callers that check the address first).
//
// TicketClient holds no mutable state and may be used from several tasks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zozure/base/context.h"
#include "zozure/net/cert.h"
#include "zozure/report/email.h"
#include "zozure/report/report.h"

namespace zozure {

// The fixed text every CreateTicket failure carries (alone, or followed by ": " and the cause).
inline constexpr std::string_view TicketNotCreated = "support ticket not created";

struct TicketClient {
  std::string APIURL;                // cloud API origin followed by "/api"
  int64_t TimeoutMs = 20000;         // each request's overall time limit
  std::optional<CertChain> Roots;    // trust anchors for the cloud; none: the system's roots
  // The proof of work's own time limit, counted from when the challenge has arrived, within ctx's
  // (none: ctx's alone). Tests set it to end the proof and nothing before it.
  std::optional<std::chrono::milliseconds> ProofLimit;

  // Creates a ticket with the report attached (without its trigger) and returns its public id.
  // Everything, challenge, proof of work and ticket, runs within 20 seconds of ctx. Every failure
  // is the error TicketNotCreated, alone or as "support ticket not created: <cause>".
  [[nodiscard]] Expected<std::string> CreateTicket(const Context& ctx, std::string_view email, std::string_view message,
                                                   std::string_view locale, const CompactReport& report) const;
  // The proof text for a fresh challenge: standard Base64 of {"challenge":{...},"counter":N,"v":1}.
  // Errors: the transport's, "challenge answered <status>", an unreadable challenge, "challenge this
  // client cannot solve", or the solver's.
  [[nodiscard]] Expected<std::string> humanProof(const Context& ctx) const;
};

// A client with the build's API base and a 20-second limit.
TicketClient NewTicketClient();

}  // namespace zozure
