// The copy options record, field by field.
#include "engine/copyoptions.h"

#include "platform/win/bytes.h"

// Turns the copy options into a fixed-size byte record and back. encode writes the fields as they
// are; decode does the checking, and replaces a value outside its range with the default of a
// fresh TCopyOptions. CheckedFormat does the same for a paper format: one bad side or a negative
// AspectGroup swaps the whole entry for PaperFormats[0]. Both directions must name the fields in
// the same order, since nothing in the record marks where a field begins.
TPaperFormat CheckedFormat(const TPaperFormat& f)
{
    if (InRange(f.Width, 0, kMaxFormatSide) && InRange(f.Height, 0, kMaxFormatSide) && f.AspectGroup >= 0)
        return f;
    return PaperFormats[0];
}

std::array<std::uint8_t, TCopyOptions::kRecordSize> TCopyOptions::encode() const
{
    win::ByteWriter w;
    w.u8(Mirror);
    w.u8(Rotate);
    w.u8(ColorDepth);
    w.u8(Quality);
    w.bytes(Reserved);
    w.bytes(OriginalFormat.encode());
    w.bytes(CopyFormat.encode());
    w.i32(Copies);
    w.u8(Collate);
    w.u8(PrintableArea);
    w.u8(Poster);
    w.i32(SheetsAcross);
    w.i32(SheetsDown);
    w.u8(OriginalFixed);
    w.u8(OriginalLocked);
    w.u8(CopyFixed);
    w.u8(CopyLocked);
    w.i32(BrightnessValue);
    w.i32(ContrastValue);
    w.i32(SaturationValue);
    w.i32(GammaValue);
    w.i32(SharpnessValue);
    w.u8(PictureFormat);
    std::array<std::uint8_t, kRecordSize> out{};
    const auto& d = w.data();
    // Copies whatever was written without a bound of its own, so the fields must not exceed
    // kRecordSize. Those other than the formats take 48 bytes, which leaves 226 for the two
    // formats. A new field needs a larger record.
    std::copy(d.begin(), d.end(), out.begin());
    return out;
}

TCopyOptions TCopyOptions::decode(std::span<const std::uint8_t, kRecordSize> bytes)
{
    win::ByteReader r(bytes);
    const TCopyOptions def;
    TCopyOptions o;
    auto flag = [&r] { return CheckedFlag(r.u8()); };
    auto ranged = [&r](std::int32_t lo, std::int32_t hi, std::int32_t d) {
        // The value is consumed before it is judged, so a rejected one still moves the reader to
        // the next field. Copies of 1000 lies outside 1 to 999 and becomes 1.
        const std::int32_t v = r.i32();
        return InRange(v, lo, hi) ? v : d;
    };
    auto format = [&r] {
        const auto b = r.bytes(TPaperFormat::kRecordSize);
        return CheckedFormat(TPaperFormat::decode(b.first<TPaperFormat::kRecordSize>()));
    };
    o.Mirror = flag();
    o.Rotate = flag();
    const std::uint8_t depth = r.u8();
    o.ColorDepth = depth >= 1 && depth <= 4 ? depth : def.ColorDepth;
    const std::uint8_t quality = r.u8();
    o.Quality = quality <= 3 ? quality : def.Quality;
    // Carried over unchecked, so these bytes survive a decode followed by an encode.
    const auto reserved = r.bytes(4);
    std::copy(reserved.begin(), reserved.end(), o.Reserved.begin());
    o.OriginalFormat = format();
    o.CopyFormat = format();
    o.Copies = ranged(1, kMaxCopies, def.Copies);
    o.Collate = flag();
    o.PrintableArea = flag();
    o.Poster = flag();
    o.SheetsAcross = ranged(1, kMaxPosterSheets, def.SheetsAcross);
    o.SheetsDown = ranged(1, kMaxPosterSheets, def.SheetsDown);
    o.OriginalFixed = flag();
    o.OriginalLocked = flag();
    o.CopyFixed = flag();
    o.CopyLocked = flag();
    o.BrightnessValue = ranged(0, kMaxSlider, def.BrightnessValue);
    o.ContrastValue = ranged(0, kMaxSlider, def.ContrastValue);
    o.SaturationValue = ranged(0, kMaxSlider, def.SaturationValue);
    o.GammaValue = ranged(0, kMaxSlider, def.GammaValue);
    o.SharpnessValue = ranged(0, kMaxSlider, def.SharpnessValue);
    const std::uint8_t pf = r.u8();
    o.PictureFormat = pf <= kMaxPictureFormat ? pf : def.PictureFormat;
    return o;
}
