// The SNI probe: tells a block by name (the TLS server name a client announces) from a block by
// address. Two direct handshakes to one of the host's own addresses at the same time, one
// announcing the service's name and one a reference name; the outcome is a classification that
// the host check adds to its row (addSNI).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/ipaddr.h"
#include "zozure/base/result.h"
#include "zozure/net/fetch.h"
#include "zozure/net/socket.h"

namespace zozure {

// Whether the host check should run the probe: the verdict is not "ok", the HTTPS fetch was made
// (https not null), the host is reached directly (not through a proxy), its name resolved, and the
// fetch got neither an HTTP answer nor a certificate, failing "fast", "error" or "timeout".
bool SNIApplicable(const Verdict& v, const Fetched* https, bool viaProxy, bool resolved);

// The first IPv4 address (or IPv4-mapped IPv6 one) in list order; otherwise the first address; none
// for an empty list.
std::optional<IPAddr> pickAddress(const std::vector<IPAddr>& addrs);

// How a TLS client handshake ended.
enum class HandshakeEnd {
  Completed,    // the handshake finished
  Alert,        // the peer sent a fatal alert ("remote error")
  NotTLS,       // the peer replied with bytes that are no TLS record
  CloseNotify,  // the peer sent a closure alert: a closed connection
  Closed,       // the connection closed without a word
  Reset,        // the connection was reset
  Deadline,     // the time limit passed (or the context ended)
  Failed,       // anything else (no connection, a local failure)
};

// Whether a handshake that ended so was answered by the peer: completed, an alert, or a reply that
// is no TLS record. A reset, a close (close-notify included) or the deadline are no answer.
bool tlsAnswered(HandshakeEnd end);

// The classification: "" when the service name was answered, "sni" when only the reference
// name was, "ip" when neither was.
std::string ClassifySNI(bool serviceAnswered, bool referenceAnswered);
// The classification from how the two handshakes ended. As above, except that a service name
// refused with an alert, or with a reply that is no TLS, while the reference name's handshake
// completes on the same address, is a block by name ("sni"): the peer answers, but not for that
// name. A refusal of both names is no block by name or address ("").
std::string ClassifySNI(HandshakeEnd service, HandshakeEnd reference);

// One handshake: a direct TCP connection to target and a TLS
// client handshake announcing serverName without verification, within timeoutMs from the start of
// the connection (and ctx). Returns how it ended.
HandshakeEnd handshakeEnd(const Context& ctx, const Endpoint& target, const std::string& serverName,
                          int64_t timeoutMs);
// Whether that handshake was answered.
bool handshakeReached(const Context& ctx, const Endpoint& target, const std::string& serverName,
                      int64_t timeoutMs);

// Both handshakes at once (the reference on a task of its own, collected always); the
// classification of how the two ended (ClassifySNI of the two HandshakeEnds).
std::string ProbeSNI(const Context& ctx, const Endpoint& target, const std::string& reference,
                     const std::string& service, int64_t timeoutMs);

}  // namespace zozure
