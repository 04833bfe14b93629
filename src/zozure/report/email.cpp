// The e-mail address check of a support ticket: a bare RFC 5322 address, read by recursive descent.
#include "zozure/report/email.h"

#include <cstddef>
#include <cstring>

#include "zozure/base/unicode.h"

namespace zozure {
namespace {

// RFC 5322 atext, with the UTF-8 letters that RFC 6532 allows.
bool isAtext(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != 0;
}

// A recursive-descent reader of a bare addr-spec (RFC 5322 section 3.4.1) without comments or
// folding white space: the address must be exactly the text. The local part is a dot-atom.
class AddrSpec {
 public:
  explicit AddrSpec(std::string_view s) : s_(s) {}
  bool parse() {
    // A quoted local part parses to its content without the quotes, so the parsed address can never
    // equal the text: such an address is not accepted.
    if (!dotAtom()) return false;
    if (!peek('@')) return false;
    ++i_;
    if (!(peek('[') ? domainLiteral() : dotAtom())) return false;
    return i_ == s_.size();
  }

 private:
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  unsigned char at() const { return static_cast<unsigned char>(s_[i_]); }
  bool atom() {
    size_t start = i_;
    while (i_ < s_.size() && isAtext(at())) ++i_;
    return i_ > start;
  }
  // dot-atom-text: atoms joined by single dots, no dot at either end.
  bool dotAtom() {
    if (!atom()) return false;
    while (peek('.')) {
      ++i_;
      if (!atom()) return false;
    }
    return true;
  }
  // domain-literal: dtext between square brackets.
  bool domainLiteral() {
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = at();
      if (c == ']') {
        ++i_;
        return true;
      }
      if (!((c >= 33 && c <= 90) || (c >= 94 && c <= 126) || c >= 0x80)) return false;
      ++i_;
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool ValidEmail(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return false;
  if (s.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  if (!validUTF8(s)) return false;
  if (!AddrSpec(s).parse()) return false;
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (s.substr(at + 1).find('.') == std::string_view::npos) return false;
  return s.back() != '.';
}

}  // namespace zozure
