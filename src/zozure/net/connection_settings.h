// The record in which Windows keeps the current user's proxy settings ("DefaultConnectionSettings"
// under HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections), read as
// bytes. WinHTTP's own reader trusts the lengths the record holds, and one that runs past the end
// (0x7FFFFFFF, 0xFFFFFFFF, a record cut short) makes it read outside the value and end the process;
// the record is read here first, and handed over only when it holds together.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zozure {

// The fields of the record that come before anything WinHTTP reads with them, in their order:
// three little-endian 32-bit words (the version, a counter that grows with every save, the flags:
// 1 direct, 2 the manual list is used, 4 the PAC URL is used, 8 automatic discovery), then the
// manual proxy list, the bypass list and the PAC URL, each as a 32-bit length and that many bytes
// (no NUL). What follows them (discovery's own fields) is not read.
struct ConnectionSettings {
  uint32_t Version = 0;
  uint32_t Counter = 0;
  uint32_t Flags = 0;
  std::string Proxy;
  std::string Bypass;
  std::string AutoConfigURL;
};

// The record's fields; none when it is shorter than its three words and three lengths, or when a
// length runs past the record's end.
std::optional<ConnectionSettings> ReadConnectionSettings(std::span<const unsigned char> record);

}  // namespace zozure
