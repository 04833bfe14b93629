// Recognition over presented certificates: the input is a chain of DER certificates, each behind
// a two-byte length; their names go through the observation, the issuer label and recognition.
#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/observation.h"
#include "zozure/diagnosis/recognition.h"
#include "zozure/net/cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zozure::Config cfg = *zozure::DefaultConfig();
  zozure::Fetched f;
  f.Status = 200;
  f.TLSReached = true;
  while (size >= 2 && f.Chain.size() < 4) {
    size_t len = (size_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    if (len > size) len = size;
    const unsigned char* p = data;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(len));
    data += len;
    size -= len;
    if (x == nullptr) continue;
    f.Chain.push_back(zozure::Cert::Adopt(x));
  }
  for (const auto& c : f.Chain) {
    (void)zozure::issuerLabel(c);
    (void)zozure::NameOrganisations(X509_get_issuer_name(c.get()));
    (void)zozure::NameCommonName(X509_get_subject_name(c.get()));
    (void)zozure::NameOneLine(X509_get_issuer_name(c.get()));
  }
  auto obs = zozure::Observe("storage", "storage.kelva.example", {"10.0.0.1"}, &f, nullptr);
  (void)zozure::Recognise(cfg, {obs});
  return 0;
}
