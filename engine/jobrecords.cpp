// The per-picture, overlay object and tile records of a job file.
#include "engine/jobrecords.h"

#include "platform/win/bytes.h"
#include "platform/win/codepage.h"

#include <bit>
#include <cmath>

namespace {

// The largest plain colour value: three bytes. Anything with the top byte set, and so any negative
// number, is outside it; -1 has to be let through separately.
constexpr std::int32_t kColorMask = 0x00FFFFFF;
// The border choices of the window end at 2 mm.
constexpr std::int32_t kMaxBorder = 20;
// The largest size the platform's font dialog accepts.
constexpr std::int32_t kMaxFontSize = 1638;
// The size a stored font size outside 1..kMaxFontSize is replaced with.
constexpr std::int32_t kNewObjectFontSize = 24;
// The style bits a record may carry. Any further bit makes DecodeOverlayRecord drop the whole
// style.
constexpr std::uint8_t kFontStyleBits = fsBold | fsItalic | fsUnderline | fsStrikeOut;
// The name is stored as a length byte and a field of fixed size; 255 is the most that byte can
// say.
constexpr std::size_t kFontNameCapacity = 255;

// Takes the stored bits as they are. NaN and infinity become def, but a finite value passes
// however large it is; TDIB::SetSettings clamps it later.
float readFloat(win::ByteReader& r, float def)
{
    const float v = std::bit_cast<float>(r.u32());
    return std::isfinite(v) ? v : def;
}

void writeFloat(win::ByteWriter& w, float v) { w.u32(std::bit_cast<std::uint32_t>(v)); }

// A position outside 0..100 becomes 50, the middle, where a new picture's sliders stand.
std::int32_t readSlider(win::ByteReader& r)
{
    const std::int32_t v = r.i32();
    return v >= 0 && v <= 100 ? v : 50;
}

// Cuts or pads with zeros to exactly N bytes, so the record keeps its size even if the field list
// above it does not add up.
template <std::size_t N>
std::array<std::uint8_t, N> toArray(const win::ByteWriter& w)
{
    std::array<std::uint8_t, N> out{};
    const auto& d = w.data();
    std::copy(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(std::min(N, d.size())), out.begin());
    return out;
}

// Negative values fail here, -1 included.
bool isColor(std::int32_t v) { return v >= 0 && v <= kColorMask; }

}  // namespace

// Two coordinates (8 bytes), two flags (2), seven floats (28) and five sliders (20) make the 58
// bytes. There are no field tags, so the order must match DecodeDibSettings exactly.
std::array<std::uint8_t, kDibSettingsSize> EncodeDibSettings(const TDIBSettings& s)
{
    win::ByteWriter w;
    w.i32(s.OriginX);
    w.i32(s.OriginY);
    w.u8(s.FrameOnly);
    w.u8(s.ScanAdjusted);
    writeFloat(w, s.ScanBrightness);
    writeFloat(w, s.ScanContrast);
    writeFloat(w, s.BrightnessFactor);
    writeFloat(w, s.ContrastFactor);
    writeFloat(w, s.SaturationFactor);
    writeFloat(w, s.GammaExponent);
    writeFloat(w, s.SharpnessFactor);
    w.i32(s.BrightnessValue);
    w.i32(s.ContrastValue);
    w.i32(s.SaturationValue);
    w.i32(s.GammaValue);
    w.i32(s.SharpnessValue);
    return toArray<kDibSettingsSize>(w);
}

