// The TIFF writer: the file's layout, round trips through our reader for
// every depth and compression, the faults it must not have, its failures,
// and both dialogs on the offscreen platform.
#include "tests/tiffconv/tiffhelpers.h"

#include "tiffconv/dialogs.h"
#include "tiffconv/melvoran.h"
#include "tiffconv/tiffwriter.h"

#include "platform/win/localetime.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>

#include <sys/resource.h>

using namespace tifftest;

namespace {

// One IFD entry of 12 bytes, with its last field kept raw. That field is the value itself when it
// fits into 4 bytes and otherwise a file offset, so a test has to know which of the two it is
// looking at.
struct IfdEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// A small reader for the tests, independent of the one in the library, so that an error shared by
// writer and reader is still seen. It reads little-endian numbers only and does not check
// positions against the size of the file.
struct ParsedTiff {
    Bytes file;
    std::uint32_t ifd = 0;
    std::vector<IfdEntry> entries;
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const
    {
        // The top byte is widened before its shift: a value of 128 or more shifted by 24 would not
        // fit into an int. The lower three bytes stay within its range.
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::uint32_t{file[at + 3]} << 24;
    }
    // Returns a pointer into entries, valid as long as this object and its list live, or null if
    // the tag does not occur. With a tag that stands twice, the first one is found.
    const IfdEntry* find(std::uint16_t tag) const
    {
        for (const IfdEntry& e : entries)
            if (e.tag == tag)
                return &e;
        return nullptr;
    }
};

ParsedTiff Parse(const QString& path)
{
    ParsedTiff p;
    const QByteArray b = testsupport::ReadFile(path);
    p.file.assign(b.begin(), b.end());
    // A file that is absent or shorter than a header comes back without entries and with an IFD
    // offset of 0.
    if (p.file.size() < 8)
        return p;
    p.ifd = p.u32(4);
    const std::uint16_t n = p.u16(p.ifd);
    for (std::uint16_t i = 0; i < n; ++i) {
        // The entries follow the two bytes of their count, 12 bytes apart: tag at 0, type at 2,
        // count at 4, value at 8.
        const std::size_t e = p.ifd + 2 + 12 * i;
        p.entries.push_back({p.u16(e), p.u16(e + 2), p.u32(e + 4), p.u32(e + 8)});
    }
    return p;
}

QByteArray Name(const QString& path) { return QFile::encodeName(path); }

// Writes without the options dialog. The record is local, so what the writer stores in it is lost;
// tests that check BitsPerPixel afterwards pass a record of their own. The default depth of 0
// works because the depth is taken from the picture.
int Write(const QString& path, TDibHandle h, std::uint32_t compression, std::uint32_t stripKB = 10,
          std::uint32_t bits = 0)
{
    TIFStruct o{kMelvoranVersion, bits, compression, stripKB};
    return ConvertDIBtoTIFEx(Name(path).constData(), h, &o);
}

TDibHandle Read(const QString& path) { return ConvertTIFtoDIB(Name(path).constData()); }

std::vector<RGBQUAD> Palette(unsigned bits)
{
    // At 1 bit the table has to be black and white. With other colours the writer would make a
    // 4-bit file and show a message, and the round trips expecting the same depth back would fail.
    if (bits == 1)
        return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bits > 8)
        return {};
    return RandomPalette(1u << bits, bits);
}

class TiffWriter : public ::testing::Test {
protected:
    // Fixes the clock, so the DateTime tag has a known text that LayoutOfA24BitPicture can
    // compare. The single digits in month, day and time make it show that numbers are padded with
    // zeros.
    void SetUp() override { win::SetClockForTests(QDateTime(QDate(2026, 3, 9), QTime(7, 5, 4))); }
    void TearDown() override
    {
        // An empty date takes the fixed time back, so it does not reach later tests. The count
        // after it makes each test answer for its own blocks: every handle made or read has to be
        // freed by the end of the body.
        win::SetClockForTests(QDateTime());
        EXPECT_EQ(win::LiveBlockCount(), blocksBefore_);
    }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    // Taken when the fixture is created, before the body runs. A block left by an earlier test is
    // part of this count and does not make later ones fail.
    std::size_t blocksBefore_ = win::LiveBlockCount();
};

}  // namespace

