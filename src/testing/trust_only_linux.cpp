// The tests' trusted roots on Linux: OpenSSL's default paths, steered by the environment.
#include "testing/ca.h"
#include "testing/env.h"

namespace zozure::testing {

void TrustOnly(const std::string& file) {
  SetEnv("SSL_CERT_FILE", file);
  // Without SSL_CERT_DIR OpenSSL falls back to its built-in folder of system roots; a folder that
  // does not exist keeps the trust to the one file.
  SetEnv("SSL_CERT_DIR", "/nonexistent/zozure-no-certificates");
  UnsetEnv("CURL_CA_BUNDLE");
}

}  // namespace zozure::testing
