// One request's options and the record of everything the network did to it, shared by the
// fetcher, the transport under it and the checks that read the record; the reading of an
// answer's head, shared by every HTTP client of the program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/error.h"
#include "zozure/base/result.h"
#include "zozure/net/cert.h"
#include "zozure/net/proxy.h"

namespace zozure {

// An HTTP header map: canonical names ("Content-Type"), several values per name in arrival order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// "content-type" -> "Content-Type": first letter and every letter after a hyphen upper case.
std::string CanonicalHeaderKey(std::string_view name);
// The first value of a header, looked up without regard to case; empty when absent.
std::string HeaderValue(const HeaderMap& h, std::string_view name);

// The head of an HTTP answer, read line by line as the client hands the lines over. A status line
// starts a new head: what came before it (an interim 1xx answer, a proxy's answer to CONNECT) is
// forgotten. Header names are put in canonical form; a folded line joins the value before it.
class AnswerHead {
 public:
  int Status = 0;  // the status line's code; 0 before one arrived or when it does not read
  HeaderMap Header;

  // Reads one line (its line end included or not). True when the line is the blank line that ends
  // the head of a final answer (not 1xx); after it, Done() is true.
  bool Read(std::string_view line);
  bool Done() const { return done_; }
  // Forgets everything read: the state before the first line.
  void Clear();

 private:
  std::string lastKey_;  // the header a folded line continues
  bool done_ = false;
};

class ProxySignInLog;  // signin.h

// What signing in to the proxy came to for one request (signin.h). Scheme names and the
// proxy's realm only: never a name, a password, a token or a ticket.
struct ProxySignIn {
  std::string Scheme;                // the scheme that signed in; empty when none was needed or it failed
  bool Refused = false;              // the proxy still asked for a sign-in (407) after every answer
  std::vector<std::string> Offered;  // with Refused: the schemes it offered, each once, in its order
  std::string Realm;                 // with Refused: the realm it named, empty when none
};

struct fetchOptions {
  std::string Method;                         // empty: "GET"
  std::map<std::string, std::string> Header;  // extra request headers (canonicalised, replacing)
  int64_t MaxBody = 0;                        // bytes stored in Body; 0 means 65536
  bool ReadAll = false;                       // read to the end past MaxBody, counting only
  bool NoFollow = false;                      // the redirecting answer itself is the result
  int64_t TimeoutMs = 0;                      // whole exchange, TLS handshake and header wait
  ProxyFunc Proxy;                            // empty: direct connections
  int64_t FastMs = 0;                         // failures quicker than this are "fast"; 0: never
  std::optional<CertChain> Roots;             // trust anchors; none: the system's trusted roots
  std::shared_ptr<ProxySignInLog> SignIns;    // notes each proxy sign-in of the pass; none: not noted
};

struct Fetched {
  int Status = 0;                   // 0 when no answer arrived
  HeaderMap Header;
  std::string Body;                 // first body bytes (bytes, not necessarily text)
  int64_t Bytes = 0;                // body bytes that arrived, stored or not
  int64_t Ms = 0;                   // request handed over until body end or failure
  int64_t LastByteMs = -1;          // request handed over until the last body bytes came; -1: none
  int64_t BodyUs = -1;              // microseconds from the first body bytes to the end of the body; -1: none
  int64_t AskedUs = -1;             // microseconds from the call until the answered request went out
                                    // (after look-up, connections, handshakes); -1: no answer
  int64_t AnsweredUs = -1;          // microseconds from the call until its answer's first bytes; -1: none
  std::string PeerAddr;             // the address the last hop connected to (a proxy's when used); empty: none
  CertChain Chain;                  // last handshake's presented certificates, leaf first
  std::optional<Error> VerifyErr;   // none: Chain is trusted for the requested host
  bool TLSReached = false;          // a handshake of this call received the peer's certificates
  std::optional<Error> Err;         // transport failure, or the failure while reading the body
  FailKind Kind;                    // ClassifyError of Err; empty without error
  std::string Location;             // first "Location" value
  std::string ContentType;          // first "Content-Type" value
  int64_t ContentLength = -1;       // announced body length; -1 when none (or gzip-decoded)
  ProxySignIn SignIn;               // the proxy's sign-in, when the request went through one
  std::string UnresolvedProxy;      // with Kind "dns" through a proxy: the proxy's own name, which
                                    // did not resolve (the proxy resolves the target's); else empty
};

// The FailKind of err after elapsedMs, with the fast limit fastMs: "" (no error), "dns",
// "timeout", "proxy", "fast" or "error".
FailKind ClassifyError(const std::optional<Error>& err, int64_t elapsedMs, int64_t fastMs);

}  // namespace zozure
