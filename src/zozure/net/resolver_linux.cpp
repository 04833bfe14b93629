// getaddrinfo through the C library.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <set>

#include "zozure/net/resolver.h"

namespace zozure {

Expected<std::vector<std::string>> SystemLookup(const std::string& name) {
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
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET)
      addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    else if (ai->ai_family == AF_INET6)
      addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    if (addr == nullptr || inet_ntop(ai->ai_family, addr, text, sizeof text) == nullptr) continue;
    if (seen.insert(text).second) out.emplace_back(text);
  }
  freeaddrinfo(res);
  if (out.empty()) return Fail("lookup " + name + ": no addresses", ErrCode::Resolve);
  return out;
}

}  // namespace zozure
