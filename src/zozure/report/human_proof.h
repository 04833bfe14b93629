// The proof of work that a support ticket carries (the human proof): a counter for the cloud's
// challenge, found on every core or on the calling task alone. Thread-safe: calls share nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "zozure/base/context.h"

namespace zozure {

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

}  // namespace zozure
