/*
 * Makes curl create a handle's sockets through OpenSocket; CURL_SOCKET_BAD from it makes curl fail
 * that connection attempt.
 */
#include "zozure/net/socket.h"

namespace zozure {
namespace {

curl_socket_t openForCurl(void*, curlsocktype, curl_sockaddr* a) {
  return OpenSocket(a->family, a->socktype, a->protocol);
}

}  // namespace

bool UninheritedSockets(CURL* h) {
  return curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openForCurl) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr) == CURLE_OK;
}

}  // namespace zozure