// Cannot fail: each bad value is replaced on its own, and as every field is read whatever its
// value, the ones after it stay in place.
TDIBSettings DecodeDibSettings(std::span<const std::uint8_t, kDibSettingsSize> bytes)
{
    win::ByteReader r(bytes);
    const TDIBSettings def;
    TDIBSettings s;
    s.OriginX = r.i32();
    s.OriginY = r.i32();
    // One bad coordinate discards both, so that a stored X is not paired with a default Y.
    if (!InRangeCoordinate(s.OriginX) || !InRangeCoordinate(s.OriginY)) {
        s.OriginX = def.OriginX;
        s.OriginY = def.OriginY;
    }
    const std::uint8_t frameOnly = r.u8();
    s.FrameOnly = frameOnly <= 1 ? frameOnly : def.FrameOnly;
    const std::uint8_t adjusted = r.u8();
    s.ScanAdjusted = adjusted <= 1 ? adjusted : def.ScanAdjusted;
    s.ScanBrightness = readFloat(r, def.ScanBrightness);
    s.ScanContrast = readFloat(r, def.ScanContrast);
    s.BrightnessFactor = readFloat(r, def.BrightnessFactor);
    s.ContrastFactor = readFloat(r, def.ContrastFactor);
    s.SaturationFactor = readFloat(r, def.SaturationFactor);
    s.GammaExponent = readFloat(r, def.GammaExponent);
    s.SharpnessFactor = readFloat(r, def.SharpnessFactor);
    s.BrightnessValue = readSlider(r);
    s.ContrastValue = readSlider(r);
    s.SaturationValue = readSlider(r);
    s.GammaValue = readSlider(r);
    s.SharpnessValue = readSlider(r);
    return s;
}

// The rectangle fills bytes 0 to 15, the kind and its padding 16 to 19, colour and border 20 to
// 27, the name with its length byte 28 to 283; the 36 bytes from the font size on complete the
// 320.
std::array<std::uint8_t, kOverlayRecordSize> EncodeOverlayRecord(const TOverlayRecord& o)
{
    win::ByteWriter w;
    w.bytes(EncodeTile(o.Rect));
    w.u8(o.Kind);
    w.zeros(3);
    w.i32(o.Color);
    w.i32(o.Border);
    // The cut comes after the conversion, so it counts stored bytes, and the size fits the length
    // byte below.
    QByteArray name = win::ToCp1252(o.FontName).left(static_cast<qsizetype>(kFontNameCapacity));
    w.u8(static_cast<std::uint8_t>(name.size()));
    w.bytes({reinterpret_cast<const std::uint8_t*>(name.constData()), static_cast<std::size_t>(name.size())});
    // Fills up the name field, so that the font size lies at offset 284 whatever the name: a name
    // of 5 bytes is followed by 250 zeros.
    w.zeros(kFontNameCapacity - static_cast<std::size_t>(name.size()));
    w.i32(o.FontSize);
    w.u8(o.FontStyle);
    w.zeros(3);
    w.i32(o.FontColor);
    w.u32(0);  // font reference
    w.i32(o.Rotation);
    w.i32(o.Alignment);
    w.u32(0);  // lines reference
    w.u32(0);  // screen bitmap
    w.u32(0);  // printer bitmap
    return toArray<kOverlayRecordSize>(w);
}

std::optional<TOverlayRecord> DecodeOverlayRecord(std::span<const std::uint8_t, kOverlayRecordSize> bytes)
{
    win::ByteReader r(bytes);
    TOverlayRecord o;
    o.Rect = DecodeTile(r.bytes(kTileRecordSize).first<kTileRecordSize>());
    o.Kind = r.u8();
    // Kind and rectangle have no fallback, so they decide first whether there is a record at all.
    if (o.Kind < okCover || o.Kind > okText || !IsSaneRect(o.Rect))
        return std::nullopt;
    r.skip(3);
    // The replacement for a bad colour depends on the kind: -1 for text, yellow for cover and
    // highlighter.
    const std::int32_t noColor = o.Kind == okText ? -1 : RGB(255, 255, 0);
    o.Color = r.i32();
    // -1 is accepted for every kind, although isColor refuses it.
    if (o.Color != -1 && !isColor(o.Color))
        o.Color = noColor;
    o.Border = r.i32();
    if (o.Border < 0 || o.Border > kMaxBorder)
        o.Border = 0;
    const std::uint8_t nameLength = r.u8();
    // The whole field is read to reach the font size. nameLength needs no check against it: a byte
    // cannot exceed 255.
    const auto name = r.bytes(kFontNameCapacity);
    o.FontName = win::FromCp1252(reinterpret_cast<const char*>(name.data()), nameLength);
    o.FontSize = r.i32();
    if (o.FontSize < 1 || o.FontSize > kMaxFontSize)
        o.FontSize = kNewObjectFontSize;
    o.FontStyle = r.u8();
    if ((o.FontStyle & ~kFontStyleBits) != 0)
        o.FontStyle = 0;
    r.skip(3);
    o.FontColor = r.i32();
    if (!isColor(o.FontColor))
        o.FontColor = 0;
    // Steps over the font reference. The other three references lie behind the alignment and are
    // simply not read.
    r.skip(4);
    o.Rotation = r.i32();
    if (o.Rotation != 0 && o.Rotation != 90 && o.Rotation != 180 && o.Rotation != 270)
        o.Rotation = 0;
    o.Alignment = r.i32();
    if (o.Alignment < 0 || o.Alignment > 2)
        o.Alignment = 0;
    if (!r.ok())
        return std::nullopt;
    return o;
}

