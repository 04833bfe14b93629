#include "zozure/diagnosis/verdict.h"

#include <nlohmann/json.hpp>

#include "zozure/base/ascii.h"
#include "zozure/base/jsonin.h"
#include "zozure/base/unicode.h"
#include "zozure/diagnosis/signals.h"

namespace zozure {
namespace {

// The end of the JSON string that starts at s[i] (its opening quote): the index after the
// closing quote. s is known to be valid JSON.
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the JSON value that starts at s[i]: strings and brackets are skipped as wholes, so
// nesting of any depth costs no recursion. s is known to be valid JSON.
size_t valueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  // A number, true, false or null: up to the next separator.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsAsciiSpace(s[i])) ++i;
  return i;
}

void skipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
}

}  // namespace

std::optional<Verdict> SignInVerdict(const Fetched& f, std::string_view host) {
  if (!f.SignIn.Refused) return std::nullopt;
  Values values{{"host", std::string(host)}};
  std::string schemes;
  for (const std::string& s : f.SignIn.Offered) schemes += (schemes.empty() ? "" : ", ") + s;
  if (!schemes.empty()) values["schemes"] = schemes;
  if (!f.SignIn.Realm.empty()) values["realm"] = f.SignIn.Realm;
  return Verdict{status::Blocked, "proxyAuth", std::move(values), "proxy"};
}

Verdict FailureVerdict(const Fetched& f, std::string_view host) {
  if (f.Kind == "proxy") {
    if (std::optional<Verdict> v = SignInVerdict(f, host)) return *v;
  }
  Values values{{"host", std::string(host)}};
  if (f.Kind == "dns") {
    // The name that did not resolve is the proxy's: the row names it beside the service's host. A
    // name longer than any DNS name (253 characters) is shown by its start, so that a mistyped
    // setting does not fill every row and the support link.
    if (!f.UnresolvedProxy.empty()) {
      constexpr size_t kLongestName = 253, kShown = 64;
      values["proxyHost"] = f.UnresolvedProxy.size() <= kLongestName
                                ? f.UnresolvedProxy
                                : std::string(CutUTF8(f.UnresolvedProxy, kShown)) + "…";
    }
    return Verdict{status::DNS, "dnsFailed", values, f.Kind};
  }
  if (f.Kind == "proxy") return Verdict{status::Blocked, "proxyRefused", values, f.Kind};
  if (f.Kind == "timeout") return Verdict{status::Timeout, "blocked", values, f.Kind};
  return Verdict{status::Blocked, "blocked", values, f.Kind};
}

std::optional<Verdict> Intercept(const Config& cfg, const Fetched& f, std::string_view host) {
  if (f.VerifyErr.has_value()) {
    std::string issuer = f.Chain.empty() ? "" : issuerLabel(f.Chain.front());
    return Verdict{status::Intercepted,
                   "certInvalid",
                   {{"host", std::string(host)}, {"issuer", issuer}, {"reason", shortReason(*f.VerifyErr)}},
                   ""};
  }
  // The proxy's sign-in page (squid's says "Access Denied") is no filter's block page.
  if (f.Status == 407) {
    if (std::optional<Verdict> v = SignInVerdict(f, host)) return v;
  }
  Values hostStatus{{"host", std::string(host)}, {"status", int64_t{f.Status}}};
  if (f.Status >= 400 && !MatchBlockPage(cfg.Filters, DecodeBody(f.Body)).empty())
    return Verdict{status::Intercepted, "intercepted", hostStatus, ""};
  std::vector<Evidence> headers = MatchHeaders(cfg.Filters, f.Header);
  if (!headers.empty()) {
    Values values = hostStatus;
    values["header"] = headers.front().Detail;
    return Verdict{status::Intercepted, "intercepted", values, ""};
  }
  return std::nullopt;
}

