// Reading a support link back: the input's first byte says what the rest is ("L" a link as a
// person pastes it, "J" the report's JSON text, "D" raw DEFLATE bytes), the rest is packed into a
// link as needed and read. A link that reads gives a report whose JSON writes and parses back, and a
// page view that writes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/views/done.h"
#include "ui/views/read_view.h"
#include "zozure/base/base64.h"
#include "zozure/base/deflate.h"
#include "zozure/base/jsonout.h"
#include "zozure/catalogue/config.h"
#include "zozure/report/report.h"
#include "zozure/report/report_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zozure::Config cfg = [] {
    auto c = zozure::DefaultConfig();
    if (!c) std::abort();
    return *c;
  }();
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string link;
  switch (data[0]) {
    case 'J': {
      auto packed = zozure::DeflateRaw(in);
      if (!packed) return 0;
      link = zozure::ReportLinkPrefix() + zozure::EncodeBase64URL(*packed);
      break;
    }
    case 'D':
      link = "r=" + zozure::EncodeBase64URL(in);
      break;
    default:
      link = std::string(in);
  }
  auto read = zozure::ReadReportLink(link);
  if (!read) {
    if (read.error().Message().empty() || read.error().Message().find('\n') != std::string::npos) std::abort();
    return 0;
  }
  auto again = nlohmann::ordered_json::parse(zozure::DumpJSON(read->JSON, 2), nullptr, false);
  if (!again.is_object() || again != read->JSON) std::abort();
  (void)zozure::DumpJSON(zozure::ReportJSON(read->Report));
  ui::ReadView view = ui::MakeReadView(cfg, *read);
  (void)zozure::DumpJSON(ui::DoneJSON(view.View));
  (void)zozure::DumpJSON(view.Read);
  return 0;
}
