#include "ui/screen/send_request.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "zozure/base/jsonin.h"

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
    if (depth_ >= zozure::kJSONMaxDepth) return false;  // as every document from outside
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) ended_ = true;
    target_ = nullptr;
    return true;
  }

  size_t depth_ = 0;
  std::string* target_ = nullptr;
  bool ended_ = false;
};

}  // namespace

std::optional<sendRequest> decodeSendRequest(std::string_view body) {
  sendSAX sax;
  // Not strict: the parser stops at the end of the first value and leaves the rest unread.
  json::sax_parse(body, &sax, json::input_format_t::json, false);
  if (!sax.complete()) return std::nullopt;
  return std::move(sax.req);
}

}  // namespace ui