Verdict HostVerdict(const Config& cfg, const Fetched& f, const HostDef& host) {
  std::string name = host.Host();
  if (f.Status == 0) return FailureVerdict(f, name);
  if (std::optional<Verdict> v = Intercept(cfg, f, name)) return *v;

  Values hostStatus{{"host", name}, {"status", int64_t{f.Status}}};
  const Expect& expect = host.Expect;
  // A filter's own HTML page in place of the service's answer, whatever its size: an appliance's
  // page with its styles and images inlined easily passes 20 KB.
  if (f.Status < 400 && expect.JSONKeys.empty() && lowerText(f.ContentType).find("html") != std::string::npos &&
      !MatchBlockPage(cfg.Filters, DecodeBody(f.Body)).empty())
    return Verdict{status::Intercepted, "intercepted", hostStatus, ""};
  if (f.Status >= 400) return Verdict{status::OK, "answeredError", hostStatus, ""};

  bool modified = !expect.JSONKeys.empty() && !bodyHasKeys(f.Body, expect.JSONKeys);
  if (!modified) modified = !bodyHasCanary(f.Body, expect.Canary);
  if (modified) {
    Values values = hostStatus;
    if (std::string via = HeaderValue(f.Header, "Via"); !via.empty()) values["via"] = via;
    if (std::string squid = HeaderValue(f.Header, "X-Squid-Error"); !squid.empty()) values["squidError"] = squid;
    return Verdict{status::Intercepted, "modified", values, ""};
  }
  return Verdict{status::OK, "reached", hostStatus, ""};
}

bool bodyHasKeys(std::string_view body, const std::vector<std::string>& keys) {
  std::optional<std::map<std::string, std::string>> object = parseJSONObject(body);
  if (!object) return false;
  for (const std::string& key : keys)
    if (!object->contains(key)) return false;
  return true;
}

bool bodyHasCanary(std::string_view body, const std::optional<Canary>& canary) {
  if (!canary) return true;
  std::optional<std::map<std::string, std::string>> object = parseJSONObject(body);
  if (!object) return false;
  auto it = object->find(canary->Key);
  if (it == object->end() || it->second.empty() || it->second.front() != '"') return false;
  nlohmann::json value = ParseJSON(it->second);
  return value.is_string() && value.get_ref<const std::string&>() == canary->Value;
}

std::optional<std::map<std::string, std::string>> parseJSONObject(std::string_view body) {
  // Validate the whole body first (without building it: nlohmann's parser keeps its nesting on the
  // heap, so any depth is safe here), then walk the object's top level for each key and the raw
  // text of its value. Only single strings are parsed into values (ParseJSON).
  size_t i = 0;
  skipSpace(body, i);
  if (i >= body.size() || body[i] != '{' || !nlohmann::json::accept(body)) return std::nullopt;
  std::map<std::string, std::string> object;
  ++i;
  for (;;) {
    skipSpace(body, i);
    if (i >= body.size() || body[i] == '}') break;
    if (body[i] == ',') {
      ++i;
      continue;
    }
    size_t keyEnd = stringEnd(body, i);
    nlohmann::json key = ParseJSON(body.substr(i, keyEnd - i));
    if (!key.is_string()) return std::nullopt;
    i = keyEnd;
    skipSpace(body, i);
    ++i;  // the colon
    skipSpace(body, i);
    size_t end = valueEnd(body, i);
    // A repeated key keeps its last value, as a JSON decoder into a map does.
    object[key.get<std::string>()] = std::string(body.substr(i, end - i));
    i = end;
  }
  return object;
}

std::string shortReason(const Error& err) {
  std::string text = err.Message();
  if (text.starts_with("x509")) {
    if (size_t last = text.rfind(": "); last != std::string::npos) text = text.substr(last + 2);
  }
  if (text.starts_with("x509: ")) text = text.substr(6);
  if (text.size() > 80) {
    // Cut to 80 bytes without splitting a character: the reason is shown and written as JSON text.
    text.resize(CutUTF8(text, 80).size());
  }
  return text;
}

}  // namespace zozure
