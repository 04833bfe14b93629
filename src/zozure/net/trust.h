// Trust: whether a presented certificate chain is trusted for a host, against the given roots or
// the system's trusted roots.
#pragma once

#include <optional>
#include <string_view>

#include "zozure/base/error.h"
#include "zozure/net/cert.h"

namespace zozure {

// Verifies a presented chain (leaf first) for host at the current time, for server authentication,
// against roots (the system's trusted roots when none). Errors: "no certificate" for an empty
// chain, otherwise "x509: " and the verifier's reason.
std::optional<Error> verifyChain(const std::optional<CertChain>& roots, std::string_view host,
                                 const CertChain& presented);

}  // namespace zozure
