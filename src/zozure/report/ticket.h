// Support tickets: the ticket API client with its proof of work (the human proof), and the e-mail
// check that the screen also uses before it calls the client.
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
#include "zozure/report/report.h"

namespace zozure {

// The fixed text every CreateTicket failure carries (alone, or followed by ": " and the cause).
inline constexpr std::string_view TicketNotCreated = "support ticket not created";

// True for one bare RFC 5322 address (dot-atom local part, dot-atom or bracketed domain),
// surrounding white space allowed, with a dot in the domain and no dot at the end.
bool ValidEmail(std::string_view text);

// The first counter from 0 whose SHA-256 of "salt:counter" (decimal) has at least `difficulty`
// leading zero bits. Looks at ctx every 4096 counters and returns its error once it has ended;
// fails with "no solution" when no counter up to 2^32-1 qualifies.
// The search runs on every core (SearchHumanProof with the default ProofSearch) and returns the
// counter the one-core search returns.
[[nodiscard]] Expected<uint64_t> SolveHumanProof(const Context& ctx, std::string_view salt, int difficulty);

// How SearchHumanProof splits the work: counters 0..Limit in chunks of Chunk counters, handed out
// in order to Workers tasks (0: one per core; 1: the calling task alone, a plain loop).
struct ProofSearch {
  uint64_t Limit = 0xFFFFFFFFull;
  unsigned Workers = 0;
  uint64_t Chunk = 1 << 16;
};

// The smallest counter up to how.Limit that qualifies, whatever the number of workers; the
// context is looked at every 4096 counters by each worker; "no solution" when none qualifies.
[[nodiscard]] Expected<uint64_t> SearchHumanProof(const Context& ctx, std::string_view salt, int difficulty,
                                                  const ProofSearch& how);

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
