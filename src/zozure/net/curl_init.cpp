#include "zozure/net/curl_init.h"

#include <curl/curl.h>

#include <mutex>

namespace zozure {

void InitHTTPClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// At the program's start, while it has one thread and before any check takes its time (a check
// that times its request from before fetch() would otherwise count the set-up in).
[[maybe_unused]] const bool setUpAtStart = (InitHTTPClient(), true);

}  // namespace

}  // namespace zozure
