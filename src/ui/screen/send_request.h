// The body of a send to support: {"email","message","locale"} read from at most the first 128 KiB
// of the request, and the white space rule that the message check uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// How much of a send body is read.
inline constexpr size_t sendBodyLimit = 131072;

struct sendRequest {
  std::string email;
  std::string message;
  std::string locale;
};

// Decodes the first JSON value of `body` as a send request. Other keys are ignored (whatever
// their values), a missing key or a null reads as empty text, and what follows the object is not
// looked at. None when the body does not start with a JSON object, the object does not end within
// the body, or one of the three keys holds something other than a text or null.
std::optional<sendRequest> decodeSendRequest(std::string_view body);


}  // namespace ui
