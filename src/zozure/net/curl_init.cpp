#include "zozure/net/curl_init.h"

#include <curl/curl.h>

#include <mutex>

namespace zozure {

void InitHTTPClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace zozure