TEST_F(TiffWriter, LayoutOfA24BitPicture)
{
    const TDibHandle h = MakeDib(100, 50, 24, PictureRows(100, 50, 24, 1), {}, 11811);
    ASSERT_EQ(Write(path("a.tif"), h, 1), 1);
    GlobalFree(h);
    const ParsedTiff t = Parse(path("a.tif"));
    ASSERT_GE(t.file.size(), 8u);
    EXPECT_EQ(t.file[0], 'I');
    EXPECT_EQ(t.u16(2), 42);
    EXPECT_EQ(t.ifd % 2, 0u);
    // No ColorMap for 24 bits: nineteen entries, counted as such.
    ASSERT_EQ(t.entries.size(), 19u);
    // The tags have to stand in ascending order in a TIFF directory, and the comparison by
    // position checks both the order and that no other tag has slipped in.
    const std::uint16_t tags[] = {254, 255, 256, 257, 258, 259, 262, 266, 273, 274,
                                  277, 278, 279, 282, 283, 284, 296, 305, 306};
    for (std::size_t i = 0; i < 19; ++i)
        EXPECT_EQ(t.entries[i].tag, tags[i]) << i;
    EXPECT_EQ(t.u32(t.ifd + 2 + 19 * 12), 0u);
    // 300 row bytes: 34 rows per strip, two strips.
    EXPECT_EQ(t.find(278)->value, 34u);
    EXPECT_EQ(t.find(273)->count, 2u);
    const IfdEntry* bps = t.find(258);
    EXPECT_EQ(bps->count, 3u);
    // The IFD takes 2 bytes for the count, 19 x 12 = 228 for the entries and 4 for the offset of
    // the next one, 234 together. Three values of 2 bytes do not fit into the 4-byte field, so the
    // entry holds an offset.
    EXPECT_EQ(bps->value, t.ifd + 234);  // first of the out-of-line values
    EXPECT_EQ(t.u16(bps->value), 8);
    EXPECT_EQ(t.u16(bps->value + 4), 8);
    EXPECT_EQ(t.find(277)->value, 3u);
    EXPECT_EQ(t.find(262)->value, 2u);
    EXPECT_EQ(t.find(296)->value, 3u);
    const IfdEntry* counts = t.find(279);
    // 10 KB are 10240 bytes, and 10240 / 300 leaves 34 whole rows. The second strip gets the other
    // 50 - 34 = 16, and its count must be the true one and not that of a full strip.
    EXPECT_EQ(t.u32(counts->value), 34u * 300);
    EXPECT_EQ(t.u32(counts->value + 4), 16u * 300);
    const IfdEntry* x = t.find(282);
    // The 11811 pixels per metre of the picture are written as the fraction 11811/100 with unit 3,
    // centimetres, so nothing is rounded.
    EXPECT_EQ(t.u32(x->value), 11811u);
    EXPECT_EQ(t.u32(x->value + 4), 100u);
    const IfdEntry* sw = t.find(305);
    // The count includes the closing zero byte: 17 characters and 1. The same holds for the date
    // below, 19 and 1. The comparisons span the full count and so check that byte too.
    EXPECT_EQ(sw->count, 18u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(t.file.data() + sw->value), 18),
              QByteArray("MELVORAN.DLL V2.0", 18));
    const IfdEntry* dt = t.find(306);
    EXPECT_EQ(dt->count, 20u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(t.file.data() + dt->value), 20),
              QByteArray("2026:03:09 07:05:04", 20));
}

TEST_F(TiffWriter, OneStripInPlaceAndPaddingBeforeTheIfd)
{
    // 8 x 3 at 1 bit: three bytes of strip, so one padding byte.
    const TDibHandle h = MakeDib(8, 3, 1, {1, 2, 3}, {{255, 255, 255, 0}, {0, 0, 0, 0}});
    ASSERT_EQ(Write(path("p.tif"), h, 1), 1);
    GlobalFree(h);
    const ParsedTiff t = Parse(path("p.tif"));
    // The strip ends at 8 + 3 = 11, and the IFD has to start at an even offset, hence 12. With a
    // single strip, offset and count stand directly in their entries.
    EXPECT_EQ(t.ifd, 12u);
    EXPECT_EQ(t.find(273)->count, 1u);
    EXPECT_EQ(t.find(273)->value, 8u);
    EXPECT_EQ(t.find(279)->value, 3u);
    EXPECT_EQ(t.find(262)->value, 0u);  // white, black
    EXPECT_EQ(t.find(258)->value, 1u);
    // No strip tables: XResolution is the first value after the IFD.
    EXPECT_EQ(t.find(282)->value, t.ifd + 234);
}

