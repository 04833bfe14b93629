#include "testing/report_link.h"

#include <zlib.h>

#include <openssl/evp.h>

#include "zozure/report/report.h"
#include "zozure/report/report_read.h"

namespace zozure::testing {

Expected<std::string> LinkFragment(std::string_view link) {
  auto pos = link.find("#r=");
  if (pos == std::string_view::npos) return Fail("no #r= fragment in the link");
  return std::string(link.substr(pos + 3));
}

Expected<nlohmann::ordered_json> DecodeReport(std::string_view encoded) {
  auto packed = DecodeBase64URL(encoded);
  if (!packed) return Fail(packed.error());
  auto text = InflateRaw(*packed);
  if (!text) return Fail(text.error());
  auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded()) return Fail("the inflated report is not JSON");
  return j;
}

std::string DeflateRaw(std::string_view in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::string Base64URL(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          int(in.size()));
  out.resize(size_t(n < 0 ? 0 : n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string LinkOf(std::string_view text) { return ReportLinkPrefix() + Base64URL(DeflateRaw(text)); }

Expected<nlohmann::ordered_json> DecodeReportLink(std::string_view link) {
  auto fragment = LinkFragment(link);
  if (!fragment) return Fail(fragment.error());
  return DecodeReport(*fragment);
}

}  // namespace zozure::testing
