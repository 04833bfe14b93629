// The QR code of the support link, drawn by qrcodegen and written as one line of SVG.
#include "zozure/report/qr.h"

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

namespace zozure {

Expected<QRModules> QRMatrix(const std::string& text) {
  if (text.empty()) return Fail("qr: empty text");
  std::vector<qrcodegen::QrSegment> segs;
  if (text.find('\0') == std::string::npos) {
    segs = qrcodegen::QrSegment::makeSegments(text.c_str());
  } else {
    // makeSegments reads a C string; a text with a NUL inside goes in one byte segment.
    segs.push_back(qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
  }
  // qrcodegen signals a text too long for any version with an exception; it stops here.
  try {
    // Level L and no raising of the level: the smallest version wins, the phone reads it easier.
    qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(segs, qrcodegen::QrCode::Ecc::LOW,
                                                             qrcodegen::QrCode::MIN_VERSION,
                                                             qrcodegen::QrCode::MAX_VERSION, -1, false);
    int n = qr.getSize();
    QRModules m(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n)));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) m[static_cast<size_t>(y)][static_cast<size_t>(x)] = qr.getModule(x, y);
    return m;
  } catch (const qrcodegen::data_too_long& e) {
    return Fail(std::string("qr: ") + e.what());
  } catch (const std::exception& e) {
    return Fail(std::string("qr: ") + e.what());
  }
}

std::string QRSvg(const QRModules& matrix) {
  const size_t side = matrix.size() + 8;
  std::string path;
  for (size_t y = 0; y < matrix.size(); ++y)
    for (size_t x = 0; x < matrix[y].size(); ++x)
      if (matrix[y][x]) fmt::format_to(std::back_inserter(path), "M{} {}h1v1h-1z", x + 4, y + 4);
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
      "<rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path d=\"{1}\" fill=\"#000\"/></svg>",
      side, path);
}

}  // namespace zozure
