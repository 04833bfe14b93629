#include "zozure/net/signin.h"

#include <memory>

#include "zozure/base/ascii.h"

namespace zozure {
namespace {

constexpr size_t kMaxSchemes = 6;
constexpr size_t kMaxText = 64;
// Sign-in answers (407) to one transfer before it is given up: a challenge, the answer to it, and
// for the schemes that take two rounds (NTLM) one more.
constexpr int kMaxSignInAnswers = 3;

// Whether the proxy URL carries a user name (a password alone is no credential).
bool hasCredentials(std::string_view proxyURL) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string text(proxyURL);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* user = nullptr;
  bool has = curl_url_get(u.get(), CURLUPART_USER, &user, 0) == CURLUE_OK && user != nullptr && *user != '\0';
  curl_free(user);
  return has;
}

// The schemes this HTTP client can answer as the user, with no credentials of ours: Negotiate
// when it has GSS-API or SSPI; with SSPI also NTLM, as the logged-on Windows user.
unsigned long ownSchemes() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  unsigned long want = 0;
  if ((v->features & CURL_VERSION_SPNEGO) != 0) want |= CURLAUTH_NEGOTIATE;
  if ((v->features & CURL_VERSION_SSPI) != 0 && (v->features & CURL_VERSION_NTLM) != 0) want |= CURLAUTH_NTLM;
  return want;
}

// The schemes answered for a proxy URL. With credentials every scheme that uses them but
// Negotiate: libcurl, having picked Negotiate, never falls back to the others when it fails, and it
// fails with a name and password that are not a Kerberos account's (through GSS-API it ignores them
// and takes the ticket; through SSPI, measured under wine, a proxy offering Negotiate and Basic then
// kept answering 407).
unsigned long wantedSchemes(std::string_view proxyURL) {
  if (proxyURL.empty()) return 0;
  if (hasCredentials(proxyURL)) return CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE;
  // As a browser does, a sign-in goes only to a proxy that asks for one: libcurl would send a
  // single wanted scheme at once (a Kerberos ticket to any proxy), CURLAUTH_ONLY makes it wait for
  // the challenge.
  unsigned long own = ownSchemes();
  return own == 0 ? 0 : own | CURLAUTH_ONLY;
}

// The scheme libcurl picks among those offered and wanted, in its own order of preference.
std::string picked(unsigned long offered) {
  if ((offered & CURLAUTH_NEGOTIATE) != 0) return "Negotiate";
  if ((offered & CURLAUTH_DIGEST) != 0) return "Digest";
  if ((offered & CURLAUTH_NTLM) != 0) return "NTLM";
  if ((offered & CURLAUTH_BASIC) != 0) return "Basic";
  return "";
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The visible ASCII of a realm, cut short.
std::string cleanText(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) out += c;
    if (out.size() >= kMaxText) break;
  }
  return out;
}

// libcurl's debug hook: every head line that comes in, the tunnel's answers included. A status
// line starts a new answer.
int noteAnswer(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  if (type != CURLINFO_HEADER_IN || userp == nullptr) return 0;
  auto* log = static_cast<ProxyChallengeLog*>(userp);
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    log->Challenges.clear();
    log->LastStatus = 0;
    if (size_t sp = line.find(' '); sp != std::string_view::npos && line.size() >= sp + 4) {
      int v = 0;
      for (char c : line.substr(sp + 1, 3)) v = c >= '0' && c <= '9' ? v * 10 + (c - '0') : -1000;
      log->LastStatus = v > 0 ? v : 0;
    }
    if (log->LastStatus == 407) ++log->SignInAnswers;
    return 0;
  }
  constexpr std::string_view name = "proxy-authenticate:";
  if (line.size() >= name.size() && AsciiEqualFold(line.substr(0, name.size()), name) && log->Challenges.size() < 16) {
    std::string_view v = line.substr(name.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    log->Challenges.emplace_back(v.substr(0, 1024));
  }
  return 0;
}

}  // namespace