TEST_F(TiffWriter, ColorMapOfAShortColourTable)
{
    // An 8-bit DIB with biClrUsed 16: entries from 16 on are 0.
    const std::uint32_t w = 4, hgt = 2;
    // Room for the header of 40 bytes, 16 colours of 4 bytes and two rows of 4. The pixels begin
    // after the 16 colours, at 104; a writer that assumed 256 colours would look for them past the
    // end of the block.
    const TDibHandle h = GlobalAlloc(GHND, 40 + 16 * 4 + 4 * hgt);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    BITMAPINFOHEADER hdr;
    hdr.biWidth = w;
    hdr.biHeight = hgt;
    hdr.biBitCount = 8;
    hdr.biClrUsed = 16;
    dib::PutInfoHeader(p, hdr);
    // RGBQUAD lists blue first, so colour i has blue i, green 2 * i and red 3 * i. The three
    // differ, which shows up any mix-up of channels in the map below.
    for (std::uint32_t i = 0; i < 16; ++i)
        dib::PutColor(p, i, RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                                    static_cast<std::uint8_t>(3 * i), 0});
    for (std::uint32_t i = 0; i < 8; ++i)
        p[40 + 64 + i] = static_cast<std::uint8_t>(i);
    GlobalUnlock(h);
    ASSERT_EQ(Write(path("m.tif"), h, 32773), 1);
    GlobalFree(h);
    const ParsedTiff t = Parse(path("m.tif"));
    ASSERT_EQ(t.entries.size(), 20u);
    const IfdEntry* map = t.find(320);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(&t.entries.back(), map);
    EXPECT_EQ(map->count, 768u);
    EXPECT_EQ(t.find(262)->value, 3u);
    // The map holds 256 reds, then greens, then blues, at 2 bytes each, hence the steps of 512. A
    // level goes into the high byte: red of colour 5 is 15 x 256 = 3840. The reader takes the high
    // byte again.
    for (std::uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(t.u16(map->value + 2 * i), i < 16 ? 3 * i * 256 : 0) << i;
        EXPECT_EQ(t.u16(map->value + 512 + 2 * i), i < 16 ? 2 * i * 256 : 0);
        EXPECT_EQ(t.u16(map->value + 1024 + 2 * i), i < 16 ? i * 256 : 0);
    }
    const TDibHandle back = Read(path("m.tif"));
    ASSERT_NE(back, 0u);
    // The block was filled with 0 to 7 from its first row, which is the bottom one in a DIB. Read
    // from the top, the picture starts with 4.
    EXPECT_EQ(DibRows(back), (Bytes{4, 5, 6, 7, 0, 1, 2, 3}));
    GlobalFree(back);
}

TEST_F(TiffWriter, RoundTripsEveryDepthAndCompression)
{
    testsupport::ScopedMessageBoxes boxes;
    int files = 0;
    for (unsigned bits : {1u, 4u, 8u, 24u}) {
        for (std::uint32_t compression : {1u, 5u, 32773u}) {
            for (std::uint32_t width : {1u, 7u, 33u, 301u}) {
                // The sizes change how the rows are split. At 24 bits and width 301 a row has 903
                // bytes, so 10 KB hold 11 rows and the 37 rows make four strips, the last of 4
                // rows; 1000 KB take the picture in one strip.
                for (std::uint32_t stripKB : {0u, 10u, 1000u}) {
                    const std::uint32_t height = 37;
                    const Bytes rows = PictureRows(width, height, bits, width + bits + compression);
                    const std::vector<RGBQUAD> colors = Palette(bits);
                    const TDibHandle h = MakeDib(width, height, bits, rows, colors, 4724);
                    ASSERT_EQ(Write(path("r.tif"), h, compression, stripKB), 1);
                    const TDibHandle back = Read(path("r.tif"));
                    ASSERT_NE(back, 0u) << bits << " " << compression << " " << width << " " << stripKB;
                    EXPECT_EQ(DibRows(back), rows) << bits << " " << compression << " " << width << " " << stripKB;
                    if (bits <= 8) {
                        EXPECT_EQ(DibColors(back), colors);
                    }
                    EXPECT_EQ(DibHeader(back).biXPelsPerMeter, 4724);
                    GlobalFree(back);
                    GlobalFree(h);
                    ++files;
                }
            }
        }
    }
    // Counts the round trips, 144 in all, so that a loop cut short does not pass as a success.
    EXPECT_EQ(files, 4 * 3 * 4 * 3);
}

TEST_F(TiffWriter, FilesWithTheOldZeroEntryStayReadable)
{
    // Older 1- and 24-bit files counted a twentieth entry of twelve zero
    // bytes: the IFD of a file written now, copied to the end in that form.
    for (unsigned bits : {1u, 24u}) {
        const Bytes rows = PictureRows(21, 9, bits, bits);
        const TDibHandle h = MakeDib(21, 9, bits, rows, Palette(bits));
        ASSERT_EQ(Write(path("new.tif"), h, 5, 0), 1);
        GlobalFree(h);
        ParsedTiff t = Parse(path("new.tif"));
        ASSERT_EQ(t.entries.size(), 19u);
        Bytes old = t.file;
        // The copied IFD also has to begin at an even offset, so an odd file gets one more byte
        // first.
        if (old.size() % 2)
            old.push_back(0);
        const std::uint32_t at = static_cast<std::uint32_t>(old.size());
        old.push_back(20);
        old.push_back(0);
        // The entries can be copied unchanged: their offsets count from the start of the file, and
        // the strips and values stay where they were. After them come the twelve zero bytes of the
        // extra entry and four for the end of the IFD chain.
        old.insert(old.end(), t.file.begin() + t.ifd + 2, t.file.begin() + t.ifd + 2 + 19 * 12);
        old.insert(old.end(), 12 + 4, 0);
        // Points the header at the copy by writing its offset into bytes 4 to 7, lowest byte
        // first. The first IFD stays in the file but nothing refers to it any more.
        for (int i = 0; i < 4; ++i)
            old[4 + i] = static_cast<std::uint8_t>(at >> (8 * i));
        const QByteArray bytes(reinterpret_cast<const char*>(old.data()), static_cast<qsizetype>(old.size()));
        ASSERT_TRUE(testsupport::WriteFile(path("old.tif"), bytes));
        ASSERT_EQ(Parse(path("old.tif")).entries.size(), 20u);
        const TDibHandle back = Read(path("old.tif"));
        ASSERT_NE(back, 0u) << bits;
        EXPECT_EQ(DibRows(back), rows) << bits;
        GlobalFree(back);
    }
}

