// Windows integrated sign-in to a proxy through libcurl's SSPI: the security packages sign in as the
// logged-on user (Kerberos, with NTLM where Kerberos is not offered or fails).
#include "zozure/net/proxy_signin.h"

namespace zozure {
namespace {

bool haveSSPI() {
  static const bool have = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v != nullptr && (v->features & CURL_VERSION_SSPI) != 0;
  }();
  return have;
}

}  // namespace

bool UseLoggedOnUserProxySignIn(CURL* curl, unsigned long schemes) {
  schemes &= CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
  if (curl == nullptr || schemes == 0 || !haveSSPI()) return false;
  if (curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(schemes)) != CURLE_OK) return false;
  // An empty name and password: SSPI's "current user" (no credentials are handed to the package).
  if (curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":") != CURLE_OK) {
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    return false;
  }
  return true;
}

}  // namespace zozure
