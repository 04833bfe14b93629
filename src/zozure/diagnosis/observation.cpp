#include "zozure/diagnosis/observation.h"

#include "zozure/base/unicode.h"
#include "zozure/net/cert.h"

namespace zozure {
namespace {

// The name a display chain shows for an issuer: its common name, else its first organisation.
std::string chainName(const X509_NAME* issuer) {
  std::string cn = NameCommonName(issuer);
  if (!cn.empty()) return cn;
  std::vector<std::string> orgs = NameOrganisations(issuer);
  return orgs.empty() ? "" : orgs.front();
}

}  // namespace

std::optional<HTTPAnswer> answerOf(const Fetched& f) {
  if (f.Status == 0) return std::nullopt;
  return HTTPAnswer{f.Status, f.Header, DecodeBody(f.Body), f.Location, f.PeerAddr};
}

HostObservation Observe(std::string id, std::string host, std::vector<std::string> addrs, const Fetched* secure,
                        const Fetched* plain) {
  HostObservation o;
  o.ID = std::move(id);
  o.Host = std::move(host);
  o.Addrs = std::move(addrs);
  if (secure != nullptr) {
    o.HTTPS = answerOf(*secure);
    if (!secure->Chain.empty()) {
      o.LeafIssuer = issuerLabel(secure->Chain.front());
      // Set only when a chain was presented; without one it keeps its default, false.
      o.CertTrusted = !secure->VerifyErr.has_value();
      o.Chain.push_back(o.Host);
      for (size_t i = 0; i < secure->Chain.size(); ++i) {
        X509* cert = secure->Chain[i].get();
        if (cert == nullptr) continue;
        const X509_NAME* issuer = X509_get_issuer_name(cert);
        o.IssuerText.push_back(NameOneLine(issuer));
        // A forged intermediate's own name is as telling as the issuer it names.
        if (i > 0) o.IssuerText.push_back(NameOneLine(X509_get_subject_name(cert)));
        std::string name = chainName(issuer);
        // The host pushed before the loop keeps back() valid. Only the previous entry is compared,
        // so a name that returns after a different one is listed again.
        if (!name.empty() && name != o.Chain.back()) o.Chain.push_back(name);
      }
    }
  }
  if (plain != nullptr && plain->Status > 0) o.PlainHTTP = answerOf(*plain);
  return o;
}

}  // namespace zozure