TEST_F(TiffWriter, ResolutionRoundTripsExactly)
{
    for (int dpi : {72, 100, 150, 200, 300, 400, 600, 1200}) {
        // An inch is 0.0254 m, so the factor is exactly 5000 / 127. For 300 this is 11811.02, cut
        // to 11811. The file keeps the number as hundredths per centimetre, so it must come back
        // without being off by one.
        const std::int32_t ppm = static_cast<std::int32_t>(dpi * 5000 / 127);
        const TDibHandle h = MakeDib(8, 1, 8, Bytes(8), GreyRamp(8), ppm);
        ASSERT_EQ(Write(path("res.tif"), h, 1), 1);
        const TDibHandle back = Read(path("res.tif"));
        ASSERT_NE(back, 0u);
        EXPECT_EQ(DibHeader(back).biXPelsPerMeter, ppm) << dpi;
        EXPECT_EQ(DibHeader(back).biYPelsPerMeter, ppm) << dpi;
        GlobalFree(back);
        GlobalFree(h);
    }
}

TEST_F(TiffWriter, BitsComeFromThePictureNotTheRecord)
{
    const Bytes rows = PictureRows(5, 3, 24, 2);
    const TDibHandle h = MakeDib(5, 3, 24, rows);
    TIFStruct o{kMelvoranVersion, 8, 5, 10};  // the caller believes 8 bits
    ASSERT_EQ(ConvertDIBtoTIFEx(Name(path("b.tif")).constData(), h, &o), 1);
    GlobalFree(h);
    const ParsedTiff t = Parse(path("b.tif"));
    EXPECT_EQ(t.find(258)->count, 3u);
    EXPECT_EQ(t.find(277)->value, 3u);
    const TDibHandle back = Read(path("b.tif"));
    ASSERT_NE(back, 0u);
    EXPECT_EQ(DibRows(back), rows);
    GlobalFree(back);
}

TEST_F(TiffWriter, RowsPerStripNeverWraps)
{
    // A row of 8 pixels at 1 bit is one byte, so 100 KB would hold 102400 rows. That does not fit
    // into 16 bits and would wrap to 36864; the layout stops at 65535 and leaves 4465 rows for a
    // second strip. A row larger than the strip size still gets a strip of its own, and a low
    // picture uses its height.
    EXPECT_EQ(melvoran::ComputeStripLayout(1, 8, 70000, 100).rowsPerStrip, 65535u);
    EXPECT_EQ(melvoran::ComputeStripLayout(1, 8, 70000, 100).stripCount, 2u);
    EXPECT_EQ(melvoran::ComputeStripLayout(24, 100, 50, 10).rowsPerStrip, 34u);
    EXPECT_EQ(melvoran::ComputeStripLayout(24, 100000, 50, 10).rowsPerStrip, 1u);
    EXPECT_EQ(melvoran::ComputeStripLayout(8, 10, 5, 10).rowsPerStrip, 5u);

    const Bytes rows = PictureRows(8, 70000, 1, 3);
    const TDibHandle h = MakeDib(8, 70000, 1, rows, Palette(1));
    ASSERT_EQ(Write(path("tall.tif"), h, 32773, 100), 1);
    GlobalFree(h);
    const ParsedTiff t = Parse(path("tall.tif"));
    EXPECT_EQ(t.find(278)->value, 65535u);
    const TDibHandle back = Read(path("tall.tif"));
    ASSERT_NE(back, 0u);
    EXPECT_EQ(DibRows(back), rows);
    GlobalFree(back);
}

