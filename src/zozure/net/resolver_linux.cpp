// getaddrinfo through the C library.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "zozure/net/resolver.h"

namespace zozure {

Expected<std::vector<IPAddr>> systemAddresses(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // A temporary failure is the resolver's word for "no server answered": a time-out, no server
  // reachable, or a server that failed or refused instead of answering.
  if (rc == EAI_AGAIN) return Fail(noDNSAnswer(name, gai_strerror(rc)));
  if (rc != 0) {
    ErrCode code = (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_AGAIN || rc == EAI_FAIL) ? ErrCode::Resolve
                                                                                                : ErrCode::Other;
    return Fail("lookup " + name + ": " + gai_strerror(rc), code);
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
