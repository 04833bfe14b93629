// How every request of the program identifies itself: the fetcher's, the live socket's upgrade,
// the cloud clients' and the system's proxy look-ups.
#pragma once

#include <string_view>

namespace zozure {

inline constexpr std::string_view UserAgent = "KelvaZozure/1";

}  // namespace zozure
