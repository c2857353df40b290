// TIFF writer. See tiffwriter.h.
#include "tiffconv/tiffwriter.h"

#include "tiffconv/corvanelcalls.h"
#include "tiffconv/dialogs.h"
#include "tiffconv/lzw.h"
#include "tiffconv/packbits.h"
#include "tiffconv/warning.h"

#include "platform/win/bytes.h"
#include "platform/win/dib.h"
#include "platform/win/localetime.h"
#include "platform/win/safefile.h"

#include <QApplication>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace melvoran {
namespace {

// Turns a packed DIB into a one-image little-endian TIFF. WriteTiff normalises the picture first:
// RLE, 16-bit, 32-bit and coloured 1-bit blocks go through converters, and WorkingDib keeps the
// current block locked and frees the copies. The checked block then goes to EncodeStrips, which
// writes the strips and records where each landed. The IFD comes after them because its entries
// need those offsets, and the offset of the IFD is patched into the header last. A failure along
// the way latches in TiffFile or in the local ok, and close() then drops the file instead of
// putting it in place.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;
constexpr std::uint16_t kAscii = 2;
// Twenty entries with a ColorMap (4 and 8 bits), nineteen without: the entry
// count says how many are written, so libtiff and ImageMagick take every file.
constexpr std::uint32_t kMaxIfdEntries = 20;
// Two bytes of entry count, twelve per entry and four for the offset of the next IFD: 246 bytes
// for 20 entries, 234 for 19. Both are even, so the values placed behind the IFD start on an even
// offset too.
constexpr std::uint32_t IfdBytes(std::uint32_t entries) { return 2 + 12 * entries + 4; }
// The IFD entry for tag 305 states the length 18 as a literal, so a change of this text must
// change that count as well.
const char kSoftware[] = "MELVORAN.DLL V2.0";                 // 18 bytes with its zero

// The working DIB: the caller's block, or a converted copy the writer owns.
class WorkingDib {
public:
    explicit WorkingDib(TDibHandle h) : h_(h) {}
    ~WorkingDib() { release(); }
    WorkingDib(const WorkingDib&) = delete;
    WorkingDib& operator=(const WorkingDib&) = delete;

