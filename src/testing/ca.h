// A test certificate authority made by the test itself: a root, an intermediate and leaf
// certificates for loopback servers, written as PEM files in a temporary folder.
//
// A CA that stands for the public Web PKI must carry a name that isPublicIssuer recognises (the
// default below: "O=Internet Security Research Group, CN=ISRG Root X1" and "O=Let's Encrypt, CN=R11").
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "zozure/net/cert.h"

namespace zozure::testing {

struct NameParts {
  std::vector<std::string> O;  // organisations, in order (may be empty)
  std::string CN;              // common name (may be empty)
  // Further attributes as (short name, value), e.g. {"C", "FR"}, added before O and CN.
  std::vector<std::pair<std::string, std::string>> Other = {};
};

// A leaf certificate and its key, as files a TLS server can load.
struct Leaf {
  std::string ChainFile;  // PEM: leaf then intermediate
  std::string KeyFile;    // PEM private key
  zozure::Cert Cert;      // the leaf
};

class TestCA {
 public:
  // A root and an intermediate with these names. Throws nothing; aborts the test on failure.
  TestCA(NameParts root = {{"Internet Security Research Group"}, "ISRG Root X1"},
         NameParts intermediate = {{"Let's Encrypt"}, "R11"});
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  // A leaf for DNS names and/or IP literals (the first is also its CN), valid now.
  Leaf Issue(const std::vector<std::string>& names);
  // A leaf issued directly by the root (no intermediate in its chain file).
  Leaf IssueFromRoot(const std::vector<std::string>& names);
  // A leaf whose only name is its CN, without subject alternative names (as legacy devices make).
  Leaf IssueCommonNameOnly(const std::string& cn);

  const std::string& RootFile() const { return rootFile_; }  // PEM of the root alone
  zozure::CertChain Roots() const { return {root_}; }
  const zozure::Cert& Root() const { return root_; }
  const zozure::Cert& Intermediate() const { return inter_; }
  const std::string& Dir() const { return dir_; }

 private:
  Leaf issue(const std::vector<std::string>& names, bool fromRoot, const std::string& cn);
  std::string dir_;
  EVP_PKEY* rootKey_ = nullptr;
  EVP_PKEY* interKey_ = nullptr;
  zozure::Cert root_;
  zozure::Cert inter_;
  std::string rootFile_;
  std::string interPem_;
  int serial_ = 1;
};

// Makes this process trust the roots in file as the system's roots. On Linux only those: SSL_CERT_FILE
// names it, SSL_CERT_DIR a missing folder (so the system's roots are not read either), CURL_CA_BUNDLE
// is cleared. On Windows they join the current user's root store (in place of the roots an earlier
// call added, and until the process ends), where the chain engine finds them; the tests that call it
// run one at a time there (scripts/test-windows).
void TrustOnly(const std::string& file);

}  // namespace zozure::testing
