#include "ui/send_request.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace ui {
namespace {

using json = nlohmann::json;

// Reads the three keys of the top-level object and skips everything else. Stops (returns false)
// as soon as the input cannot be a send request.
class sendSAX {
 public:
  sendRequest req;

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr, true); }
  bool number_integer(json::number_integer_t) { return scalar(nullptr, true); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr, true); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(nullptr, true); }
  bool string(json::string_t& s) { return scalar(&s); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(size_t) {
    if (depth_ == 0) return false;  // the body must be an object
    if (depth_ == 1 && target_ != nullptr) return false;
    return open();
  }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      target_ = nullptr;
      if (k == "email") target_ = &req.email;
      if (k == "message") target_ = &req.message;
      if (k == "locale") target_ = &req.locale;
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool complete() const { return ended_; }

 private:
  // A value at the top of the object: the three keys take a text; a null leaves them empty.
  bool scalar(json::string_t* s, bool wrongKind = false) {
    if (depth_ == 0) return false;  // the body must be an object
    if (depth_ == 1 && target_ != nullptr) {
      if (wrongKind) return false;
      if (s != nullptr) *target_ = std::move(*s);
      target_ = nullptr;
    }
    return true;
  }
  bool open() {
    if (depth_ == 1 && target_ != nullptr) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) ended_ = true;
    target_ = nullptr;
    return true;
  }

  int depth_ = 0;
  std::string* target_ = nullptr;
  bool ended_ = false;
};

// The length of the UTF-8 sequence that starts at s[i] and its code point; 0 when malformed.
size_t decodeAt(std::string_view s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

bool isSpace(uint32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::optional<sendRequest> decodeSendRequest(std::string_view body) {
  sendSAX sax;
  // Not strict: the parser stops at the end of the first value and leaves the rest unread.
  json::sax_parse(body, &sax, json::input_format_t::json, false);
  if (!sax.complete()) return std::nullopt;
  return std::move(sax.req);
}

std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t cp = 0;
    size_t n = decodeAt(text, begin, cp);
    if (n == 0 || !isSpace(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) >> 6) == 0x2) --start;
    uint32_t cp = 0;
    size_t n = decodeAt(text, start, cp);
    if (n != end - start || !isSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ui
