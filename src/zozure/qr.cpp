// Placeholder until the QR code lands.
#include "zozure/qr.h"

namespace zozure {
Expected<QRModules> QRMatrix(const std::string&) { return Fail("not built yet"); }
std::string QRSvg(const QRModules&) { return ""; }
}  // namespace zozure
