// Base64 (RFC 4648) in its two alphabets: the standard one with padding (section 4), and the URL
// and file-name safe one without padding (section 5), as the support link carries it.
#pragma once

#include <string>
#include <string_view>

#include "zozure/base/error.h"

namespace zozure {

// The standard alphabet ("+" and "/"), padded with "=" to a multiple of four characters.
std::string EncodeBase64(std::string_view bytes);
// The URL alphabet ("-" and "_" in place of "+" and "/"), without padding.
std::string EncodeBase64URL(std::string_view bytes);

// The bytes of Base64 text in the standard alphabet with its padding. Error: a character outside
// the alphabet (padding anywhere but at the end included), or a length that is not a multiple of
// four.
[[nodiscard]] Expected<std::string> DecodeBase64(std::string_view text);
// The bytes of Base64 text in the URL alphabet without padding. Error: a character outside the
// alphabet ("=" included), or a length no Base64 text has (four times a number, plus one). The
// error names the first such character and its position counted from 1, e.g. "'+' at position 3
// is not in the URL alphabet".
[[nodiscard]] Expected<std::string> DecodeBase64URL(std::string_view text);

}  // namespace zozure
