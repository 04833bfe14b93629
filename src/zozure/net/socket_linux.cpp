/*
 * Sets close-on-exec within socket() itself, leaving no gap for a concurrent fork and exec;
 * existing descriptors keep their other flags.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include "zozure/net/socket.h"

namespace zozure {

bool StartSockets() { return true; }

curl_socket_t OpenSocket(int family, int type, int protocol) {
  int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return s < 0 ? CURL_SOCKET_BAD : s;
}

bool KeepFromChildren(curl_socket_t s) {
  int flags = ::fcntl(s, F_GETFD);
  return flags >= 0 && ::fcntl(s, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace zozure
