// The proxy sign-in that the system gives without asking anyone: on Windows, Negotiate (Kerberos)
// and NTLM as the logged-on user through SSPI. A request that goes through a proxy uses it when the
// proxy URL names no credentials of its own.
#pragma once

#include <curl/curl.h>

namespace zozure {

// Lets the request on curl answer a proxy's sign-in challenge as the logged-on user: proxy
// authentication Negotiate or NTLM, with the current user's credentials (an empty name and password,
// which SSPI reads as "the user who is logged on"). Nothing is sent before the proxy asks, and no
// name, password or token passes through the program. Returns true when it was set; false, with the
// handle left as it was, where the system offers no such sign-in (Linux here: the transport's GSS-API
// sign-in, or a libcurl built without SSPI).
bool UseLoggedOnUserProxySignIn(CURL* curl);

}  // namespace zozure
