// getaddrinfo through Winsock (the program starts Winsock before any request: libcurl's global
// initialisation does, and it runs before a pass).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <string>

#include "zozure/net/resolver.h"

namespace zozure {

Expected<std::vector<IPAddr>> systemAddresses(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // WSATRY_AGAIN: no server answered (a time-out, or a server failure instead of an answer).
  if (rc == EAI_AGAIN) return Fail(noDNSAnswer(name, "error " + std::to_string(rc)));
  if (rc != 0) {
    ErrCode code = (rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL) ? ErrCode::Resolve : ErrCode::Other;
    return Fail("lookup " + name + ": error " + std::to_string(rc), code);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, freeaddrinfo);
  std::vector<IPAddr> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    IPAddr a;
    if (ai->ai_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      std::copy_n(reinterpret_cast<const uint8_t*>(&in), 4, a.Bytes.begin());
      a.V4 = true;
    } else if (ai->ai_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      std::copy_n(reinterpret_cast<const uint8_t*>(&in6), 16, a.Bytes.begin());
    } else {
      continue;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace zozure
