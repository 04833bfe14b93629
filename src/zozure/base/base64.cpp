// Encoding through OpenSSL's block encoder (the standard alphabet, padded), the URL form derived
// from it; decoding by hand, since OpenSSL's decoder passes over white space and padding that the
// readers here must refuse, and cannot say which character it refused.
#include "zozure/base/base64.h"

#include <cstdint>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace zozure {
namespace {

enum class Alphabet { Standard, URL };

// A character as an error shows it: printable ASCII as itself, any other byte in hex.
std::string shown(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x21 && b < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", b);
}

// The value of one Base64 digit, or -1 for a character outside the alphabet.
int digit(char c, Alphabet a) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (a == Alphabet::URL ? '-' : '+')) return 62;
  if (c == (a == Alphabet::URL ? '_' : '/')) return 63;
  return -1;
}

// The bytes of the digits of text (no padding); what an error calls the alphabet.
Expected<std::string> decodeDigits(std::string_view text, Alphabet a, std::string_view alphabetName) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int d = digit(text[i], a);
    if (d < 0) return Fail(fmt::format("{} at position {} is not in the {}", shown(text[i]), i + 1, alphabetName));
    acc = (acc << 6) | uint32_t(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  if (text.size() % 4 == 1) return Fail(fmt::format("{} characters cannot be Base64", text.size()));
  return out;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out = EncodeBase64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

Expected<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0)
    return Fail(fmt::format("{} characters cannot be padded Base64", text.size()));
  std::string_view digits = text;
  for (int pad = 0; pad < 2 && !digits.empty() && digits.back() == '='; ++pad) digits.remove_suffix(1);
  return decodeDigits(digits, Alphabet::Standard, "Base64 alphabet");
}

Expected<std::string> DecodeBase64URL(std::string_view text) {
  return decodeDigits(text, Alphabet::URL, "URL alphabet");
}

}  // namespace zozure
