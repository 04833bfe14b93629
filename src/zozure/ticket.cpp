// Placeholder until support tickets land.
#include "zozure/ticket.h"

namespace zozure {
bool ValidEmail(std::string_view) { return false; }
Expected<uint64_t> SolveHumanProof(const Context&, std::string_view, int) { return Fail("not built yet"); }
Expected<std::string> TicketClient::CreateTicket(const Context&, std::string_view, std::string_view, std::string_view,
                                                 const CompactReport&) const {
  // The constant is a view, so an owning string is built from it for the error.
  return Fail(std::string(TicketNotCreated));
}
Expected<std::string> TicketClient::humanProof(const Context&) const { return Fail("not built yet"); }
// Default members apply: an empty APIURL, a 20000 ms limit and no Roots, which selects the
// system's trust anchors.
TicketClient NewTicketClient() { return TicketClient{}; }
}  // namespace zozure
