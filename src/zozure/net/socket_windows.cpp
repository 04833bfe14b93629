#include <winsock2.h>
#include <windows.h>

#include "zozure/net/socket.h"

namespace zozure {

bool StartSockets() {
  // Never undone with WSACleanup: sockets are used until the program ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

curl_socket_t OpenSocket(int family, int type, int protocol) {
  // Overlapped like socket() itself makes them, and never inherited by a child process.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? CURL_SOCKET_BAD : s;
}

bool KeepFromChildren(curl_socket_t s) {
  return SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace zozure