TEST_F(TiffWriter, TopDownPictureKeepsItsTop)
{
    const Bytes rows = PictureRows(6, 4, 8, 6);
    const TDibHandle bottomUp = MakeDib(6, 4, 8, rows, GreyRamp(8));
    // The same picture stored top-down: rows in file order, height negative.
    const TDibHandle topDown = MakeDib(6, 4, 8, rows, GreyRamp(8));
    auto* p = static_cast<std::uint8_t*>(GlobalLock(topDown));
    BITMAPINFOHEADER hdr = dib::GetInfoHeader(p);
    const std::uint64_t stride = dib::RowBytes(6, 8);
    // MakeDib has stored the rows bottom-up; they are overwritten here in file order, 6 bytes
    // every 8, leaving the padding alone. Only then does the height become negative, which is what
    // marks the order as top-down.
    for (int r = 0; r < 4; ++r)
        std::memcpy(p + dib::PixelOffset(hdr) + r * stride, rows.data() + r * 6, 6);
    hdr.biHeight = -4;
    dib::PutInfoHeader(p, hdr);
    GlobalUnlock(topDown);
    ASSERT_EQ(Write(path("td.tif"), topDown, 5), 1);
    const TDibHandle back = Read(path("td.tif"));
    ASSERT_NE(back, 0u);
    EXPECT_EQ(DibRows(back), DibRows(bottomUp));
    GlobalFree(back);
    GlobalFree(topDown);
    GlobalFree(bottomUp);
}

TEST_F(TiffWriter, OneBitColourTables)
{
    struct Case {
        std::vector<RGBQUAD> colors;
        std::uint32_t photometric;
        std::uint32_t bits;
    };
    // White then black is photometric 0 and black then white is 1, both without a map. Any other
    // pair cannot be expressed at 1 bit without one, so red and white become a 4-bit palette
    // picture.
    const Case cases[] = {
        {{{255, 255, 255, 0}, {0, 0, 0, 0}}, 0, 1},
        {{{0, 0, 0, 0}, {255, 255, 255, 0}}, 1, 1},
        {{{0, 0, 255, 0}, {255, 255, 255, 0}}, 3, 4},  // red, white
    };
    for (const Case& c : cases) {
        const Bytes rows = {0xA5, 0x0F};
        const TDibHandle h = MakeDib(8, 2, 1, rows, c.colors);
        testsupport::ScopedMessageBoxes boxes(c.bits == 4 ? std::deque<int>{win::IDOK} : std::deque<int>{});
        TIFStruct o{kMelvoranVersion, 1, 1, 10};
        ASSERT_EQ(ConvertDIBtoTIFEx(Name(path("one.tif")).constData(), h, &o), 1);
        // The writer puts the depth it really used into the caller's record, 4 for the coloured
        // table although 1 was asked for.
        EXPECT_EQ(o.BitsPerPixel, c.bits);
        if (c.bits == 4) {
            ASSERT_EQ(boxes.shown().size(), 1u);
            EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("1-Bit-DIB enthält Farben!\nEs wird eine 4-Bit-TIFF-Grafik erzeugt!"));
        }
        const ParsedTiff t = Parse(path("one.tif"));
        EXPECT_EQ(t.find(262)->value, c.photometric);
        EXPECT_EQ(t.find(258)->value, c.bits);
        const TDibHandle back = Read(path("one.tif"));
        ASSERT_NE(back, 0u);
        // Compared as colours and not as indices, because the coloured picture comes back with 4
        // bits per pixel and its packed rows differ from the original's.
        EXPECT_EQ(DibRgb(back), DibRgb(h));
        GlobalFree(back);
        GlobalFree(h);
    }
}

TEST_F(TiffWriter, SixteenAndThirtyTwoBitPicturesAreConverted)
{
    for (std::uint16_t bits : {std::uint16_t{16}, std::uint16_t{32}}) {
        const TDibHandle h = dib::Allocate(3, 2, bits);
        auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
        // With no colour table the pixels start at 40. Two rows of three pixels take 2 x 8 = 16
        // bytes at 16 bits, all filled here, and 2 x 12 = 24 at 32 bits, of which the last 8 stay
        // as allocated.
        for (int i = 0; i < 16; ++i)
            p[40 + i] = static_cast<std::uint8_t>(i * 13);
        GlobalUnlock(h);
        TIFStruct o{kMelvoranVersion, bits, 5, 10};
        ASSERT_EQ(ConvertDIBtoTIFEx(Name(path("c.tif")).constData(), h, &o), 1) << bits;
        EXPECT_EQ(o.BitsPerPixel, 24u);
        const TDibHandle back = Read(path("c.tif"));
        ASSERT_NE(back, 0u);
        EXPECT_EQ(DibHeader(back).biBitCount, 24);
        GlobalFree(back);
        GlobalFree(h);
    }
}

