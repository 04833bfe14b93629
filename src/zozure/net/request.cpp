/*
 * Turns the raw lines of an HTTP answer into a status and a header map, looks values up in such a
 * map, and sorts a failed request into a short kind. Parsing and lookup share one canonical
 * spelling of names, which is what lets differently cased repeats gather under one key. The parser
 * keeps state between lines, so they must be handed over in arrival order.
 */
#include "zozure/net/request.h"

#include <charconv>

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
  // Reached when the map holds the name in another spelling, as a map not filled by AnswerHead
  // may.
  for (const auto& [k, v] : h)
    if (AsciiEqualFold(k, name)) return v.empty() ? "" : v.front();
  return "";
}

void AnswerHead::Clear() {
  Status = 0;
  Header.clear();
  lastKey_.clear();
  done_ = false;
}

bool AnswerHead::Read(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    Clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int v = 0;
      auto r = std::from_chars(code.data(), code.data() + code.size(), v);
      if (r.ec == std::errc()) Status = v;
    }
    return false;
  }
  std::string_view text = TrimAsciiSpace(line);
  if (text.empty()) {
    // The interim headers stay until the next status line clears them.
    if (Status >= 100 && Status < 200) return false;  // the real answer follows
    done_ = true;
    return true;
  }
  // Tested on the untrimmed line, since text has lost the leading blank that marks a fold.
  if ((line.front() == ' ' || line.front() == '\t') && !lastKey_.empty()) {
    auto& vals = Header[lastKey_];
    if (!vals.empty()) {
      vals.back() += " ";
      vals.back() += text;
    }
    return false;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string key = CanonicalHeaderKey(TrimAsciiSpace(text.substr(0, colon)));
  Header[key].emplace_back(TrimAsciiSpace(text.substr(colon + 1)));
  lastKey_ = std::move(key);
  return false;
}

FailKind ClassifyError(const std::optional<Error>& err, int64_t elapsedMs, int64_t fastMs) {
  if (!err) return "";
  if (err->Has(ErrCode::Resolve)) return "dns";
  if (err->Has(ErrCode::Deadline)) return "timeout";
  if (err->Has(ErrCode::Timeout)) return "timeout";
  if (err->Has(ErrCode::Proxy)) return "proxy";
  // A reset or refusal is "fast" however long it took. Otherwise time decides: with fastMs 300, a
  // failure at 120 is "fast" and one at 300 is "error".
  if (err->Has(ErrCode::Reset) || err->Has(ErrCode::Refused) || elapsedMs < fastMs) return "fast";
  return "error";
}

}  // namespace zozure
