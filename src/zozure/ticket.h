// Support tickets: the ticket API client with its proof of work, and the e-mail check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zozure/context.h"
#include "zozure/report.h"

namespace zozure {

// The fixed text every CreateTicket failure carries.
inline constexpr std::string_view TicketNotCreated = "support ticket not created";

bool ValidEmail(std::string_view text);

// The first counter whose SHA-256 of "salt:counter" has at least `difficulty` leading zero bits.
[[nodiscard]] Expected<uint64_t> SolveHumanProof(const Context& ctx, std::string_view salt, int difficulty);

struct TicketClient {
  std::string APIURL;                // cloud API origin followed by "/api"
  int64_t TimeoutMs = 20000;
  std::optional<CertChain> Roots;    // trust anchors for the cloud; none: the system's roots

  // Creates a ticket with the report attached; returns its public id.
  [[nodiscard]] Expected<std::string> CreateTicket(const Context& ctx, std::string_view email, std::string_view message,
                                                   std::string_view locale, const CompactReport& report) const;
  // The proof text for a fresh challenge.
  [[nodiscard]] Expected<std::string> humanProof(const Context& ctx) const;
};

TicketClient NewTicketClient();

}  // namespace zozure
