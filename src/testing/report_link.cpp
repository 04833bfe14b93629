#include "testing/report_link.h"

#include "zozure/base/base64.h"
#include "zozure/base/deflate.h"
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
  auto text = InflateRaw(*packed, kMaxInflatedReport, "the link's report");
  if (!text) return Fail(text.error());
  auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded()) return Fail("the inflated report is not JSON");
  return j;
}

std::string LinkOf(std::string_view text) {
  auto packed = DeflateRaw(text);
  // If deflating fails, the link carries an empty report.
  return ReportLinkPrefix() + EncodeBase64URL(packed ? *packed : std::string());
}

Expected<nlohmann::ordered_json> DecodeReportLink(std::string_view link) {
  auto fragment = LinkFragment(link);
  if (!fragment) return Fail(fragment.error());
  return DecodeReport(*fragment);
}

}  // namespace zozure::testing
