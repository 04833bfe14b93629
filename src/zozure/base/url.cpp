#include "zozure/base/url.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

#include "zozure/base/ascii.h"

namespace zozure {
namespace {

struct URLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  // A part that is absent and one that cannot be read both come back as "", which ParseURL relies
  // on for optional parts.
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Expected<URLParts> ParseURL(std::string_view url) {
  std::unique_ptr<CURLU, URLFree> u(curl_url());
  if (!u) return Fail("parse " + std::string(url) + ": out of memory");
  // libcurl reads the text up to its first NUL byte, so a NUL would cut the URL short where
  // anything else reads it whole: the host could be a part of a name or a password.
  if (url.find('\0') != std::string_view::npos) return Fail("parse: the URL holds a NUL byte");
  std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail("parse \"" + text + "\": " + curl_url_strerror(rc));
  URLParts p;
  p.Scheme = part(u.get(), CURLUPART_SCHEME);
  p.Scheme = AsciiLower(p.Scheme);
  p.Host = part(u.get(), CURLUPART_HOST);
  if (p.Host.size() >= 2 && p.Host.front() == '[' && p.Host.back() == ']') p.Host = p.Host.substr(1, p.Host.size() - 2);
  // A zone id ("fe80::1%eth0") stays with the address.
  std::string zone = part(u.get(), CURLUPART_ZONEID);
  if (!zone.empty()) p.Host += "%" + zone;
  p.Port = part(u.get(), CURLUPART_PORT);
  p.Path = part(u.get(), CURLUPART_PATH);
  std::string query = part(u.get(), CURLUPART_QUERY);
  if (!query.empty()) p.Path += "?" + query;
  if (p.Scheme.empty() || p.Host.empty()) return Fail("parse \"" + text + "\": no host");
  return p;
}

Expected<std::string> hostOfURL(std::string_view url) {
  auto p = ParseURL(url);
  if (!p) return std::unexpected(p.error());
  return p->Host;
}

}  // namespace zozure
