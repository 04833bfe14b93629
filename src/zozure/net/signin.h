// Signing in to a proxy that answers 407, as a browser does it without asking anyone: the
// credentials that the proxy's URL carries (environment variables, a PAC or settings entry), for
// any scheme the proxy offers; without them the user's own sign-in — Negotiate with the Kerberos
// ticket through GSS-API on Linux, Negotiate and NTLM as the logged-on user through SSPI on
// Windows — when the HTTP client can do it. Nothing here ever asks for a password, and nothing it
// records holds a name, a password, a token or a ticket: only scheme names and the proxy's realm.
//
// Thread safety: the functions are pure or work on one handle; ProxySignInLog is safe for use
// from many tasks at once.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "zozure/net/request.h"

namespace zozure {

// The heads of the answers a transfer got, as far as a sign-in needs them: the status and the
// Proxy-Authenticate values of the last one — the tunnel's answer too, which libcurl keeps from
// the header callback. Filled while the transfer runs; must stay at one address meanwhile.
struct ProxyChallengeLog {
  int LastStatus = 0;
  std::vector<std::string> Challenges;
  int SignInAnswers = 0;  // 407 answers so far
  bool GaveUp = false;    // the transfer was ended after too many of them
};

// Sets `h` up to answer its proxy's challenge (CURLOPT_PROXYAUTH, and CURLOPT_PROXYUSERPWD ":" for
// the user's own sign-in) and to note the proxy's answers into `log` (CURLOPT_DEBUGFUNCTION, which
// sees only what comes in: nothing of what is sent is ever looked at). A proxy that answers 407 to
// every answer ends the transfer after a few rounds, as a browser gives up (CURLOPT_PREREQFUNCTION
// refuses the next request; libcurl itself would go on until the time limit). Does nothing when
// `proxyURL` is empty (a direct line). libcurl reads the credentials of the URL set as
// CURLOPT_PROXY itself. False when an option could not be set.
[[nodiscard]] bool SetProxySignIn(CURL* h, std::string_view proxyURL, ProxyChallengeLog& log);

// What the proxy sign-in of the transfer just done on `h` came to, from `log`. `proxyURL` is its
// proxy, as given to SetProxySignIn (empty: direct, nothing to read). Stops the noting.
ProxySignIn ReadProxySignIn(CURL* h, std::string_view proxyURL, const ProxyChallengeLog& log);

// The schemes ("Basic", "Negotiate", ...) of Proxy-Authenticate values, each once in the order
// offered, and the first realm named. Only token characters are kept and each text is cut short,
// so that a malformed challenge cannot put anything else into a report.
void ParseChallenges(const std::vector<std::string>& values, std::vector<std::string>& schemes, std::string& realm);

// The proxy sign-ins of one pass: which scheme signed in, for the row "proxy".
class ProxySignInLog {
 public:
  void Note(const ProxySignIn& s);
  // The first scheme that signed in during the pass; empty when none did.
  std::string Scheme() const;

 private:
  mutable std::mutex mu_;
  std::string scheme_;  // guarded by mu_
};

}  // namespace zozure
