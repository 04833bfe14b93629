// ASCII helpers for the protocol texts that are ASCII by definition: header names and values,
// schemes, host names, proxy lists. Texts shown to people or matched as filter signals use the Unicode
// mapping of unicode.h instead.
#pragma once

#include <string>
#include <string_view>

namespace zozure {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// s with A-Z lowered; every other byte as it is.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Whether a and b are equal when A-Z and a-z are taken as the same letters.
inline bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Whether c is one of the six ASCII white-space characters: blank, tab, line feed, vertical tab,
// form feed, carriage return (the C locale's isspace, without its locale).
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without the ASCII white space at both ends. For protocol texts, where a byte above 0x7F is data
// and never space; texts written by people use TrimSpace (unicode.h).
inline std::string_view TrimAsciiSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace zozure
