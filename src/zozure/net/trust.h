// Trust: whether a presented certificate chain is trusted for a host, against the given roots or
// the system's trusted roots.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zozure/base/error.h"
#include "zozure/net/cert.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace zozure {

// Verifies a presented chain (leaf first) for host at the current time, for server authentication,
// against roots (the system's trusted roots when none). Errors: "no certificate" for an empty
// chain, otherwise "x509: " and the verifier's reason.
std::optional<Error> verifyChain(const std::optional<CertChain>& roots, std::string_view host,
                                 const CertChain& presented);

// The platform's part (trust_linux.cpp, trust_windows.cpp): verifies a non-empty presented chain for
// host against the system's trusted roots, as the system itself decides (OpenSSL's default paths on
// Linux; the chain engine and its SSL policy on Windows, which also fetches roots it trusts on demand).
std::optional<Error> verifyForSystem(std::string_view host, const CertChain& presented);

// What the platform parts share. verifyWithStore checks a non-empty chain against store (an
// X509_STORE); hostMismatch checks only the leaf's names for host (the subject alternative names,
// never the CN); verifyErrorText is "x509: " and OpenSSL's text for a verification error code.
std::optional<Error> verifyWithStore(x509_store_st* store, std::string_view host, const CertChain& presented);
std::optional<Error> hostMismatch(const Cert& leaf, std::string_view host);
std::string verifyErrorText(int code);

}  // namespace zozure
