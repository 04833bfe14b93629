#include "testing/ca.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "testing/env.h"
#include "zozure/base/ipaddr.h"

namespace zozure::testing {
namespace {

EVP_PKEY* newKey() {
  // EC P-256 keeps the tests fast; every TLS stack here speaks it.
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == nullptr) ADD_FAILURE() << "key generation failed";
  return k;
}

X509_NAME* makeName(const NameParts& n) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& [field, value] : n.Other)
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  for (const auto& o : n.O)
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.c_str()), -1, -1, 0);
  if (!n.CN.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(n.CN.c_str()), -1, -1, 0);
  return name;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) {
    ADD_FAILURE() << "extension " << nid << " " << value;
    return;
  }
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Whether x's ECDSA signature has r and s of 32 bytes each (P-256).
bool fullLengthSignature(const X509* x) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, x);
  if (sig == nullptr) return false;
  const unsigned char* p = sig->data;
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, sig->length);
  if (es == nullptr) return true;  // not ECDSA
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(es, &r, &s);
  bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(es);
  return full;
}

X509* makeCert(EVP_PKEY* key, X509_NAME* subject, X509* issuer, EVP_PKEY* issuerKey, int64_t serial, bool ca,
               const std::vector<std::string>& names) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
  X509_set_pubkey(x, key);
  X509_set_subject_name(x, subject);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);
  X509* iss = issuer ? issuer : x;
  if (ca) {
    addExt(x, iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(x, iss, NID_basic_constraints, "critical,CA:FALSE");
    addExt(x, iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(x, iss, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto& n : names) {
      bool ip = IsIPLiteral(n);
      if (!san.empty()) san += ",";
      san += (ip ? "IP:" : "DNS:") + n;
    }
    if (!san.empty()) addExt(x, iss, NID_subject_alt_name, san);
  }
  addExt(x, iss, NID_subject_key_identifier, "hash");
  if (issuer) addExt(x, iss, NID_authority_key_identifier, "keyid:always");
  // Signed again while r or s of the ECDSA signature is shorter than the curve's 32 bytes (about one
  // signature in 128): wine 8's chain engine takes such a signature for a bad one. The
  // certificate is as valid either way.
  for (int tries = 0; tries < 64; ++tries) {
    if (X509_sign(x, issuerKey, EVP_sha256()) == 0) {
      ADD_FAILURE() << "signing failed";
      break;
    }
    if (fullLengthSignature(x)) break;
  }
  return x;
}

std::string pem(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  std::string s(d, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string keyPem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  std::string s(d, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// The first serial number of a new authority: random, as a real authority's are. Certificate
// stores tell certificates apart by issuer name and serial number, and every authority made here
// with the default names has the same issuer names: with serials counted from 1, the roots of two
// tests (two processes sharing Windows' user root store) would count as the same certificate there.
int64_t firstSerial() {
  uint64_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) ADD_FAILURE() << "no random serial";
  // Positive, with room for every certificate one authority issues.
  return static_cast<int64_t>((r >> 2) | (uint64_t{1} << 60));
}

}  // namespace

TestCA::TestCA(NameParts root, NameParts intermediate) : serial_(firstSerial()) {
  dir_ = MakeTempDir("zozure-ca-");
  if (dir_.empty()) ADD_FAILURE() << "no temporary folder";
  rootKey_ = newKey();
  interKey_ = newKey();
  X509_NAME* rn = makeName(root);
  X509* r = makeCert(rootKey_, rn, nullptr, rootKey_, serial_++, true, {});
  X509_NAME_free(rn);
  X509_NAME* in = makeName(intermediate);
  X509* i = makeCert(interKey_, in, r, rootKey_, serial_++, true, {});
  X509_NAME_free(in);
  root_ = Cert::Adopt(r);
  inter_ = Cert::Adopt(i);
  rootFile_ = dir_ + "/root.pem";
  writeFile(rootFile_, pem(r));
  interPem_ = pem(i);
}

TestCA::~TestCA() {
  EVP_PKEY_free(rootKey_);
  EVP_PKEY_free(interKey_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Leaf TestCA::Issue(const std::vector<std::string>& names) {
  return issue(names, false, names.empty() ? "" : names.front());
}
Leaf TestCA::IssueFromRoot(const std::vector<std::string>& names) {
  return issue(names, true, names.empty() ? "" : names.front());
}
Leaf TestCA::IssueCommonNameOnly(const std::string& cn) { return issue({}, false, cn); }

Leaf TestCA::issue(const std::vector<std::string>& names, bool fromRoot, const std::string& cn) {
  EVP_PKEY* key = newKey();
  X509_NAME* sn = makeName({{}, cn});
  int64_t serial = serial_++;
  X509* x = fromRoot ? makeCert(key, sn, root_.get(), rootKey_, serial, false, names)
                     : makeCert(key, sn, inter_.get(), interKey_, serial, false, names);
  X509_NAME_free(sn);
  Leaf leaf;
  leaf.ChainFile = dir_ + "/leaf" + std::to_string(serial) + ".pem";
  leaf.KeyFile = dir_ + "/leaf" + std::to_string(serial) + ".key";
  writeFile(leaf.ChainFile, pem(x) + (fromRoot ? "" : interPem_));
  writeFile(leaf.KeyFile, keyPem(key));
  leaf.Cert = Cert::Adopt(x);
  EVP_PKEY_free(key);
  return leaf;
}

}  // namespace zozure::testing