TEST_F(TiffWriter, FailuresAreReportedAndReturnZero)
{
    const TDibHandle good = MakeDib(9, 4, 8, PictureRows(9, 4, 8, 1), GreyRamp(8));
    const TDibHandle oneBit = MakeDib(9, 4, 1, PictureRows(9, 4, 1, 1), Palette(1));
    const TDibHandle os2 = GlobalAlloc(GHND, 64);
    // The first field of a bitmap header is its own size. A value of 12 marks the OS/2 form, which
    // is shorter than the 40 bytes of the header used elsewhere.
    static_cast<std::uint8_t*>(GlobalLock(os2))[0] = 12;
    GlobalUnlock(os2);
    // Makes a block with a 24-bit header and no pixels set, to see how the size is checked. The
    // second use claims 1000 x 1000 pixels, 3000000 bytes, in a block of 4096; writing from it
    // would read beyond its end.
    auto headerOnly = [](std::int32_t width, std::int32_t height, std::size_t bytes) {
        const TDibHandle h = GlobalAlloc(GHND, bytes);
        BITMAPINFOHEADER hdr;
        hdr.biWidth = width;
        hdr.biHeight = height;
        hdr.biBitCount = 24;
        dib::PutInfoHeader(GlobalLock(h), hdr);
        GlobalUnlock(h);
        return h;
    };
    const TDibHandle zeroWidth = headerOnly(0, 4, 64);
    const TDibHandle shortBlock = headerOnly(1000, 1000, 4096);
    struct Case {
        const char* name;
        QString file;
        TDibHandle dib;
        std::uint32_t compression;
        QStringList texts;
    };
    const QString writeFailed = QStringLiteral("Fehler beim Schreiben der TIFF-Datei");
    const Case cases[] = {
        {"no dib", path("x1.tif"), 0, 1, {QStringLiteral("Keine DIB vorhanden!")}},
        {"os/2", path("x2.tif"), os2, 1, {QStringLiteral("Keine Unterstützung für OS/2-Bitmap!")}},
        {"width 0", path("x7.tif"), zeroWidth, 1, {QStringLiteral("Fehler in Bitmap!")}},
        {"block shorter than its header says", path("x8.tif"), shortBlock, 1, {QStringLiteral("Fehler in Bitmap!")}},
        {"no folder", path("none/x3.tif"), good, 1, {QStringLiteral("TIFF-Datei konnte nicht erzeugt werden!")}},
        {"ccitt", path("x4.tif"), oneBit, 2, {QStringLiteral("CCITT-Komprimierung wird nicht unterstützt!"), writeFailed}},
        {"ccitt on 8 bits", path("x5.tif"), good, 2, {QStringLiteral("Unbekanntes Komprimierungsformat!"), writeFailed}},
        {"unknown", path("x6.tif"), good, 7, {QStringLiteral("Unbekanntes Komprimierungsformat!"), writeFailed}},
    };
    for (const Case& c : cases) {
        // As many answers as texts are expected. An unusable compression shows its reason first
        // and then the general write error, while the faults found earlier show one text.
        testsupport::ScopedMessageBoxes boxes(std::deque<int>(c.texts.size(), win::IDOK));
        EXPECT_EQ(Write(c.file, c.dib, c.compression), 0) << c.name;
        QStringList shown;
        for (const auto& b : boxes.shown())
            shown << b.text;
        EXPECT_EQ(shown, c.texts) << c.name;
        EXPECT_FALSE(QFile::exists(c.file)) << c.name;
    }
    // The folder is looked at as a whole, so a temporary file left under another name would be
    // found too.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList());
    // The caller's block is never freed.
    EXPECT_TRUE(win::IsLiveBlock(good));
    GlobalFree(good);
    GlobalFree(oneBit);
    GlobalFree(os2);
    GlobalFree(zeroWidth);
    GlobalFree(shortBlock);
}

TEST_F(TiffWriter, FailedWriteKeepsTheOldFile)
{
    const Bytes rows = PictureRows(300, 200, 24, 3);
    const TDibHandle big = MakeDib(300, 200, 24, rows);
    const TDibHandle oneBit = MakeDib(9, 4, 1, PictureRows(9, 4, 1, 1), Palette(1));
    const QString target = path("keep.tif");
    struct Case {
        const char* name;
        TDibHandle dib;
        std::uint32_t compression;
        rlim_t sizeLimit;  // 0: none; a file-size limit stands in for a full disk
    };
    // The picture has 300 x 3 = 900 bytes per row and 180000 in all. A limit of 20000 breaks off
    // in the strips. The second limit lets the 8 bytes of the header and all strips through and
    // leaves 10 more, so writing fails a few bytes into the IFD.
    const Case cases[] = {
        {"disk full in the strips", big, 1, 20000},
        {"disk full in the IFD", big, 1, 8 + 300 * 200 * 3 + 10},
        {"ccitt", oneBit, 2, 0},
        {"unknown compression", big, 7, 0},
    };
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the writer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        const TDibHandle small = MakeDib(5, 5, 8, PictureRows(5, 5, 8, 2), GreyRamp(8));
        ASSERT_EQ(Write(target, small, 32773), 1);
        GlobalFree(small);
        const QByteArray before = testsupport::ReadFile(target);
        testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK});
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        if (c.sizeLimit) {
            rlimit limit = old;
            // Only the soft limit is lowered; the hard one stays, so the process may raise the
            // soft one again.
            limit.rlim_cur = c.sizeLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const int written = Write(target, c.dib, c.compression);
        // Set back directly after the call, before anything else can write. In the cases without a
        // limit this changes nothing.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(written, 0) << c.name;
        EXPECT_FALSE(boxes.shown().empty()) << c.name;
        EXPECT_EQ(testsupport::ReadFile(target), before) << c.name;
        // The old file must be the only one in the folder, so a failed attempt may not leave a
        // half-written file beside it.
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"keep.tif"}) << c.name;
    }
    // Without a limit the same picture replaces the old file.
    ASSERT_EQ(Write(target, big, 1), 1);
    const TDibHandle back = Read(target);
    ASSERT_NE(back, 0u);
    EXPECT_EQ(DibRows(back), rows);
    GlobalFree(back);
    GlobalFree(big);
    GlobalFree(oneBit);
}