void ParseChallenges(const std::vector<std::string>& values, std::vector<std::string>& schemes, std::string& realm) {
  for (const std::string& value : values) {
    // A value holds one or more challenges: "Basic realm=\"x\"", "Negotiate, NTLM". A piece that
    // starts with a token not followed by "=" starts a challenge.
    size_t i = 0;
    bool startOfPiece = true;
    while (i < value.size()) {
      char c = value[i];
      if (c == ',') {
        startOfPiece = true;
        ++i;
        continue;
      }
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < value.size() && isTokenChar(value[j])) ++j;
      std::string_view token(value.data() + i, j - i);
      size_t k = j;
      while (k < value.size() && (value[k] == ' ' || value[k] == '\t')) ++k;
      bool isParam = k < value.size() && value[k] == '=';
      if (token.empty()) {
        ++i;  // a character that starts nothing
        continue;
      }
      if (isParam) {
        // name=value or name="quoted value"
        size_t v = k + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        std::string text;
        if (v < value.size() && value[v] == '"') {
          ++v;
          while (v < value.size() && value[v] != '"') {
            if (value[v] == '\\' && v + 1 < value.size()) ++v;
            text += value[v++];
          }
          if (v < value.size()) ++v;
        } else {
          while (v < value.size() && value[v] != ',') text += value[v++];
        }
        if (realm.empty() && AsciiEqualFold(token, "realm")) realm = cleanText(text);
        i = v;
        startOfPiece = false;
        continue;
      }
      if (startOfPiece) {
        std::string scheme(token.substr(0, kMaxText));
        bool seen = false;
        for (const std::string& s : schemes) seen = seen || AsciiEqualFold(s, scheme);
        if (!seen && schemes.size() < kMaxSchemes) schemes.push_back(scheme);
        startOfPiece = false;
      }
      // A token68 (Negotiate's or NTLM's data) or a second word: skipped.
      i = j;
    }
  }
}

namespace {

// Called before each request of a transfer goes out: none after too many sign-in answers.
int beforeRequest(void* userp, char*, char*, int, int) {
  auto* log = static_cast<ProxyChallengeLog*>(userp);
  if (log->SignInAnswers < kMaxSignInAnswers) return CURL_PREREQFUNC_OK;
  log->GaveUp = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

bool SetProxySignIn(CURL* h, std::string_view proxyURL, ProxyChallengeLog& log) {
  log = {};
  if (proxyURL.empty()) return true;
  // With a debug hook libcurl writes nothing of its own to standard error.
  bool ok = curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, noteAnswer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_DEBUGDATA, &log) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, beforeRequest) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PREREQDATA, &log) == CURLE_OK;
  unsigned long want = wantedSchemes(proxyURL);
  if (!ok || want == 0) return ok;
  // Without credentials of the URL, ":" lets libcurl use the user's own: the Kerberos ticket, or
  // the logged-on Windows user.
  if (!hasCredentials(proxyURL) && curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":") != CURLE_OK) return false;
  return curl_easy_setopt(h, CURLOPT_PROXYAUTH, want) == CURLE_OK;
}

ProxySignIn ReadProxySignIn(CURL* h, std::string_view proxyURL, const ProxyChallengeLog& log) {
  ProxySignIn s;
  if (proxyURL.empty()) return s;
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  if (log.LastStatus == 407) {
    s.Refused = true;
    ParseChallenges(log.Challenges, s.Offered, s.Realm);
    return s;
  }
  // The schemes of the last 407 that this transfer got; none when the proxy asked for nothing.
  long avail = 0;
  curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &avail);
  s.Scheme = picked(static_cast<unsigned long>(avail) & wantedSchemes(proxyURL));
  return s;
}

void ProxySignInLog::Note(const ProxySignIn& s) {
  if (s.Scheme.empty()) return;
  std::lock_guard lock(mu_);
  if (scheme_.empty()) scheme_ = s.Scheme;
}

std::string ProxySignInLog::Scheme() const {
  std::lock_guard lock(mu_);
  return scheme_;
}

}  // namespace zozure
