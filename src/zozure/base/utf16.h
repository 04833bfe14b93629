// UTF-8, the program's text, to and from UTF-16, the text of the Windows system calls (wchar_t is a
// UTF-16 unit there). Defined for Windows only (utf16_windows.cpp): only Windows platform files
// call them.
#pragma once

#include <string>
#include <string_view>

namespace zozure {

// s as UTF-16; bytes that are not UTF-8 become U+FFFD. Empty for an empty s or when the system
// cannot convert it.
std::wstring ToUTF16(std::string_view s);

// w as UTF-8; lone surrogates become U+FFFD. Empty for an empty w or when the system cannot convert it.
std::string FromUTF16(std::wstring_view w);

}  // namespace zozure
