// The program's own sockets: the system's socket library, started once for the whole program (every
// part that makes sockets itself, the core's, the screen's and the tests', starts it here), and
// sockets that no child process inherits: close-on-exec from the moment they exist on Linux, not
// inheritable on Windows. A browser, the window program or a web view's helper started while a
// pass runs must never hold one of its connections open at the school's proxy.
#pragma once

#include <curl/curl.h>

namespace zozure {

// Starts the system's socket library on the first call (Winsock 2.2 on Windows; Linux needs
// nothing); later calls only repeat the first answer. True when sockets can be used. Any thread.
bool StartSockets();

// A new socket like socket(family, type, protocol), never inherited; CURL_SOCKET_BAD on failure
// (errno, or WSAGetLastError, tells why).
curl_socket_t OpenSocket(int family, int type, int protocol);

// Keeps an existing socket (made by a library that gives no say in how) from child processes.
// False when the flag could not be set.
bool KeepFromChildren(curl_socket_t s);

// Makes curl open every socket of the handle through OpenSocket (its open-socket hook).
bool UninheritedSockets(CURL* h);

}  // namespace zozure
