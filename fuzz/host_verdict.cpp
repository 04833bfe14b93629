// The verdict of a host's answer with the built-in catalogue: the first byte picks the status and
// the host, header lines ("Name: value") follow up to a blank line, then the body.
#include <cstdint>
#include <string>
#include <string_view>

#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/observation.h"
#include "zozure/diagnosis/verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zozure::Config cfg = *zozure::DefaultConfig();
  if (size < 1 || cfg.Hosts.empty()) return 0;
  static const int statuses[] = {200, 204, 206, 301, 302, 403, 404, 407, 500, 503};
  zozure::Fetched f;
  f.Status = statuses[data[0] % 10];
  const zozure::HostDef& host = cfg.Hosts[(data[0] >> 4) % cfg.Hosts.size()];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    f.Header[std::string(line.substr(0, colon))].emplace_back(line.substr(colon + 1));
  }
  f.Body = std::string(in);
  f.Bytes = static_cast<int64_t>(f.Body.size());
  f.Location = zozure::HeaderValue(f.Header, "Location");
  f.ContentType = zozure::HeaderValue(f.Header, "Content-Type");
  (void)zozure::HostVerdict(cfg, f, host);
  (void)zozure::Observe(host.ID, host.Host(), {}, &f, &f);
  return 0;
}
