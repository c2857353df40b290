// The launcher's tray icon, drawn here in code: a copier seen from the front
// with its blue scan light and a sheet coming out.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace starterart {

// The colour of the scan light, the icon's most visible colour.
inline constexpr QRgb kScanLight = 0xFF1E90FF;

// The icon at one size (square, transparent around the copier).
QPixmap StarterPixmap(int size);
// The icon at the sizes notification areas ask for.
QIcon StarterIcon();

}  // namespace starterart
