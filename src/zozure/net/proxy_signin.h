// The proxy sign-in that the system gives without asking anyone: on Windows, Negotiate (Kerberos)
// and NTLM as the logged-on user through SSPI. A request that goes through a proxy uses it when the
// proxy URL names no credentials of its own.
#pragma once

#include <curl/curl.h>

namespace zozure {

// Lets the request on curl answer a proxy's sign-in challenge as the logged-on user: proxy
// authentication with `schemes` (Negotiate or NTLM, libcurl's CURLAUTH_ bits; curl takes the
// strongest that the proxy offers), with the current user's credentials (an empty name and password,
// which SSPI reads as "the user who is logged on"). With both schemes nothing is sent before the
// proxy asks (with one alone, curl sends it on the first request); no name, password or token passes
// through the program. Returns true when it was set; false, with the
// handle left as it was, where the system offers no such sign-in (Linux here: the transport's GSS-API
// sign-in, or a libcurl built without SSPI).
//
// When Negotiate cannot make a token (no Kerberos ticket for the proxy), curl does not go on to
// NTLM by itself, even when the proxy offers it: a request that still gets 407 with NTLM offered may
// be made once more with schemes CURLAUTH_NTLM alone.
bool UseLoggedOnUserProxySignIn(CURL* curl, unsigned long schemes = CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);

}  // namespace zozure
