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

// `text` without the Unicode white space at both ends (ASCII blanks and line ends, NEL, no-break
// space and the other space separators). Bytes that are not valid UTF-8 are never taken as space.
std::string_view TrimSpace(std::string_view text);

// The first max bytes of s at most, cut before a UTF-8 continuation byte so that no character is
// split: s itself when it is no longer.
std::string_view CutUTF8(std::string_view s, size_t max);

// Valid UTF-8 unchanged; otherwise each byte as one ISO 8859-1 character, in UTF-8.
std::string DecodeBody(std::string_view bytes);

}  // namespace zozure