// Cuts the name by characters; EncodeOverlayRecord cuts it again by stored bytes.
TOverlayRecord OverlayRecordFrom(const TOverlayObject& o)
{
    TOverlayRecord r;
    r.Rect = o.Rect;
    r.Kind = o.Kind;
    r.Color = o.Color;
    r.Border = o.Border;
    r.FontName = o.Font.Name.left(static_cast<qsizetype>(kFontNameCapacity));
    r.FontSize = o.Font.Size;
    r.FontStyle = o.Font.Style;
    r.FontColor = o.Font.Color;
    r.Rotation = o.Rotation;
    r.Alignment = o.Alignment;
    return r;
}

// Copies without checking, so the ranges hold just as far as the record kept them, as one from
// DecodeOverlayRecord does.
TOverlayObject OverlayObjectFrom(const TOverlayRecord& r)
{
    TOverlayObject o;
    o.Rect = r.Rect;
    o.Kind = r.Kind;
    o.Color = r.Color;
    o.Border = r.Border;
    o.Font = TObjectFont{};
    o.Font.Name = r.FontName;
    o.Font.Size = r.FontSize;
    o.Font.Style = r.FontStyle;
    o.Font.Color = r.FontColor;
    o.Rotation = r.Rotation;
    o.Alignment = r.Alignment;
    return o;
}

std::array<std::uint8_t, kTileRecordSize> EncodeTile(const TRect& r)
{
    win::ByteWriter w;
    w.i32(r.Left);
    w.i32(r.Top);
    w.i32(r.Right);
    w.i32(r.Bottom);
    return toArray<kTileRecordSize>(w);
}

// Takes any four numbers, even an inverted rectangle; DecodeOverlayRecord puts the result through
// IsSaneRect.
TRect DecodeTile(std::span<const std::uint8_t, kTileRecordSize> bytes)
{
    win::ByteReader r(bytes);
    TRect t;
    t.Left = r.i32();
    t.Top = r.i32();
    t.Right = r.i32();
    t.Bottom = r.i32();
    return t;
}

// An empty rectangle (Left equal to Right) passes. The limit also keeps Right - Left within
// 20000000, well inside 32 bits.
bool IsSaneRect(const TRect& r)
{
    return InRangeCoordinate(r.Left) && InRangeCoordinate(r.Top) && InRangeCoordinate(r.Right) &&
           InRangeCoordinate(r.Bottom) && r.Left <= r.Right && r.Top <= r.Bottom;
}

// The records follow each other with no count in front: three tiles give 48 bytes, an empty list
// gives none.
std::vector<std::uint8_t> EncodeTiles(const std::vector<TRect>& tiles)
{
    std::vector<std::uint8_t> out;
    out.reserve(tiles.size() * kTileRecordSize);
    for (const TRect& t : tiles) {
        const auto b = EncodeTile(t);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