TEST_F(TiffWriter, OptionsDialogShowsBitsAndAsksCompression)
{
    const Bytes rows = PictureRows(6, 5, 24, 4);
    const TDibHandle h = MakeDib(6, 5, 24, rows);
    // What the dialog showed, gathered inside the hook. The two flags start with the opposite of
    // what is expected, so the test fails if the hook never ran.
    struct Seen {
        QString bits;
        bool packBitsChecked = false;
        bool ccittEnabled = true;
        QString title;
    } seen;
    // The hook is called for each dialog, and the write that follows the options opens a progress
    // dialog too, hence the check of the name. The earlier hook is put back after the call, since
    // this one refers to locals of the test.
    melvoran::DialogHook previous = melvoran::SetDialogHook([&](QDialog* d) {
        if (d->objectName() != QLatin1String("IDD_TIFOPTIONS"))
            return;
        // The work waits for the dialog's event loop, because clicking a button from the hook
        // itself would come before the dialog runs. With d as the context the timer does nothing
        // if the dialog is gone.
        QTimer::singleShot(0, d, [d, &seen] {
            seen.title = d->windowTitle();
            seen.bits = d->findChild<QLabel*>(QStringLiteral("102"))->text();
            seen.packBitsChecked = d->findChild<QRadioButton*>(QStringLiteral("105"))->isChecked();
            seen.ccittEnabled = d->findChild<QRadioButton*>(QStringLiteral("104"))->isEnabled();
            // Chooses button 106 and confirms with button 1. The Compression tag of the file, 5,
            // shows that the choice reached the writer; the preset was 105, PackBits.
            d->findChild<QRadioButton*>(QStringLiteral("106"))->click();
            d->findChild<QPushButton*>(QStringLiteral("1"))->click();
        });
    });
    EXPECT_EQ(ConvertDIBtoTIF(Name(path("d.tif")).constData(), h), 1);
    melvoran::SetDialogHook(previous);
    EXPECT_EQ(seen.title, QStringLiteral("TIFF-Conversion"));
    EXPECT_EQ(seen.bits, QStringLiteral("24"));
    EXPECT_TRUE(seen.packBitsChecked);
    EXPECT_FALSE(seen.ccittEnabled);
    EXPECT_EQ(Parse(path("d.tif")).find(259)->value, 5u);
    const TDibHandle back = Read(path("d.tif"));
    ASSERT_NE(back, 0u);
    EXPECT_EQ(DibRows(back), rows);
    GlobalFree(back);
    GlobalFree(h);
}

// Every text of the options dialog shows whole at the font in use, the
// desktop's own and a larger one: each control is at least as large as its
// text needs, and every control lies inside the dialog (the buttons inside
// their group).
TEST_F(TiffWriter, OptionsDialogShowsEveryTextWholeAtTheFontInUse)
{
    const Bytes rows = PictureRows(6, 5, 8, 4);
    const TDibHandle h = MakeDib(6, 5, 8, rows);
    const QFont desktop = QApplication::font();
    QFont large = desktop;
    large.setPointSizeF(desktop.pointSizeF() * 1.8);
    for (const QFont& font : {desktop, large}) {
        SCOPED_TRACE(font.pointSizeF());
        QApplication::setFont(font);
        QStringList cut;
        int checked = 0;
        melvoran::DialogHook previous = melvoran::SetDialogHook([&](QDialog* d) {
            if (d->objectName() != QLatin1String("IDD_TIFOPTIONS"))
                return;
            QTimer::singleShot(0, d, [d, &cut, &checked] {
                const QGroupBox* group = d->findChild<QGroupBox*>();
                for (QWidget* w : d->findChildren<QWidget*>()) {
                    if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))
                        continue;
                    ++checked;
                    // The size hint is what the control needs for its text at the current font. A
                    // control with a smaller width or height cuts it off.
                    const QSize need = w->sizeHint();
                    const QString name = w->objectName() + u' ' + (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                                                              : qobject_cast<QAbstractButton*>(w)->text());
                    if (w->width() < need.width() || w->height() < need.height())
                        cut << name + QStringLiteral(" is cut");
                    // Radio buttons may sit inside the group, so positions are converted to the
                    // dialog's coordinates before they are compared.
                    const QRect inDialog(w->mapTo(d, QPoint(0, 0)), w->size());
                    if (!d->rect().contains(inDialog))
                        cut << name + QStringLiteral(" leaves the dialog");
                    // The geometry of the group is in its parent's coordinates. The comparison
                    // therefore holds only while the group is a direct child of the dialog.
                    if (qobject_cast<QRadioButton*>(w) && !group->geometry().contains(inDialog))
                        cut << name + QStringLiteral(" leaves its group");
                }
                // Button 2 cancels, so the call returns 0 and the same path can be used again for
                // the larger font.
                d->findChild<QPushButton*>(QStringLiteral("2"))->click();
            });
        });
        EXPECT_EQ(ConvertDIBtoTIF(Name(path("fonts.tif")).constData(), h), 0);
        melvoran::SetDialogHook(previous);
        // Proves that the hook ran and found the controls; an empty list of faults alone would
        // also come from a dialog that was never examined.
        EXPECT_GE(checked, 8);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
    }
    // The font belongs to the whole application and has to be put back for the tests that follow.
    QApplication::setFont(desktop);
    GlobalFree(h);
}

