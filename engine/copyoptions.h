// The copy options record: every option of a copy job in the 274 bytes that a
// job file stores as OPTIONS.DAT and a profile turns into INI keys.
//
// The record is read and written field by field in little-endian order.
// Reading checks every value against its range; a value outside it takes the
// value a new job would have, so a damaged file can never set a copy count of
// minus one or a slider of 5000.
#pragma once

#include "engine/paperformats.h"

#include <array>
#include <cstdint>
#include <span>

struct TCopyOptions {
    static constexpr std::size_t kRecordSize = 274;

    std::uint8_t Mirror = 0;
    std::uint8_t Rotate = 0;
    std::uint8_t ColorDepth = 1;  // 1 black and white, 2 grey, 3 256 colours, 4 true colour
    std::uint8_t Quality = 0;     // 0 high, 1 normal, 2 low, 3 free
    std::array<std::uint8_t, 4> Reserved{};
    TPaperFormat OriginalFormat;
    TPaperFormat CopyFormat;
    std::int32_t Copies = 1;
    std::uint8_t Collate = 0;
    std::uint8_t PrintableArea = 0;
    std::uint8_t Poster = 0;
    std::int32_t SheetsAcross = 1;
    std::int32_t SheetsDown = 1;
    std::uint8_t OriginalFixed = 0;
    std::uint8_t OriginalLocked = 0;
    std::uint8_t CopyFixed = 0;
    std::uint8_t CopyLocked = 0;
    std::int32_t BrightnessValue = 50;
    std::int32_t ContrastValue = 50;
    std::int32_t SaturationValue = 50;
    std::int32_t GammaValue = 50;
    std::int32_t SharpnessValue = 50;
    std::uint8_t PictureFormat = 4;  // only in a job file: 0..2 JPEG 75/50/25, 3 TIFF, 4 BMP

    std::array<std::uint8_t, kRecordSize> encode() const;
    // Values outside their range take the defaults above (a paper format
    // with a negative or absurd size becomes the free format).
    static TCopyOptions decode(std::span<const std::uint8_t, kRecordSize> bytes);

    friend bool operator==(const TCopyOptions&, const TCopyOptions&) = default;
};

// Ranges a stored value must keep.
inline constexpr std::int32_t kMaxCopies = 999;
inline constexpr std::int32_t kMaxPosterSheets = 6;
inline constexpr std::int32_t kMaxSlider = 100;
inline constexpr std::uint8_t kMaxPictureFormat = 4;
// No paper or scanner bed is ten metres long; a size beyond this is damage.
inline constexpr std::int32_t kMaxFormatSide = 1000000;

// Picture formats of a job file.
inline constexpr std::uint8_t pfJpeg75 = 0;
inline constexpr std::uint8_t pfJpeg50 = 1;
inline constexpr std::uint8_t pfJpeg25 = 2;
inline constexpr std::uint8_t pfTiff = 3;
inline constexpr std::uint8_t pfBmp = 4;

// Range checks shared by the record and the profile keys.
inline bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }
inline std::uint8_t CheckedFlag(std::uint8_t v) { return v <= 1 ? v : 0; }
// The format as stored, or the free format when its sizes cannot be a paper.
TPaperFormat CheckedFormat(const TPaperFormat& f);
