// The records of a job file besides the options: the per-picture settings
// (58 bytes), the overlay object (320 bytes) and the tile (16 bytes), each
// read and written field by field in little-endian order.
//
// Reading checks every value; a value outside its range takes the value a
// new object or picture would have. What has no sensible default (an object
// of an unknown kind, a rectangle that is not one) makes the record fail, and
// the caller treats the file as broken.
#pragma once

#include "engine/pagepicture.h"
#include "engine/rectlist.h"
#include "platform/win/wintypes.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::size_t kDibSettingsSize = 58;
inline constexpr std::size_t kOverlayRecordSize = 320;
inline constexpr std::size_t kTileRecordSize = 16;

// Coordinates in 1/100 mm; a hundred metres is beyond any page or bed, and
// keeps every sum of two coordinates inside 32 bits.
inline constexpr std::int32_t kMaxCoordinate = 10000000;
inline bool InRangeCoordinate(std::int32_t v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; }

std::array<std::uint8_t, kDibSettingsSize> EncodeDibSettings(const TDIBSettings& s);
TDIBSettings DecodeDibSettings(std::span<const std::uint8_t, kDibSettingsSize> bytes);

// The stored form of an overlay object. The run-time reference fields of the
// record (font, lines, two bitmaps) are written as zero and never read.
struct TOverlayRecord {
    TRect Rect;
    std::uint8_t Kind = 0;
    std::int32_t Color = 0;
    std::int32_t Border = 0;
    QString FontName;  // at most 255 characters as stored
    std::int32_t FontSize = 0;
    std::uint8_t FontStyle = 0;
    std::int32_t FontColor = 0;
    std::int32_t Rotation = 0;
    std::int32_t Alignment = 0;

    friend bool operator==(const TOverlayRecord&, const TOverlayRecord&) = default;
};

std::array<std::uint8_t, kOverlayRecordSize> EncodeOverlayRecord(const TOverlayRecord& r);
// Empty for a kind other than cover, highlighter and text, or a rectangle
// that is inverted or beyond kMaxCoordinate.
std::optional<TOverlayRecord> DecodeOverlayRecord(std::span<const std::uint8_t, kOverlayRecordSize> bytes);

// The file copy of an object's font and fields, and back: the object gets a
// new font from the record and no lines or bitmaps.
TOverlayRecord OverlayRecordFrom(const TOverlayObject& o);
TOverlayObject OverlayObjectFrom(const TOverlayRecord& r);

// Tiles: Left, Top, Right, Bottom.
std::array<std::uint8_t, kTileRecordSize> EncodeTile(const TRect& r);
TRect DecodeTile(std::span<const std::uint8_t, kTileRecordSize> bytes);
// A rectangle every later computation can take: Left <= Right, Top <= Bottom,
// all inside +-kMaxCoordinate.
bool IsSaneRect(const TRect& r);

std::vector<std::uint8_t> EncodeTiles(const std::vector<TRect>& tiles);
