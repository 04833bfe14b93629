// libcurl's one-time set-up, done before the first transfer of the program (curl_global_init is not
// safe to run while another thread uses libcurl, and left to the first curl_easy_init it runs inside
// that request's time: with SSPI, loading the system's security packages takes a noticeable part of
// a short time limit under wine).
#pragma once

namespace zozure {

// Sets libcurl up once in the program; later calls return at once. Safe from any thread. It also
// runs once while the program starts, before main.
void InitHTTPClient();

}  // namespace zozure
