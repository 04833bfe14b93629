/*
 * Keeps OpenSSL certificates under counted ownership and turns their X.509 names into text. Adopt
 * is where a raw pointer gets its deleter, and Share goes through it. The name helpers pick
 * entries by NID, and issuerLabel joins their results, falling back to the whole name when there
 * is neither O nor CN.
 */
#include "zozure/net/cert.h"

#include <openssl/bio.h>
#include <openssl/objects.h>

namespace zozure {

Cert Cert::Adopt(X509* owned) {
  Cert c;
  if (owned != nullptr) c.p_ = std::shared_ptr<X509>(owned, Free{});
  return c;
}

Cert Cert::Share(X509* borrowed) {
  if (borrowed == nullptr) return Cert();
  // The deleter set in Adopt drops one reference, so one is added first; without it the lender's
  // own reference would be released.
  X509_up_ref(borrowed);
  return Adopt(borrowed);
}

namespace {

std::string entryText(const X509_NAME_ENTRY* e) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0 || utf8 == nullptr) return "";
  std::string s(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return s;
}

std::vector<std::string> entries(const X509_NAME* name, int nid) {
  std::vector<std::string> out;
  if (name == nullptr) return out;
  // The search begins after the index given: -1 starts at the first entry, and i moves past the
  // last match.
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i))
    out.push_back(entryText(X509_NAME_get_entry(name, i)));
  return out;
}

}  // namespace

std::vector<std::string> NameOrganisations(const X509_NAME* name) { return entries(name, NID_organizationName); }

std::string NameCommonName(const X509_NAME* name) {
  auto cns = entries(name, NID_commonName);
  return cns.empty() ? "" : cns.front();
}

std::string NameOneLine(const X509_NAME* name) {
  if (name == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "";
  // RFC 2253: most significant last in the certificate, written first; UTF-8 kept as it is.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string s(data, n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return s;
}

std::string issuerLabel(const Cert& cert) {
  if (!cert) return "";
  const X509_NAME* issuer = X509_get_issuer_name(cert.get());
  std::vector<std::string> parts = NameOrganisations(issuer);
  // O "Nobody" with CN "Nobody Sub" gives "Nobody Nobody Sub"; an empty CN adds no trailing space.
  if (std::string cn = NameCommonName(issuer); !cn.empty()) parts.push_back(cn);
  if (parts.empty()) return NameOneLine(issuer);
  std::string label = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) label += " " + parts[i];
  return label;
}

}  // namespace zozure