    TDibHandle handle() const { return h_; }
    const std::uint8_t* lock()
    {
        // The pointer is cached so that repeated calls take one GlobalLock, which the single
        // GlobalUnlock in unlock() balances.
        if (!p_)
            p_ = static_cast<const std::uint8_t*>(GlobalLock(h_));
        return p_;
    }
    void unlock()
    {
        if (p_)
            GlobalUnlock(h_);
        p_ = nullptr;
    }
    // Takes a new block from a conversion in place of the current one.
    void replace(TDibHandle converted)
    {
        // Must run before h_ changes, since it unlocks and perhaps frees the old handle. The
        // caller's own block is only unlocked here; an earlier converted copy is freed.
        release();
        h_ = converted;
        owned_ = true;
    }

private:
    void release()
    {
        unlock();
        if (owned_ && h_)
            GlobalFree(h_);
        owned_ = false;
    }
    TDibHandle h_;
    const std::uint8_t* p_ = nullptr;
    bool owned_ = false;
};

// The file being written: a new file beside the target that takes the
// target's name only when everything was written, so a failed write (a full
// disk) never leaves a cut file where a good one was. Any failed write
// latches the failure.
class TiffFile {
public:
    bool create(const char* name) { return out_.open(QFile::decodeName(name)); }
    bool write(const void* p, std::size_t n)
    {
        // After the first failure nothing more is written and position_ stands still, so callers
        // may go on writing and look at the result at the end.
        if (failed_ || !out_.write(p, n))
            failed_ = true;
        else
            position_ += n;
        return !failed_;
    }
    bool write(const std::vector<std::uint8_t>& b) { return write(b.data(), b.size()); }
    // Fills in bytes already written (the header's IFD offset).
    bool writeAt(std::uint64_t position, const void* p, std::size_t n)
    {
        // position_ is left alone: patching bytes already written must not move the place where
        // the next strip or table goes.
        if (failed_ || !out_.writeAt(position, p, n))
            failed_ = true;
        return !failed_;
    }
    // Puts the file in place when nothing failed; otherwise drops it.
    bool close()
    {
        // The file takes the target's name only through commit(), and a failed commit counts as a
        // failed write, so the result is known only after this call.
        if (failed_)
            out_.cancel();
        else if (!out_.commit())
            failed_ = true;
        return !failed_;
    }
    std::uint64_t position() const { return position_; }
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

private:
    win::SafeFileWriter out_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// Shows the progress window for the lifetime of the object. Without widgets dlg_ stays null and
// set() does nothing, so the encoder needs no case of its own for that.
class ProgressDialog {
public:
    ProgressDialog()
    {
        if (!HaveWidgets())
            return;
        dlg_ = new DlgConversion(FocusOwner());
        // The destructor deletes the dialog, so closing the window must not do it. The QPointer
        // turns null if something else destroys the dialog first, and deleting null is harmless.
        dlg_->setAttribute(Qt::WA_DeleteOnClose, false);
        CallDialogHook(dlg_);
        dlg_->show();
    }
    ~ProgressDialog() { delete dlg_.data(); }
    void set(int percent)
    {
        if (dlg_)
            dlg_->setPosition(percent);
    }

private:
    QPointer<DlgConversion> dlg_;
};

// Scoped override cursor. on_ remembers whether one was set, so that the restore matches it and
// doesn't pop a cursor set by somebody else.
class WaitCursor {
public:
    WaitCursor()
    {
        if (HaveWidgets()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            on_ = true;
        }
    }
    ~WaitCursor()
    {
        if (on_)
            QApplication::restoreOverrideCursor();
    }

private:
    bool on_ = false;
};

// Ranges from 0 to 765 (3 * 255), and each end is reached by one colour only: 0 by pure black, 765
// by pure white. The reserved byte is left out.
std::uint32_t ColorSum(const RGBQUAD& c) { return std::uint32_t{c.rgbBlue} + c.rgbGreen + c.rgbRed; }

// Is the locked block a whole uncompressed DIB the encoders can walk?
bool SoundDib(const std::uint8_t* p, std::size_t blockSize, const BITMAPINFOHEADER& h)
{
    // INT32_MIN is refused because its positive counterpart doesn't fit in 32 bits. Other negative
    // heights are valid and mean rows stored top-down.
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
        return false;
    const auto* first = static_cast<const std::uint8_t*>(FirstRow(p));
    if (first < p + 40)
        return false;
    const std::uint64_t start = static_cast<std::uint64_t>(first - p);
    // start is compared first so that blockSize - start can't wrap around; the image size is then
    // held against what is left of the block.
    return start <= blockSize && dib::ImageBytes(h) <= blockSize - start &&
           dib::PixelOffset(h) <= blockSize;
}

// One slot per strip in both vectors, sized by WriteTiff before encoding; EncodeStrips fills them
// by index and doesn't grow them.
struct Strips {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> counts;
};

// EncodeStrips1/4/8/24 in one; they differ only in the row bytes and the
// colour order. False after a failed strip (message shown where one is due).
bool EncodeStrips(const std::uint8_t* dibBlock, const BITMAPINFOHEADER& h, const StripLayout& layout,
                  std::uint32_t& compression, TiffFile& file, Strips& strips, ProgressDialog& progress)
{
    // Accepts 1 (none), 5 (LZW) and 32773 (PackBits). The check comes before any strip is written,
    // and the false result makes WriteTiff discard the file.
    if (compression == 2 || (compression != 1 && compression != 5 && compression != 32773)) {
        Warn(compression == 2 && h.biBitCount == 1 ? QStringLiteral("CCITT-Komprimierung wird nicht unterstützt!")
                                                    : QStringLiteral("Unbekanntes Komprimierungsformat!"));
        compression = 1;
        return false;
    }
    const auto* first = static_cast<const std::uint8_t*>(FirstRow(dibBlock));
    // Widened to 64 bits before the sign is changed, so the negation can't overflow.
    const std::uint64_t height = h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
    const bool topDown = h.biHeight < 0;
    // Rows in the DIB are padded to four bytes while TIFF rows end at the next whole byte. Five
    // 24-bit pixels take 16 bytes in the source but 15 in the strip, so stride and rowBytes must
    // not be mixed up.
    const std::uint64_t stride = dib::RowBytes(h.biWidth, h.biBitCount);
    const std::uint64_t rowBytes = layout.rowBytes;

    std::vector<std::uint8_t> raw;
    try {
        // Sized for a full strip once and reused for each one; a shorter last strip uses just the
        // front part.
        raw.resize(static_cast<std::size_t>(layout.rowsPerStrip * rowBytes));
    } catch (const std::bad_alloc&) {
        Warn(QStringLiteral("Zu wenig Speicher für TIFF-Konvertierung vorhanden!"));
        return false;
    }
    std::vector<std::uint8_t> encoded;

    for (std::uint64_t i = 0; i < layout.stripCount; ++i) {
        const std::uint64_t firstRow = i * layout.rowsPerStrip;
        // The last strip takes what is left: with 100 rows at 3 per strip, strip 33 starts at row
        // 99 and holds one row.
        const std::uint64_t rows = std::min<std::uint64_t>(layout.rowsPerStrip, height - firstRow);
        for (std::uint64_t j = 0; j < rows; ++j) {
            const std::uint64_t r = firstRow + j;
            // The strips run from the top of the picture down, a bottom-up DIB the other way. With
            // a height of 3, output row 0 comes from stored row 2.
            const std::uint8_t* src = first + (topDown ? r : height - 1 - r) * stride;
            std::uint8_t* dst = raw.data() + j * rowBytes;
            // The DIB stores blue, green, red and the TIFF wants red, green, blue. Other depths
            // are copied as they are, since their bits are palette indices or black and white.
            if (h.biBitCount == 24) {
                for (std::uint64_t x = 0; x + 2 < rowBytes; x += 3) {
                    dst[x] = src[x + 2];
                    dst[x + 1] = src[x + 1];
                    dst[x + 2] = src[x];
                }
            } else {
                std::memcpy(dst, src, static_cast<std::size_t>(rowBytes));
            }
            progress.set(static_cast<int>(r * 100 / height));
        }
        const std::size_t rawBytes = static_cast<std::size_t>(rows * rowBytes);
        const std::uint8_t* out = raw.data();
        std::size_t outBytes = rawBytes;
        if (compression != 1) {
            // Encoded data can be larger than the raw data, so the buffer gets the encoder's bound
            // for this strip and not rawBytes.
            const std::size_t bound =
                compression == 5 ? LZWEncodeBound(rawBytes) : PackBitsEncodeBound(rawBytes);
            try {
                encoded.resize(bound);
            } catch (const std::bad_alloc&) {
                Warn(QStringLiteral("Zu wenig Speicher für die Dekomprimierung vorhanden!"));
                return false;
            }
            // The row count goes to PackBitsEncode because TIFF wants each row packed separately;
            // LZW treats the strip as one run of bytes.
            outBytes = compression == 5 ? LZWEncode(raw.data(), rawBytes, encoded.data(), bound)
                                        : PackBitsEncode(raw.data(), rawBytes, rows, encoded.data(), bound);
            out = encoded.data();
        }
        // Offsets and counts are 32-bit in the file.
        if (file.position() + outBytes > 0xFFFFFFFFu)
            return false;
        // Must be taken before the write, which moves position() past the strip.
        strips.offsets[i] = static_cast<std::uint32_t>(file.position());
        strips.counts[i] = static_cast<std::uint32_t>(outBytes);
        if (!file.write(out, outBytes))
            return false;
    }
    return true;
}

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};

// Zero and negative values both become 0, as the RATIONAL fields are unsigned.
std::uint32_t Resolution(std::int32_t pelsPerMeter) { return pelsPerMeter > 0 ? static_cast<std::uint32_t>(pelsPerMeter) : 0; }

}  // namespace