TEST_F(TiffWriter, AbortWritesNothing)
{
    const TDibHandle h = MakeDib(6, 5, 8, PictureRows(6, 5, 8, 4), GreyRamp(8));
    // Found the way a user's click would find it: among the top-level windows.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("IDD_TIFOPTIONS") && w->isVisible())
                w->findChild<QPushButton*>(QStringLiteral("2"))->click();
    });
    EXPECT_EQ(ConvertDIBtoTIF(Name(path("abort.tif")).constData(), h), 0);
    EXPECT_FALSE(QFile::exists(path("abort.tif")));
    GlobalFree(h);
}

TEST_F(TiffWriter, ShowDialogFillsTheRecord)
{
    {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        EXPECT_EQ(ConvertTIFShowDialog(nullptr), 0);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Kein Zeiger auf lpTIFStruct vorhanden!"));
    }
    // Starts with a text, so that the empty string expected later proves the label was read. There
    // is no picture in this call, hence no depth to show, and the record gets 0.
    QString bits = QStringLiteral("unset");
    melvoran::DialogHook previous = melvoran::SetDialogHook([&](QDialog* d) {
        QTimer::singleShot(0, d, [d, &bits] {
            bits = d->findChild<QLabel*>(QStringLiteral("102"))->text();
            d->findChild<QPushButton*>(QStringLiteral("1"))->click();
        });
    });
    // All four fields start with values different from the expected ones, so each must have been
    // written by the dialog.
    TIFStruct record{1, 2, 3, 4};
    EXPECT_EQ(ConvertTIFShowDialog(&record), 1);
    melvoran::SetDialogHook(previous);
    EXPECT_EQ(bits, QString());
    EXPECT_EQ(record.Version, 0x0200u);
    EXPECT_EQ(record.BitsPerPixel, 0u);
    EXPECT_EQ(record.Compression, 32773u);
    EXPECT_EQ(record.StripSizeKB, 10u);
    EXPECT_EQ(ConvertTIFGetVersion(), 0x0200u);
    EXPECT_EQ(WEP(0), 1);
}

TEST_F(TiffWriter, ProgressDialogMoves)
{
    std::vector<int> positions;
    // Becomes null by itself when the dialog is destroyed, which the last check uses to see that
    // it does not outlive the write.
    QPointer<QDialog> progress;
    melvoran::DialogHook previous = melvoran::SetDialogHook([&](QDialog* d) {
        if (d->objectName() != QLatin1String("IDD_CONVERSION"))
            return;
        progress = d;
        EXPECT_EQ(d->windowTitle(), QStringLiteral("TIFF-Conversion"));
        auto* bar = d->findChild<QProgressBar*>(QStringLiteral("1000"));
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    });
    const TDibHandle h = MakeDib(50, 200, 8, PictureRows(50, 200, 8, 4), GreyRamp(8));
    EXPECT_EQ(Write(path("prog.tif"), h, 5, 1), 1);
    melvoran::SetDialogHook(previous);
    GlobalFree(h);
    // Strips of 1 KB hold 20 rows of 50 bytes, so 200 rows make ten strips. More than 50 different
    // positions therefore mean that the bar also moves within a strip, not just from one to the
    // next.
    ASSERT_GT(positions.size(), 50u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The bar ends at 99 although its maximum is 100: the last value is not reported before the
    // dialog goes away.
    EXPECT_EQ(positions.back(), 99);
    EXPECT_TRUE(progress.isNull());  // gone once the file is closed
}
