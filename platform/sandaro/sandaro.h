// Sandaro: JPEG files to DIBs and back, over libjpeg-turbo.
//
// Reading gives a new block with a 40-byte header: 24 bits for colour files
// (CMYK and YCCK turned into RGB), an 8-bit grey ramp for greyscale files, the
// JFIF density as pixels per metre (0 when the file gives no unit). A broken
// file gives 0 and leaves nothing allocated; the process never ends on one.
// Writing never changes its input block, and goes to a file beside the
// target that replaces it only when complete; false reports the failure.
#pragma once

#include "platform/win/globalmem.h"

#include <QString>

#include <array>
#include <cstdint>
#include <span>

// The write options, stored as 9 packed little-endian bytes.
struct TJpegOptions {
    std::int32_t Version = 0;
    std::int32_t Quality = 0;
    std::uint8_t flag = 0;

    friend bool operator==(const TJpegOptions&, const TJpegOptions&) = default;
};
inline constexpr std::size_t kJpegOptionsSize = 9;
std::array<std::uint8_t, kJpegOptionsSize> EncodeJpegOptions(const TJpegOptions& options);
TJpegOptions DecodeJpegOptions(std::span<const std::uint8_t, kJpegOptionsSize> bytes);

std::uint16_t ConvertJPGGetVersion();
// The library has no import dialog; the switch is kept for the callers.
void ConvertJPGtoDIBShowDlg(std::int32_t show);
TDibHandle ConvertJPGtoDIB(const QString& fileName);
// Quality 75.
bool ConvertDIBtoJPG(const QString& fileName, TDibHandle h);
// Quality from the options (clamped to 1..100); nullptr means quality 75.
bool ConvertDIBtoJPGEx(const QString& fileName, TDibHandle h, const TJpegOptions* options);

namespace sandaro {
// Quality of ConvertDIBtoJPG and of a missing options record.
inline constexpr int kDefaultQuality = 75;
// The reader's core, open to tests and the fuzzer; maxPixels lowers the cap.
TDibHandle DibFromJpegBytes(std::span<const std::uint8_t> file, std::uint64_t maxPixels = UINT64_MAX);
bool ImportDialogShown();
}  // namespace sandaro
