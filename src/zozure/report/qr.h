// The QR code of the support link: a module matrix at error-correction level L and its SVG.
#pragma once

#include <string>
#include <vector>

#include "zozure/base/error.h"

namespace zozure {

// Rows from the top, modules from the left, true for dark; no quiet zone.
using QRModules = std::vector<std::vector<bool>>;

// Encodes text at level L in the smallest version. Fails on empty or too-long text.
[[nodiscard]] Expected<QRModules> QRMatrix(const std::string& text);
// One line of SVG: a white square of N+8 units and one black path, the four-unit margin included.
std::string QRSvg(const QRModules& matrix);

}  // namespace zozure
