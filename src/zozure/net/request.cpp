#include "zozure/net/request.h"

#include "zozure/base/ascii.h"

namespace zozure {

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string HeaderValue(const HeaderMap& h, std::string_view name) {
  auto it = h.find(CanonicalHeaderKey(name));
  if (it != h.end()) return it->second.empty() ? "" : it->second.front();
  for (const auto& [k, v] : h)
    if (AsciiEqualFold(k, name)) return v.empty() ? "" : v.front();
  return "";
}

FailKind ClassifyError(const std::optional<Error>& err, int64_t elapsedMs, int64_t fastMs) {
  if (!err) return "";
  if (err->Has(ErrCode::Resolve)) return "dns";
  if (err->Has(ErrCode::Deadline)) return "timeout";
  if (err->Has(ErrCode::Timeout)) return "timeout";
  if (err->Has(ErrCode::Proxy)) return "proxy";
  if (err->Has(ErrCode::Reset) || err->Has(ErrCode::Refused) || elapsedMs < fastMs) return "fast";
  return "error";
}

}  // namespace zozure
