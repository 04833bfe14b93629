// What was observed of one host: the input of filter recognition.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zozure/net/fetch.h"

namespace zozure {

// One HTTP answer as recognition sees it.
struct HTTPAnswer {
  int Status = 0;
  HeaderMap Header;
  std::string Body;      // the stored body decoded with DecodeBody
  std::string Location;  // the "Location" header
  std::string Addr;      // the address the answer came from (a proxy's when one was used); empty: not known
};

struct HostObservation {
  std::string ID;                      // row id ("app" for the app endpoint)
  std::string Host;                    // the host name checked
  std::vector<std::string> Addrs;      // resolved addresses, ascending text order
  std::vector<std::string> Chain;      // host name, then issuer names (CN, else first O), no repeats in a row
  std::vector<std::string> IssuerText; // issuer one-line names, plus subjects after the leaf
  std::string LeafIssuer;              // issuerLabel of the first certificate
  std::optional<HTTPAnswer> HTTPS;
  std::optional<HTTPAnswer> PlainHTTP;
  bool CertTrusted = false;
  int64_t LookupMs = -1;               // how long the name's look-up took when a DNS server answered; -1: none
};

// The answer of a fetch, or none when it got no HTTP answer (Status 0).
std::optional<HTTPAnswer> answerOf(const Fetched& f);

// The observation of a host from its resolved addresses and its fetches (either may be absent).
HostObservation Observe(std::string id, std::string host, std::vector<std::string> addrs,
                        const Fetched* secure, const Fetched* plain);

}  // namespace zozure
