// Text helpers for matching: UTF-8 validation and decoding, and the Unicode lower-case mapping
// that makes signal matching case-blind beyond ASCII ("ACCÈS INTERDIT" holds "Accès interdit").
#pragma once

#include <string>
#include <string_view>

namespace zozure {

// Whether s is valid UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUTF8(std::string_view s);

// The simple Unicode lower-case mapping of one code point (the code point itself when it has none).
// Built in, so the result is the same on every system and in every locale.
char32_t lowerRune(char32_t c);

// s with every character lower-cased on its own. Bytes that do not form valid UTF-8 are kept as
// they are, so the result has the same structure as the input.
std::string lowerText(std::string_view s);

}  // namespace zozure