// Fits as many whole rows as possible into stripSizeKB. A 24-bit picture 1000 pixels wide has 3000
// bytes per row, so 10 KB hold 10240 / 3000 = 3 rows, and a height of 100 gives (100 + 2) / 3 = 34
// strips. A row longer than the strip size still gets a strip of its own, because the result is
// clamped to at least 1; that also keeps the last division from dividing by zero.
StripLayout ComputeStripLayout(std::uint32_t bitCount, std::uint32_t width, std::uint32_t height,
                               std::uint32_t stripSizeKB)
{
    StripLayout l;
    l.rowBytes = (std::uint64_t{bitCount} * width + 7) / 8;
    std::uint64_t rows = l.rowBytes == 0 ? 1 : std::uint64_t{stripSizeKB} * 1024 / l.rowBytes;
    // RowsPerStrip is written as a SHORT: never more than 65535 (nor than the picture).
    rows = std::clamp<std::uint64_t>(rows, 1, 65535);
    if (height > 0)
        rows = std::min<std::uint64_t>(rows, height);
    l.rowsPerStrip = static_cast<std::uint32_t>(rows);
    l.stripCount = (std::uint64_t{height} + rows - 1) / rows;
    return l;
}

int WriteTiff(const char* fileName, TDibHandle dibHandle, TIFStruct* options)
{
    // The order matters: the handle must be known to be live before its size is asked for, and 40
    // bytes are needed before the header can be read.
    if (!dibHandle || !win::IsLiveBlock(dibHandle) || GlobalSize(dibHandle) < 40) {
        Warn(QStringLiteral("Keine DIB vorhanden!"));
        return 0;
    }
    WorkingDib work(dibHandle);
    {
        const BITMAPINFOHEADER h = dib::GetInfoHeader(work.lock());
        // Only the 40-byte header passes; the shorter OS/2 header and the longer V4 and V5 headers
        // are all refused here.
        if (h.biSize != 40) {
            Warn(QStringLiteral("Keine Unterstützung für OS/2-Bitmap!"));
            return 0;
        }
    }
    // Replaces the working block by the result of fn. On failure the old block stays in place and
    // the text is shown. On success the previous copy is freed, so pointers from an earlier lock()
    // are dead, and the caller's record gets the new depth.
    auto convert = [&](TDibHandle (*fn)(TDibHandle), const char16_t* failure) {
        work.unlock();
        const TDibHandle converted = fn(work.handle());
        if (!converted) {
            Warn(QString::fromUtf16(failure));
            return false;
        }
        work.replace(converted);
        if (options && GlobalSize(converted) >= 40)
            options->BitsPerPixel = dib::GetInfoHeader(work.lock()).biBitCount;
        return true;
    };
    BITMAPINFOHEADER h = dib::GetInfoHeader(work.lock());
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
        if (!convert(UncompressRle, u"Fehler in RLE-Bitmap!"))
            return 0;
    }
    // Read again because the RLE step may have swapped the block. The same copy serves both tests
    // below, so at most one of the two conversions runs.
    h = dib::GetInfoHeader(work.lock());
    if (h.biBitCount == 16 && !convert(Convert16, u"Fehler in 16-Bit-DIB!"))
        return 0;
    if (h.biBitCount == 32 && !convert(Convert32, u"Fehler in 32-Bit-DIB!"))
        return 0;
    h = dib::GetInfoHeader(work.lock());
    // Photometric 2 is RGB and 3 is a palette picture; for 1-bit pictures the value is settled
    // below.
    std::uint16_t photometric = h.biBitCount == 24 ? 2 : 3;
    if (h.biBitCount == 1) {
        // 48 bytes are the header plus two palette entries of four bytes; with less, the colours
        // aren't read and the picture goes the way of a coloured one.
        const bool twoEntries = dib::ColorCount(h) >= 2 && GlobalSize(work.handle()) >= 48;
        const RGBQUAD c0 = twoEntries ? dib::GetColor(work.lock(), 0) : RGBQUAD{};
        const RGBQUAD c1 = twoEntries ? dib::GetColor(work.lock(), 1) : RGBQUAD{};
        // The bits are written unchanged, so the palette order has to be told by the tag: 1 when
        // index 0 is black, 0 when index 0 is white. Other pairs of colours can't be expressed in
        // a bilevel TIFF and go to 4 bits with a palette.
        if (twoEntries && ColorSum(c0) == 0 && ColorSum(c1) == 765) {
            photometric = 1;
        } else if (twoEntries && ColorSum(c0) == 765 && ColorSum(c1) == 0) {
            photometric = 0;
        } else {
            Warn(QStringLiteral("1-Bit-DIB enthält Farben!\nEs wird eine 4-Bit-TIFF-Grafik erzeugt!"));
            if (!convert(ColorOneBitTo4, u"Fehler in Bitmap!"))
                return 0;
            if (options)
                options->BitsPerPixel = 4;
            photometric = 3;
        }
    }
    // From here on the picture decides the depth, never the caller's record.
    const std::uint8_t* block = work.lock();
    h = dib::GetInfoHeader(block);
    if (!SoundDib(block, GlobalSize(work.handle()), h)) {
        Warn(QStringLiteral("Fehler in Bitmap!"));
        return 0;
    }
    const std::uint32_t depth = h.biBitCount;
    const std::uint32_t width = static_cast<std::uint32_t>(h.biWidth);
    const std::uint32_t height = static_cast<std::uint32_t>(h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight);

    // Held in an optional so that the window can be closed before the last message and not just at
    // the end of the function.
    std::optional<ProgressDialog> progress(std::in_place);
    TiffFile file;
    if (!file.create(fileName)) {
        Warn(QStringLiteral("TIFF-Datei konnte nicht erzeugt werden!"));
        return 0;
    }
    // "II" marks Intel byte order and 42 is the TIFF mark. The last four bytes are the IFD offset,
    // still zero because it depends on the length of the strips.
    const std::uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!file.write(header, sizeof header)) {
        Warn(QStringLiteral("Fehler beim Schreiben der TIFF-Datei!"));
        return 0;
    }

    const StripLayout layout = ComputeStripLayout(depth, width, height, options ? options->StripSizeKB : 10);
    Strips strips;
    try {
        strips.offsets.assign(static_cast<std::size_t>(layout.stripCount), 0);
        strips.counts.assign(static_cast<std::size_t>(layout.stripCount), 0);
    } catch (const std::bad_alloc&) {
        Warn(QStringLiteral("Zu wenig Speicher für TIFF-Konvertierung vorhanden!"));
        return 0;
    }

    WaitCursor wait;
    // Passed by reference to EncodeStrips, and the value it leaves there is what goes into tag
    // 259.
    std::uint32_t compression = options ? options->Compression : 1;
    bool ok = EncodeStrips(block, h, layout, compression, file, strips, *progress);

    // The IFD at the next even position, its out-of-line values after it.
    if (file.position() % 2 != 0) {
        const std::uint8_t pad = 0;
        ok = file.write(&pad, 1) && ok;
    }
    const std::uint64_t ifd = file.position();
    // 16 or 256 palette entries; 0 means no ColorMap and so one IFD entry less.
    const std::uint32_t colors = depth == 4 || depth == 8 ? 1u << depth : 0;
    // A single offset or count fits into the four value bytes of its entry; from two strips on,
    // the entry holds the position of a table instead.
    const bool tables = layout.stripCount > 1;

    const std::uint32_t entryCount = colors ? kMaxIfdEntries : kMaxIfdEntries - 1;
    win::ByteWriter values;
    // The entry count is fixed before any value is laid out, so the position behind the IFD is
    // known and here() can give final file offsets while the buffer is still growing.
    const std::uint64_t valuesAt = ifd + IfdBytes(entryCount);
    auto here = [&]() { return static_cast<std::uint32_t>(valuesAt + values.size()); };
    std::uint32_t bitsValue = depth;
    // Three SHORTs take six bytes and don't fit into the entry, so they go out of line. For the
    // other depths the number itself stands in the entry.
    if (depth == 24) {
        bitsValue = here();
        values.u16(8);
        values.u16(8);
        values.u16(8);
    }
    std::uint32_t offsetsValue = strips.offsets.empty() ? 0 : strips.offsets[0];
    std::uint32_t countsValue = strips.counts.empty() ? 0 : strips.counts[0];
    if (tables) {
        offsetsValue = here();
        for (std::uint32_t v : strips.offsets)
            values.u32(v);
        countsValue = here();
        for (std::uint32_t v : strips.counts)
            values.u32(v);
    }
    const std::uint32_t xResAt = here();
    values.u32(Resolution(h.biXPelsPerMeter));
    // The DIB counts pixels per metre and tag 296 says centimetre, so the denominator 100 converts
    // without rounding: 2835 becomes 2835/100, or 28.35 per centimetre.
    values.u32(100);
    const std::uint32_t yResAt = here();
    values.u32(Resolution(h.biYPelsPerMeter));
    values.u32(100);
    const std::uint32_t softwareAt = here();
    values.bytes(std::span(reinterpret_cast<const std::uint8_t*>(kSoftware), sizeof kSoftware));
    const std::uint32_t dateAt = here();
    // Cut to 19 characters so that the padding below adds at least one zero and the field always
    // has the 20 bytes its entry states.
    const QByteArray date = win::Now().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1().left(19);
    values.bytes(std::span(reinterpret_cast<const std::uint8_t*>(date.constData()), static_cast<std::size_t>(date.size())));
    values.zeros(20 - static_cast<std::size_t>(date.size()));
    std::uint32_t mapAt = 0;
    if (colors) {
        mapAt = here();
        // A DIB may carry fewer colours than its depth allows; the remaining map entries are
        // written as black.
        const std::uint32_t fromDib = std::min(dib::ColorCount(h), colors);
        // The ColorMap holds all reds, then all greens, then all blues, not triples. For 4 bits
        // that makes 48 values of 16 bits, or 96 bytes.
        for (int channel = 0; channel < 3; ++channel) {
            for (std::uint32_t i = 0; i < colors; ++i) {
                std::uint16_t v = 0;
                if (i < fromDib) {
                    const RGBQUAD c = dib::GetColor(block, i);
                    // Moves the 8-bit value into the upper byte of the 16-bit one: 255 becomes
                    // 65280.
                    v = static_cast<std::uint16_t>((channel == 0 ? c.rgbRed : channel == 1 ? c.rgbGreen : c.rgbBlue) * 256);
                }
                values.u16(v);
            }
        }
    }
    // here() cuts positions to 32 bits, so a file growing past that limit would hold wrong
    // offsets; it is given up instead.
    if (valuesAt + values.size() > 0xFFFFFFFFu)
        ok = false;

    const std::uint32_t strips32 = static_cast<std::uint32_t>(layout.stripCount);
    // TIFF wants the entries in ascending tag order. The ColorMap has the highest tag and stands
    // last, so writing entryCount entries leaves out just that one for 1 and 24 bits.
    const Entry entries[kMaxIfdEntries] = {
        {254, kLong, 1, 0},
        {255, kShort, 1, 1},
        {256, kLong, 1, width},
        {257, kLong, 1, height},
        {258, kShort, depth == 24 ? 3u : 1u, bitsValue},
        {259, kShort, 1, compression},
        {262, kShort, 1, photometric},
        {266, kShort, 1, 1},
        {273, kLong, strips32, offsetsValue},
        {274, kShort, 1, 1},
        {277, kShort, 1, depth == 24 ? 3u : 1u},
        {278, kShort, 1, layout.rowsPerStrip},
        {279, kLong, strips32, countsValue},
        {282, kRational, 1, xResAt},
        {283, kRational, 1, yResAt},
        {284, kShort, 1, 1},
        {296, kShort, 1, 3},
        {305, kAscii, 18, softwareAt},
        {306, kAscii, 20, dateAt},
        {320, kShort, 3 * colors, mapAt},
    };
    win::ByteWriter ifdBytes;
    ifdBytes.u16(static_cast<std::uint16_t>(entryCount));
    for (const Entry& e : std::span(entries, entryCount)) {
        ifdBytes.u16(e.tag);
        ifdBytes.u16(e.type);
        // A SHORT written as a 32-bit little-endian number lands in the first two value bytes,
        // where readers look for it: 8 becomes 08 00 00 00.
        ifdBytes.u32(e.count);
        ifdBytes.u32(e.value);
    }
    // No further IFD follows: the file holds one image.
    ifdBytes.u32(0);
    // The values must follow the IFD directly, since valuesAt was computed that way. The write
    // stands left of && so that it runs whatever ok says.
    ok = file.write(ifdBytes.data()) && ok;
    ok = file.write(values.data()) && ok;

    // Low byte first to match the "II" header: 0x1234 becomes 34 12 00 00.
    const std::uint8_t ifdOffset[4] = {static_cast<std::uint8_t>(ifd), static_cast<std::uint8_t>(ifd >> 8),
                                       static_cast<std::uint8_t>(ifd >> 16), static_cast<std::uint8_t>(ifd >> 24)};
    ok = file.writeAt(4, ifdOffset, 4) && ok;
    // Some failures, such as an unknown compression or a picture past the 32-bit limit, are known
    // only to ok. They must be passed on before close(), which would otherwise put the incomplete
    // file in place.
    if (!ok)
        file.fail();
    ok = file.close() && ok;
    // The palette was read from block up to the ColorMap above, so the lock couldn't be given up
    // earlier.
    work.unlock();
    progress.reset();

    if (!ok) {
        Warn(QStringLiteral("Fehler beim Schreiben der TIFF-Datei"));
        return 0;
    }
    return 1;
}

}  // namespace melvoran
