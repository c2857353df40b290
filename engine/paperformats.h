// The built-in paper formats and colour presets, in German and English, and
// the working tables of the active language.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <span>

// A paper format as stored: 113 bytes, name length, 100 name bytes
// (Windows-1252, zero behind the name), width, height, aspect group.
struct TPaperFormat {
    static constexpr std::size_t kNameCapacity = 100;
    static constexpr std::size_t kRecordSize = 113;

    std::uint8_t NameLength = 0;
    std::array<std::uint8_t, kNameCapacity> Name{};
    std::int32_t Width = 0;        // 1/100 mm
    std::int32_t Height = 0;       // 1/100 mm
    std::int32_t AspectGroup = 0;  // 0 free; equal non-zero groups share a page ratio

    QString name() const;
    // Name from text (Windows-1252, cut at 100 bytes; the rest of the bytes zero).
    void setName(const QString& text);

    std::array<std::uint8_t, kRecordSize> encode() const;
    // Reads a stored record as it stands; a name length over 100 counts as 100.
    static TPaperFormat decode(std::span<const std::uint8_t, kRecordSize> bytes);

    friend bool operator==(const TPaperFormat&, const TPaperFormat&) = default;
};

struct TColorPreset {
    QString Name;
    std::int32_t Brightness = 50;
    std::int32_t Contrast = 50;
    std::int32_t Colors = 50;
    std::int32_t Gamma = 50;
    std::int32_t Sharpness = 50;
};

inline constexpr int kPaperFormatCount = 16;
inline constexpr int kColorPresetCount = 5;

// Working tables of the active language; entry 0 is the free format and the
// neutral preset.
extern std::array<TPaperFormat, kPaperFormatCount> PaperFormats;
extern std::array<TColorPreset, kColorPresetCount> ColorPresets;

// Copies the tables of LanguageFlag into the working tables (nothing for a
// flag other than 0 or 1).
void InitDeviceTables();
