// The TIFF reader on files the test builds: refusals with their texts,
// pixels, colour tables, resolution, predictor, and damaged files.
#include "tests/tiffconv/tiffhelpers.h"

#include "tiffconv/lzw.h"
#include "tiffconv/packbits.h"
#include "tiffconv/melvoran.h"
#include "tiffconv/tiffreader.h"

#include "tests/support/peakmemory.h"
#include "tests/support/testsupport.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

using namespace tifftest;
using melvoran::ReadTiff;

namespace {

// An 8 x 2 grey picture; each case changes what it needs.
TiffBuilder Grey8()
{
    // EntryPoints rebuilds these pixels with the same PictureRows(8, 2, 8, 1) call and compares
    // them with what the reader returns, so a change of the size or of the last argument here has
    // to be made there too.
    const Bytes rows = PictureRows(8, 2, 8, 1);
    // Two rows per strip for a picture of two rows, so all pixels lie in one strip. The cases that
    // add a strip table of their own start from this layout.
    return SimpleTiff(8, 2, 8, 1, 1, rows, 2);
}

// Replaces the first entry that has this tag and adds one if there is none. With add alone, a tag
// that SimpleTiff has already written would stand twice in the list, and the result would depend
// on which of the two the reader takes.
void Set(TiffBuilder& t, std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values)
{
    for (Tag& x : t.tags)
        if (x.tag == tag) {
            // The type changes along with the values, so a case may turn a SHORT entry into a LONG
            // one. The return right after the move matters: values is empty from then on and must
            // not reach the add below.
            x.type = type;
            x.values = std::move(values);
            return;
        }
    t.add(tag, type, std::move(values));
}

// One file that must be refused, with the complete list of texts expected. The file is a function
// and not a byte array, so it is built when its case runs, and a case can be a plain byte literal
// or a changed builder.
struct Refusal {
    const char* name;
    std::function<Bytes()> file;
    QStringList messages;
};

}  // namespace

TEST(TiffReader, RefusesWithTheTextsInOrder)
{
    const QString tiled = QStringLiteral("Dieser Bildaufbau (Tiled Image) wird nicht unterstützt!");
    const QString area = QStringLiteral("TIFF-Datenbereich ist nicht vorhanden!");
    const QString badColor = QStringLiteral("Falsches Farbformat in der TIFF-Datei!");
    const QString noMemory = QStringLiteral("Zu wenig Speicher für DIB vorhanden!");
    const QString decodeFail = QStringLiteral("Fehler beim Dekodieren der TIFF-Datei!");
    // Turns a change of the builder into a function that makes a file. Each call starts from a
    // fresh Grey8, so no change leaks into another case. The inner lambda copies change because
    // the parameter is gone once with returns.
    auto with = [](std::function<void(TiffBuilder&)> change) {
        return [change] {
            TiffBuilder t = Grey8();
            change(t);
            return t.build();
        };
    };
    // The whole list of texts is compared, so their order counts. "tiles with fill order" adds tag
    // 322 before 266, yet the fill order text comes first. An unknown or unsupported compression
    // gives two texts, the reason and then the general decoding failure. Compression 2 gets a
    // different reason at 1 bit than at 8 bits. "short header" has a valid mark and the number 42
    // but only one byte of the IFD offset, which counts as no IFD.
    const Refusal cases[] = {
        {"empty", [] { return Bytes{}; }, {QStringLiteral("Falsche Byte-Reihenfolge!\nKeine TIFF-Datei!")}},
        {"mark", [] { return Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}; },
         {QStringLiteral("Falsche Byte-Reihenfolge!\nKeine TIFF-Datei!")}},
        {"version", [] { return Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}; }, {QStringLiteral("Falsche TIFF-Kennung!")}},
        {"short header", [] { return Bytes{'M', 'M', 0, 42, 0}; }, {QStringLiteral("Kein IFD-Eintrag!")}},
        {"no ifd", [] { return Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}; }, {QStringLiteral("Kein IFD-Eintrag!")}},
        {"ifd outside", [] { return Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}; }, {area}},
        {"no entries", [] { return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}; }, {area}},
        {"no strip tables", [] {
             TiffBuilder t = Grey8();
             t.noStrips = true;
             return t.build();
         }, {area}},
        {"strip table outside the file", with([](TiffBuilder& t) { t.add(273, 4, {8, 9}).tags.back().count = 0x10000000; }),
         {area}},
        {"group 3 and fill order", with([](TiffBuilder& t) { Set(t, 259, 3, {3}); t.add(266, 3, {2}); }),
         {QStringLiteral("Gruppe 3 Fax-Format wird nicht unterstützt!"),
          QStringLiteral("Dieser Datenaufbau (Fillorder != 1) wird nicht unterstützt!")}},
        {"group 4", with([](TiffBuilder& t) { Set(t, 259, 3, {4}); }),
         {QStringLiteral("Gruppe 4 Fax-Format wird nicht unterstützt!")}},
        {"old jpeg", with([](TiffBuilder& t) { Set(t, 259, 3, {6}); }),
         {QStringLiteral("JPEG-Format wird nicht unterstützt!")}},
        {"planes", with([](TiffBuilder& t) { t.add(284, 3, {2}); }),
         {QStringLiteral("Die Aufteilung in Farbebenen wird nicht unterstützt!")}},
        {"extra samples", with([](TiffBuilder& t) { t.add(338, 3, {2}); }),
         {QStringLiteral("ExtraSamples werden nicht unterstützt!")}},
        {"predictor on 1 bit", [] {
             TiffBuilder t = SimpleTiff(8, 2, 1, 1, 1, Bytes(2), 2);
             t.add(317, 3, {2});
             return t.build();
         }, {QStringLiteral("Predictor wird für dieses Farbformat nicht unterstützt!")}},
        {"tiles with fill order", with([](TiffBuilder& t) { t.add(322, 4, {16}); t.add(266, 3, {2}); }),
         {QStringLiteral("Dieser Datenaufbau (Fillorder != 1) wird nicht unterstützt!"), tiled}},
        {"no strips listed", with([](TiffBuilder& t) { t.add(273, 4, {}); }), {tiled}},
        {"mask", with([](TiffBuilder& t) { Set(t, 262, 3, {4}); }),
         {QStringLiteral("Transparenzmasken-Farbformat wird nicht unterstützt!")}},
        {"cmyk", with([](TiffBuilder& t) { Set(t, 262, 3, {5}); }), {QStringLiteral("CMYK-Farbformat wird nicht unterstützt!")}},
        {"ycbcr", with([](TiffBuilder& t) { Set(t, 262, 3, {6}); }), {QStringLiteral("YCbCr-Farbformat wird nicht unterstützt!")}},
        {"lab", with([](TiffBuilder& t) { Set(t, 262, 3, {8}); }),
         {QStringLiteral("CIE L*a*b*-Farbformat wird nicht unterstützt!")}},
        {"photometric 7", with([](TiffBuilder& t) { Set(t, 262, 3, {7}); }), {badColor}},
        {"grey 2 bits", with([](TiffBuilder& t) { Set(t, 258, 3, {2}); }), {badColor}},
        {"rgb of 1 sample", with([](TiffBuilder& t) { Set(t, 262, 3, {2}); }), {badColor}},
        {"1-bit palette", [] {
             TiffBuilder t = SimpleTiff(8, 2, 1, 1, 3, Bytes(2), 2);
             t.add(320, 3, std::vector<std::uint32_t>(6, 0));
             return t.build();
         }, {badColor}},
        {"palette without map", with([](TiffBuilder& t) { Set(t, 262, 3, {3}); }), {badColor}},
        {"palette with a short map", with([](TiffBuilder& t) {
             Set(t, 262, 3, {3});
             t.add(320, 3, std::vector<std::uint32_t>(300, 0));
         }), {badColor}},
        {"width 0", with([](TiffBuilder& t) { Set(t, 256, 4, {0}); }), {noMemory}},
        {"height above 2^31-1", with([](TiffBuilder& t) { Set(t, 257, 4, {0x80000000u}); }), {noMemory}},
        {"picture above the cap", with([](TiffBuilder& t) { Set(t, 256, 4, {0x7FFFFFFFu}); Set(t, 257, 4, {0x7FFFFFFFu}); }),
         {noMemory}},
        {"ccitt on 1 bit", [] {
             TiffBuilder t = SimpleTiff(8, 2, 1, 1, 1, Bytes(2), 2);
             Set(t, 259, 3, {2});
             return t.build();
         }, {QStringLiteral("CCITT-Komprimierung wird nicht unterstützt!"), decodeFail}},
        {"ccitt on 8 bits", with([](TiffBuilder& t) { Set(t, 259, 3, {2}); }),
         {QStringLiteral("Unbekanntes Komprimierungsformat!"), decodeFail}},
        {"deflate", with([](TiffBuilder& t) { Set(t, 259, 3, {8}); }),
         {QStringLiteral("Unbekanntes Komprimierungsformat!"), decodeFail}},
        {"new jpeg", with([](TiffBuilder& t) { Set(t, 259, 3, {7}); }),
         {QStringLiteral("Unbekanntes Komprimierungsformat!"), decodeFail}},
    };
    for (const Refusal& c : cases) {
        const melvoran::TiffReadOutcome out = ReadTiff(c.file());
        EXPECT_EQ(out.dib, 0u) << c.name;
        EXPECT_EQ(out.messages, c.messages) << c.name;
        // Reached with a handle only when the expectation above has failed. The block is still
        // freed, because EntryPoints expects a live block count of 0 and would otherwise fail as
        // well when the tests share a process.
        if (out.dib)
            GlobalFree(out.dib);
    }
}

TEST(TiffReader, PixelsOfEveryKindInBothByteOrders)
{
    struct Case {
        unsigned bits;
        unsigned samples;
        unsigned photometric;
        std::uint32_t width;
        std::uint32_t rowsPerStrip;
    };
    // The widths cover rows that end inside a byte: 13 pixels of 1 bit take 2 bytes with 3 bits
    // unused, 5 pixels of 4 bits take 3 bytes. With 10 rows, 3 rows per strip leave a last strip
    // of one row, 7 leave one of three, and 100 put the whole picture into one strip.
    const Case cases[] = {
        {1, 1, 0, 13, 3}, {1, 1, 1, 64, 7}, {4, 1, 1, 5, 2}, {4, 1, 3, 9, 100},
        {8, 1, 0, 7, 1},  {8, 1, 3, 10, 4}, {8, 3, 2, 11, 3}, {8, 3, 2, 1, 1},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            const std::uint32_t height = 10;
            // Only the cases with three samples reach 24 here, so the checks below use bpp == 24
            // as the mark of an RGB picture without a colour table.
            const unsigned bpp = c.bits * c.samples;
            const Bytes rows = PictureRows(c.width, height, bpp, c.width * 31 + bpp);
            TiffBuilder t = SimpleTiff(c.width, height, c.bits, c.samples, c.photometric, rows, c.rowsPerStrip, big);
            std::vector<std::uint32_t> map;
            if (c.photometric == 3) {
                const unsigned n = 1u << c.bits;
                // The product wraps in 32 bits and keeps its low 16: i = 1 gives 0x79B1, i = 2
                // gives 0xF362. The low byte differs from the high one, so a reader that took the
                // wrong half of an entry would be noticed. The map holds n reds, then n greens,
                // then n blues.
                for (unsigned i = 0; i < 3 * n; ++i)
                    map.push_back((i * 2654435761u) & 0xFFFF);
                t.add(320, 3, map);
            }
            const melvoran::TiffReadOutcome out = ReadTiff(t.build());
            ASSERT_NE(out.dib, 0u) << bpp << " " << big;
            EXPECT_TRUE(out.messages.isEmpty());
            const BITMAPINFOHEADER h = DibHeader(out.dib);
            EXPECT_EQ(h.biWidth, static_cast<std::int32_t>(c.width));
            EXPECT_EQ(h.biHeight, static_cast<std::int32_t>(height));
            EXPECT_EQ(h.biBitCount, bpp);
            // A full table is expected for every indexed depth, 2, 16 or 256 colours, and a count
            // of 0 for 24 bits.
            EXPECT_EQ(h.biClrUsed, bpp == 24 ? 0u : 1u << bpp);
            EXPECT_EQ(h.biSizeImage, dib::ImageBytes(h));
            Bytes expected = rows;
            // TIFF stores red, green, blue and a DIB stores blue, green, red, so the first and
            // third byte of each pixel change places. The rows carry no padding here, so steps of
            // three stay on pixel borders across row ends. For the other depths the bytes must
            // come back unchanged, with photometric 0 too: that inversion belongs in the colour
            // table, which GreyRamps checks.
            if (bpp == 24)
                for (std::size_t i = 0; i + 2 < expected.size(); i += 3)
                    std::swap(expected[i], expected[i + 2]);
            EXPECT_EQ(DibRows(out.dib), expected) << bpp << " " << big;
            if (c.photometric == 3) {
                const std::vector<RGBQUAD> colors = DibColors(out.dib);
                const unsigned n = 1u << c.bits;
                for (unsigned i = 0; i < n; ++i) {
                    // A map entry has 16 bits and a DIB colour 8; the high byte is kept. With 4
                    // bits n is 16, so the green of colour 2 is entry 18 and its blue entry 34.
                    EXPECT_EQ(colors[i].rgbRed, map[i] >> 8);
                    EXPECT_EQ(colors[i].rgbGreen, map[n + i] >> 8);
                    EXPECT_EQ(colors[i].rgbBlue, map[2 * n + i] >> 8);
                }
            }
            GlobalFree(out.dib);
        }
    }
}

TEST(TiffReader, GreyRamps)
{
    struct Case {
        unsigned bits;
        unsigned photometric;
        std::vector<std::uint8_t> levels;
    };
    std::vector<std::uint8_t> rising4, falling4;
    // A factor of 17 spreads the 16 levels over the full range without rounding: 0 gives 0, 15
    // gives 255. The falling ramp is the same table read backwards, for photometric 0, where the
    // value 0 means white.
    for (int i = 0; i < 16; ++i) {
        rising4.push_back(static_cast<std::uint8_t>(17 * i));
        falling4.push_back(static_cast<std::uint8_t>(255 - 17 * i));
    }
    const Case cases[] = {{1, 0, {255, 0}}, {1, 1, {0, 255}}, {4, 1, rising4}, {4, 0, falling4}};
    for (const Case& c : cases) {
        // Eight pixels of c.bits bits fill exactly c.bits bytes, so Bytes(c.bits) is one complete
        // row for both depths, 1 byte or 4. The pixel values do not matter here, since only the
        // colour table is looked at.
        const melvoran::TiffReadOutcome out = ReadTiff(SimpleTiff(8, 1, c.bits, 1, c.photometric, Bytes(c.bits), 1).build());
        ASSERT_NE(out.dib, 0u);
        const std::vector<RGBQUAD> colors = DibColors(out.dib);
        // This stops the test on a wrong size, because the loop below uses the index of colors to
        // read levels as well.
        ASSERT_EQ(colors.size(), c.levels.size());
        for (std::size_t i = 0; i < colors.size(); ++i)
            EXPECT_EQ(colors[i], (RGBQUAD{c.levels[i], c.levels[i], c.levels[i], 0}));
        GlobalFree(out.dib);
    }
}

TEST(TiffReader, ResolutionInPixelsPerMetre)
{
    struct Case {
        bool present;
        std::uint32_t num;
        std::uint32_t den;
        unsigned unit;
        std::int32_t expected;
    };
    // Worked values: 300 per inch is 300 / 0.0254 = 11811.02, cut to 11811; 72 with unit 1 gives
    // 2834.6, cut to 2834; 11811/100 per centimetre is 11811 per metre. An absent value gives 0
    // for units 2 and 3 but 2953 for unit 1. A zero denominator must not divide: it gives 0 for
    // inches and 2953 for the unknown unit 7.
    const Case cases[] = {
        {true, 300, 1, 2, 11811}, {true, 118, 1, 3, 11800}, {false, 0, 0, 1, 2953}, {false, 0, 0, 2, 0},
        {false, 0, 0, 3, 0},      {true, 72, 1, 1, 2834},   {true, 11811, 100, 3, 11811},
        {true, 254, 1, 2, 10000}, {true, 300, 0, 2, 0},     {true, 300, 0, 7, 2953},
        {true, 0xFFFFFFFFu, 1, 2, 0},  // beyond a 32-bit header field
    };
    for (const Case& c : cases)
        EXPECT_EQ(melvoran::PelsPerMeter(c.present, c.num, c.den, c.unit), c.expected)
            << c.num << "/" << c.den << " unit " << c.unit;

    TiffBuilder t = Grey8();
    // Both directions are 300 per inch, but the vertical one is written as 600/2. A reader that
    // ignored the denominator, or used the horizontal value's parts for both, would have to go
    // wrong on one of these fields or on the table above.
    t.add(282, 5, {300, 1}).add(283, 5, {600, 2}).add(296, 3, {2});
    const melvoran::TiffReadOutcome out = ReadTiff(t.build());
    ASSERT_NE(out.dib, 0u);
    EXPECT_EQ(DibHeader(out.dib).biXPelsPerMeter, 11811);
    EXPECT_EQ(DibHeader(out.dib).biYPelsPerMeter, 11811);
    GlobalFree(out.dib);
}

TEST(TiffReader, PredictorUndonePerChannel)
{
    // Two RGB pixels per row, the second stored as differences.
    const Bytes stored = {10, 20, 30, 5, 250, 1};
    TiffBuilder t = SimpleTiff(2, 1, 8, 3, 2, stored, 1);
    t.add(317, 3, {2});
    melvoran::TiffReadOutcome out = ReadTiff(t.build());
    ASSERT_NE(out.dib, 0u);
    // The second pixel is the first plus the differences, modulo 256 and per channel: 10 + 5 = 15,
    // 20 + 250 = 270, which is 14, and 30 + 1 = 31. The sums are formed in RGB order; the expected
    // bytes show them after the exchange to blue, green, red.
    EXPECT_EQ(DibRows(out.dib), (Bytes{30, 20, 10, 31, 14, 15}));
    GlobalFree(out.dib);

    // Predictor 3 on 8 bits changes nothing.
    TiffBuilder g = SimpleTiff(3, 1, 8, 1, 1, {1, 2, 3}, 1);
    g.add(317, 3, {3});
    out = ReadTiff(g.build());
    ASSERT_NE(out.dib, 0u);
    EXPECT_EQ(DibRows(out.dib), (Bytes{1, 2, 3}));
    GlobalFree(out.dib);
}

TEST(TiffReader, RowsPerStripVariants)
{
    const Bytes rows = PictureRows(5, 7, 8, 4);
    // Absent, 0xFFFFFFFF, 0 and huge: one strip; 3: the last strip holds one row.
    for (std::optional<std::uint32_t> rps :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0xFFFFFFFFu}, std::optional<std::uint32_t>{0},
          std::optional<std::uint32_t>{1000000}, std::optional<std::uint32_t>{3}}) {
        // The strips are really cut at 3 or 7 rows, to match what the tag will say. An empty
        // optional compares unequal to 3, so the case without the tag also gets a single strip of
        // 7.
        TiffBuilder t = SimpleTiff(5, 7, 8, 1, 1, rows, rps == 3u ? 3 : 7);
        // SimpleTiff has written its own tag 278. It is taken out first, so that the empty case
        // really lacks the tag and the others hold it once, with the value under test.
        t.tags.erase(std::remove_if(t.tags.begin(), t.tags.end(), [](const Tag& x) { return x.tag == 278; }),
                     t.tags.end());
        if (rps)
            t.add(278, 4, {*rps});
        const melvoran::TiffReadOutcome out = ReadTiff(t.build());
        ASSERT_NE(out.dib, 0u);
        EXPECT_EQ(DibRows(out.dib), rows);
        GlobalFree(out.dib);
    }
}

TEST(TiffReader, MissingStripDataReadsAsZerosWhileTheDataCanHoldThePicture)
{
    // 4 x 4 grey in two strips of two rows; the second strip is missing, by
    // an offset beyond the end or a table too short. PackBits strip data can
    // still hold the picture (64 bytes per byte), so the rows read as zeros;
    // uncompressed it cannot, and the file is damaged.
    const Bytes rows = PictureRows(4, 4, 8, 5);
    // The first strip still yields its two rows of 4 bytes. The resize appends 8 zeros for the two
    // rows that have no data.
    Bytes expected(rows.begin(), rows.begin() + 8);
    expected.resize(16, 0);
    const QStringList damaged{QStringLiteral("Fehler beim Dekodieren der TIFF-Datei!")};
    for (unsigned compression : {1u, 32773u}) {
        TiffBuilder t = SimpleTiff(4, 4, 8, 1, 1, rows, 2);
        if (compression == 32773) {
            Set(t, 259, 3, {32773});
            // Packs each row as a literal: a PackBits header of 3 announces 4 bytes as they stand.
            // A strip of 8 bytes becomes 10, header and row twice. The counts in the file follow
            // from these new sizes.
            for (Bytes& strip : t.strips) {
                Bytes packed{3};
                packed.insert(packed.end(), strip.begin(), strip.begin() + 4);
                packed.push_back(3);
                packed.insert(packed.end(), strip.begin() + 4, strip.end());
                strip = packed;
            }
        }
        // Both variants copy the builder and give a strip table by hand. In far the first offset,
        // 8, is good and the second points almost 2 GiB into a file of a few hundred bytes at
        // most. In few the tables have one entry although the picture needs two strips.
        TiffBuilder far = t;
        far.add(273, 4, {8, 0x7FFFFFF0u});
        TiffBuilder few = t;
        few.add(273, 4, {8}).add(279, 4, {static_cast<std::uint32_t>(t.strips[0].size())});
        for (const TiffBuilder& b : {far, few}) {
            const melvoran::TiffReadOutcome out = ReadTiff(b.build());
            // The uncompressed file can supply 8 bytes for a picture of 16 and is refused. In the
            // PackBits file the 10 bytes of the first strip could expand to 640, so the same gap
            // is accepted without a text.
            if (compression == 1) {
                EXPECT_EQ(out.dib, 0u);
                EXPECT_EQ(out.messages, damaged);
            } else {
                ASSERT_NE(out.dib, 0u);
                EXPECT_TRUE(out.messages.isEmpty());
                EXPECT_EQ(DibRows(out.dib), expected);
            }
            if (out.dib)
                GlobalFree(out.dib);
        }
    }
}

// A picture far larger than its strip data can decode to is refused before
// anything is allocated: such a file of 110 bytes asked for 2 GiB, zero-filled,
// and a strip buffer of the same size. These sizes stay above the fuzzer's cap.
TEST(TiffReader, PictureTheStripDataCannotHoldIsRefused)
{
    const QStringList damaged{QStringLiteral("Fehler beim Dekodieren der TIFF-Datei!")};
    // 46000 x 46000 pixels are 2116000000 bytes, just below 2^31 = 2147483648. The expected text
    // is the decoding one and not the one about memory, so the size alone must not be what refuses
    // these files. With an empty strip the tables are added by hand, as one entry with offset 0
    // and count 0.
    auto huge = [](unsigned compression, Bytes strip) {
        TiffBuilder t;
        t.add(256, 4, {46000}).add(257, 4, {46000}).add(258, 3, {8}).add(259, 3, {compression});
        t.add(262, 3, {1}).add(277, 3, {1});
        if (strip.empty())
            t.add(273, 4, {0}).add(279, 4, {0});
        else
            t.strips = {strip};
        return t.build();
    };
    // PackBits runs of 128 bytes, two bytes each: exactly 64 bytes per byte.
    auto runs = [](std::uint32_t rows) {
        TiffBuilder t;
        t.add(256, 4, {128}).add(257, 4, {rows}).add(258, 3, {8}).add(259, 3, {32773}).add(262, 3, {1});
        t.add(278, 4, {rows});
        Bytes strip;
        for (std::uint32_t r = 0; r < rows; ++r) {
            strip.push_back(0x81);
            strip.push_back(static_cast<std::uint8_t>(r + 1));
        }
        t.strips = {strip};
        return t;
    };
    // Takes the strip of 100 rows and claims 101. Its 200 bytes can expand to 200 x 64 = 12800,
    // which is exactly 100 rows of 128; 101 rows need 12928. The two cases thus sit on either side
    // of the limit. RowsPerStrip grows as well, so the picture stays one strip.
    TiffBuilder oneRowMore = runs(100);
    Set(oneRowMore, 257, 4, {101});
    Set(oneRowMore, 278, 4, {101});
    struct Case {
        const char* name;
        Bytes file;
        bool read;
    };
    const Case cases[] = {
        {"110 bytes, strips without data", huge(1, {}), false},
        {"uncompressed, one row of data", huge(1, Bytes(46000, 7)), false},
        {"PackBits, 4 kB of runs", huge(32773, Bytes(4096, 0x81)), false},
        {"LZW, 64 kB of codes", huge(5, Bytes(65536, 0xFF)), false},
        {"PackBits at the largest expansion", runs(100).build(), true},
        {"PackBits one row beyond it", oneRowMore.build(), false},
    };
    // The number of live blocks is taken before the loop and compared after every case. A refusal
    // must leave no block behind, and an accepted picture is freed before the comparison.
    const std::size_t live = win::LiveBlockCount();
    for (const Case& c : cases) {
        EXPECT_LT(c.file.size(), std::size_t{70000}) << c.name;
        const melvoran::TiffReadOutcome out = ReadTiff(c.file);
        EXPECT_EQ(out.dib != 0, c.read) << c.name;
        if (out.dib) {
            const Bytes pixels = DibRows(out.dib);
            EXPECT_EQ(pixels[0], 1) << c.name;
            EXPECT_EQ(pixels.back(), 100) << c.name;
            GlobalFree(out.dib);
        } else {
            EXPECT_EQ(out.messages, damaged) << c.name;
        }
        EXPECT_EQ(win::LiveBlockCount(), live) << c.name;
    }
}

namespace {

// A file whose strips all point at the same run of bytes that decode to
// nothing, each with a byte count of 2^31-1: PackBits no-ops (0x80) or LZW
// Clear codes. Half the file is the run, the rest the strip tables.
Bytes StallFile(unsigned compression, std::size_t bytes)
{
    // Every strip costs 8 bytes of tables, 4 for its offset and 4 for its count, so bytes / 16
    // strips fill half the file. For 4 MiB that is 262144 strips, 2 MiB of tables and a run of 2
    // MiB.
    const std::uint32_t strips = static_cast<std::uint32_t>(bytes / 16);
    Bytes run;
    if (compression == 32773) {
        run.assign(bytes / 2, 0x80);
    } else {
        std::uint64_t acc = 0;
        int bits = 0;
        // Packs the 9-bit Clear code 256 highest bit first, eight codes to nine bytes. At most 7
        // bits are left over between rounds, so at most 16 are pending. Older bits shift up and
        // out of acc, and the cast to one byte drops whatever still stands above.
        while (run.size() < bytes / 2) {
            acc = (acc << 9) | 256;
            bits += 9;
            while (bits >= 8) {
                bits -= 8;
                run.push_back(static_cast<std::uint8_t>(acc >> bits));
            }
        }
    }
    TiffBuilder t;
    t.add(256, 4, {8}).add(257, 4, {strips}).add(258, 3, {8}).add(259, 3, {compression}).add(262, 3, {1});
    t.add(278, 4, {1});
    // Each strip holds one row and starts at 8, directly after the header, where the run lies. The
    // counts reach far past the end of the file, so the reader has to cut them to what is there.
    t.add(273, 4, std::vector<std::uint32_t>(strips, 8)).add(279, 4, std::vector<std::uint32_t>(strips, 0x7FFFFFFFu));
    t.strips = {run};
    return t.build();
}

}  // namespace

// Such files took time quadratic in their size (1 MB: 20 s with PackBits,
// 39 s with LZW); bench_tiff times them. Here: they read, as zeros.
TEST(TiffReader, StripsPointingAtOneRunOfNothingReadAsZeros)
{
    for (unsigned compression : {32773u, 5u}) {
        const Bytes file = StallFile(compression, 4 << 20);
        const melvoran::TiffReadOutcome out = ReadTiff(file);
        ASSERT_NE(out.dib, 0u) << compression;
        EXPECT_TRUE(out.messages.isEmpty()) << compression;
        // One row per strip makes the height equal to the number of strips, 262144 for this size.
        // It is repeated here from StallFile and has to change with its division by 16.
        EXPECT_EQ(DibHeader(out.dib).biHeight, (4 << 20) / 16);
        const Bytes pixels = DibRows(out.dib);
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; }));
        GlobalFree(out.dib);
    }
}

// A strip's decoding stops once it has read the most input its rows can need
// (2 bytes per byte in PackBits, 3 per byte and 8 more in LZW): data that
// only comes after more padding than that is never reached.
TEST(TiffReader, StripDecodingStopsAtTheMostInputItsRowsCanNeed)
{
    // Builds the given number of Clear codes, then the literal 9 and the end code 257, nine bits
    // each and highest bit first. With 16 Clears the literal ends at bit 17 x 9 = 153, inside the
    // 160 bits of the 20 bytes allowed. With 17 it ends at bit 162 and is cut off.
    auto clears = [](std::size_t codes) {
        Bytes b;
        std::uint64_t acc = 0;
        int bits = 0;
        for (std::size_t i = 0; i < codes + 2; ++i) {
            const unsigned code = i < codes ? 256u : i == codes ? 9u : 257u;
            acc = (acc << 9) | code;
            bits += 9;
            while (bits >= 8) {
                bits -= 8;
                b.push_back(static_cast<std::uint8_t>(acc >> bits));
            }
        }
        // The bits left over are moved to the top of a last byte, since LZW codes are read from
        // the highest bit down. Without this byte the end code would be incomplete.
        if (bits)
            b.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
        return b;
    };
    // The row of 4 pixels allows 2 x 4 = 8 bytes of input. Six no-ops and the run of two bytes fit
    // exactly; with seven the value byte of the run is the ninth and is not read, so the pixel
    // stays 0.
    auto noops = [](std::size_t n) {
        Bytes b(n, 0x80);
        b.push_back(0x81);  // a run of 128 nines, the row needs 4
        b.push_back(9);
        return b;
    };
    struct Case {
        const char* name;
        unsigned compression;
        Bytes strip;
        std::uint8_t pixel;
    };
    const Case cases[] = {
        {"PackBits within the limit", 32773, noops(6), 9},
        {"PackBits beyond it", 32773, noops(7), 0},
        {"LZW within the limit", 5, clears(16), 9},  // 18 codes, 21 bytes: 3 x 4 + 8 = 20 bytes hold 17 of them
        {"LZW beyond it", 5, clears(17), 0},
    };
    for (const Case& c : cases) {
        // The four zero bytes only let SimpleTiff set up a row and its tags. The strip under test
        // replaces them below, and the compression has to be set to match it.
        TiffBuilder t = SimpleTiff(4, 1, 8, 1, 1, Bytes(4), 1);
        Set(t, 259, 3, {c.compression});
        t.strips = {c.strip};
        const melvoran::TiffReadOutcome out = ReadTiff(t.build());
        ASSERT_NE(out.dib, 0u) << c.name;
        EXPECT_EQ(DibRows(out.dib)[0], c.pixel) << c.name;
        GlobalFree(out.dib);
    }
}

TEST(TiffReader, CompressedStripsLandInTheirRowsWithZeroPadding)
{
    // Width 5 pads every depth; strips of 3 rows leave a last strip of 1.
    const std::uint32_t width = 5, height = 10, perStrip = 3;
    int checked = 0;
    for (unsigned bpp : {1u, 4u, 8u, 24u}) {
        for (unsigned compression : {5u, 32773u}) {
            for (unsigned predictor : {1u, 2u}) {
                if (predictor == 2 && bpp < 8)
                    continue;
                const std::string what = std::to_string(bpp) + " bits, compression " + std::to_string(compression) +
                                         ", predictor " + std::to_string(predictor);
                const Bytes rows = PictureRows(width, height, bpp, bpp + compression + predictor);
                // The five pixels take 1, 3, 5 and 15 bytes at 1, 4, 8 and 24 bits, while the rows
                // of the picture are 4, 4, 8 and 16 bytes long. Each depth therefore has padding
                // to look at further down.
                const std::size_t rowLen = (width * bpp + 7) / 8;
                const unsigned step = bpp == 24 ? 3 : 1;
                TiffBuilder t = SimpleTiff(width, height, bpp == 24 ? 8 : bpp, bpp == 24 ? 3 : 1, bpp == 24 ? 2 : 1,
                                           rows, perStrip);
                Set(t, 259, 3, {compression});
                if (predictor == 2)
                    t.add(317, 3, {2});
                for (Bytes& strip : t.strips) {
                    // Forms the differences from the end of each row to its start. The byte one
                    // pixel to the left must still hold its original value when it is subtracted;
                    // going forwards it would already be a difference. The first pixel, step bytes
                    // long, stays as it is. It has to happen before the strip is compressed.
                    if (predictor == 2)
                        for (std::size_t r = 0; r < strip.size(); r += rowLen)
                            for (std::size_t i = rowLen; i-- > step;)
                                strip[r + i] = static_cast<std::uint8_t>(strip[r + i] - strip[r + i - step]);
                    // The buffer is given the largest size the coder can need and is cut to the
                    // true length afterwards. PackBitsEncode also takes the number of rows, 3 for
                    // a full strip and 1 for the last one.
                    Bytes coded(compression == 5 ? melvoran::LZWEncodeBound(strip.size())
                                                 : melvoran::PackBitsEncodeBound(strip.size()));
                    const std::size_t n =
                        compression == 5 ? melvoran::LZWEncode(strip.data(), strip.size(), coded.data(), coded.size())
                                         : melvoran::PackBitsEncode(strip.data(), strip.size(), strip.size() / rowLen,
                                                                    coded.data(), coded.size());
                    coded.resize(n);
                    strip = coded;
                }
                const melvoran::TiffReadOutcome out = ReadTiff(t.build());
                ASSERT_NE(out.dib, 0u) << what;
                EXPECT_TRUE(out.messages.isEmpty()) << what;
                Bytes expected = rows;
                if (bpp == 24)
                    for (std::size_t i = 0; i + 2 < expected.size(); i += 3)
                        std::swap(expected[i], expected[i + 2]);
                EXPECT_EQ(DibRows(out.dib), expected) << what;
                // DibRows has compared the pixels without their padding, so the block is opened
                // directly for the bytes between rowLen and stride. The assertion on stride below
                // keeps the inner loop from passing without having looked at a byte.
                const auto* p = static_cast<const std::uint8_t*>(GlobalLock(out.dib));
                const BITMAPINFOHEADER h = dib::GetInfoHeader(p);
                const std::uint64_t stride = dib::RowBytes(h.biWidth, h.biBitCount);
                ASSERT_GT(stride, rowLen);
                for (std::uint32_t r = 0; r < height; ++r)
                    for (std::uint64_t i = rowLen; i < stride; ++i)
                        EXPECT_EQ(p[dib::PixelOffset(h) + r * stride + i], 0) << what << " row " << r;
                GlobalUnlock(out.dib);
                GlobalFree(out.dib);
                ++checked;
            }
        }
    }
    // Two depths with one predictor and two with both, each in two compressions: 2 x 2 + 2 x 2 x 2
    // = 12. This guards against a condition above that skips combinations unnoticed.
    EXPECT_EQ(checked, 12);
}

// A one-strip picture of 120 MB: strips decode straight into the picture, so
// reading it needs the picture and the file, not a strip buffer beside them.
TEST(TiffReader, DecodesIntoThePictureWithoutASecondBuffer)
{
    const std::uint32_t width = 10001, height = 12000;  // rows padded by 3 bytes
    TiffBuilder t;
    t.add(256, 4, {width}).add(257, 4, {height}).add(258, 3, {8}).add(259, 3, {32773}).add(262, 3, {1});
    Bytes strip;
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t v = static_cast<std::uint8_t>(r * 7 + 1);
        // Splits a row into runs of at most 128 equal bytes with the header 257 - n. A width of
        // 10001 gives 78 runs with the header 129 and one of 17 with the header 240. A remainder
        // of 1 would give 256, stored as 0, which is a literal of one byte and means the same.
        for (std::uint32_t left = width; left > 0;) {
            const std::uint32_t n = std::min<std::uint32_t>(left, 128);
            strip.push_back(static_cast<std::uint8_t>(257 - n));
            strip.push_back(v);
            left -= n;
        }
    }
    t.strips = {strip};
    const Bytes file = t.build();
    strip = Bytes();
    const std::int64_t picture = std::int64_t{width + 3} * height;
    melvoran::TiffReadOutcome out;
    // Only growth during the call counts, so the file, already in memory, does not enter into it.
    // The limit of 1.3 pictures, about 156 MB, leaves room for small buffers, whereas a second
    // buffer of 120 MB would bring the growth to twice the picture.
    const std::int64_t growth = testsupport::PeakGrowth([&] { out = ReadTiff(file); });
    ASSERT_NE(out.dib, 0u);
    // A measurement of 0 would pass the upper limit without saying anything, so it ends the test.
    ASSERT_GT(growth, 0);
    EXPECT_LT(growth, picture * 13 / 10) << "picture " << picture;
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(out.dib));
    const BITMAPINFOHEADER h = dib::GetInfoHeader(p);
    const std::uint8_t* pixels = p + dib::PixelOffset(h);
    for (std::uint32_t r : {0u, 1u, 5999u, height - 1}) {
        // The DIB is stored from the bottom up: file row r lies at height - 1 - r, each row width
        // + 3 = 10004 bytes long. The offset is computed in 64 bits.
        const std::uint8_t* row = pixels + std::uint64_t{height - 1 - r} * (width + 3);
        EXPECT_EQ(row[0], static_cast<std::uint8_t>(r * 7 + 1)) << r;
        EXPECT_EQ(row[width - 1], static_cast<std::uint8_t>(r * 7 + 1)) << r;
        EXPECT_EQ(row[width] | row[width + 1] | row[width + 2], 0) << r;
    }
    GlobalUnlock(out.dib);
    GlobalFree(out.dib);
}

TEST(TiffReader, InvalidLzwCodeShowsItsTextAndKeepsThePicture)
{
    // Strip 1 is valid; strip 2 holds 65 then the invalid code 300.
    auto pack = [](std::vector<std::pair<unsigned, int>> codes) {
        Bytes out;
        std::uint64_t acc = 0;
        int bits = 0;
        for (auto [c, w] : codes) {
            acc = (acc << w) | c;
            bits += w;
            while (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<std::uint8_t>(acc >> bits));
            }
        }
        if (bits)
            out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
        return out;
    };
    TiffBuilder t = SimpleTiff(2, 2, 8, 1, 1, Bytes(4), 1);
    Set(t, 259, 3, {5});
    t.strips = {pack({{256, 9}, {1, 9}, {2, 9}, {257, 9}}), pack({{256, 9}, {65, 9}, {300, 9}})};
    const melvoran::TiffReadOutcome out = ReadTiff(t.build());
    ASSERT_NE(out.dib, 0u);
    // Unlike the refusals, this outcome has both a handle and a text. After a Clear and one
    // literal the table does not reach 300, so decoding of that strip stops there: 65 is kept and
    // the pixel after it stays 0.
    EXPECT_EQ(out.messages, QStringList{QStringLiteral("Ungültiger LZW-Code 300!")});
    EXPECT_EQ(DibRows(out.dib), (Bytes{1, 2, 65, 0}));
    GlobalFree(out.dib);
}

TEST(TiffReader, CutAtEveryLengthNeverCrashes)
{
    const Bytes rows = PictureRows(9, 6, 8, 8);
    TiffBuilder t = SimpleTiff(9, 6, 8, 1, 3, rows, 2, true);
    std::vector<std::uint32_t> map(768, 0x1234);
    t.add(320, 3, map);
    Set(t, 259, 3, {32773});
    // The uncompressed strips are replaced by PackBits ones, in keeping with the compression set
    // above. The header 8 announces the 9 literal bytes of a row, and 2 * s + r is the row's
    // number in the whole picture.
    t.strips.clear();
    for (int s = 0; s < 3; ++s) {
        Bytes strip;
        for (int r = 0; r < 2; ++r) {
            strip.push_back(8);
            strip.insert(strip.end(), rows.begin() + (2 * s + r) * 9, rows.begin() + (2 * s + r + 1) * 9);
        }
        t.strips.push_back(strip);
    }
    const Bytes file = t.build();
    int refused = 0, read = 0;
    // Runs up to and including the full length, so at least one file is complete. A shorter file
    // may be read or refused, but a refusal has to come with a text.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        const melvoran::TiffReadOutcome out = ReadTiff(std::span(file.data(), n));
        if (out.dib) {
            ++read;
            GlobalFree(out.dib);
        } else {
            ++refused;
            EXPECT_FALSE(out.messages.isEmpty());
        }
    }
    // Both outcomes have to occur; if every length were refused, or none, the loop would have
    // tested only one path. The complete file is then read again to compare its pixels.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
    const melvoran::TiffReadOutcome whole = ReadTiff(file);
    ASSERT_NE(whole.dib, 0u);
    EXPECT_EQ(DibRows(whole.dib), rows);
    GlobalFree(whole.dib);
}

TEST(TiffReader, EntryPoints)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir dir;
    const QString ii = dir.filePath(QStringLiteral("ii.tif"));
    const QString mm = dir.filePath(QStringLiteral("mm.tif"));
    const QString shortFile = dir.filePath(QStringLiteral("short.tif"));
    const QString other = dir.filePath(QStringLiteral("other.tif"));
    const Bytes g = Grey8().build();
    TiffBuilder m = Grey8();
    m.big = true;
    const Bytes mb = m.build();
    ASSERT_TRUE(testsupport::WriteFile(ii, QByteArray(reinterpret_cast<const char*>(g.data()), g.size())));
    ASSERT_TRUE(testsupport::WriteFile(mm, QByteArray(reinterpret_cast<const char*>(mb.data()), mb.size())));
    // The lengths are given because the literals contain zero bytes. This one is a correct
    // little-endian start, 42 being '*', but has 7 bytes where a header needs 8. The next has its
    // 8 bytes, but octal 53 is 43 and not 42.
    ASSERT_TRUE(testsupport::WriteFile(shortFile, QByteArray("II*\0\10\0\0", 7)));
    ASSERT_TRUE(testsupport::WriteFile(other, QByteArray("MM\0\53\0\0\0\10", 8)));
    struct Case {
        QString path;
        int expected;
    };
    const Case cases[] = {{ii, 1}, {mm, 1}, {shortFile, 0}, {other, 0}, {dir.filePath(QStringLiteral("none.tif")), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ConvertIsTIFFile(QFile::encodeName(c.path).constData()), c.expected) << c.path.toStdString();

    {
        // No answers are supplied, since a successful read is expected to show no box. Pixels
        // equal to those of Grey8 show that the big-endian file gives the same picture.
        testsupport::ScopedMessageBoxes boxes;
        const TDibHandle h = ConvertTIFtoDIB(QFile::encodeName(mm).constData());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(DibRows(h), PictureRows(8, 2, 8, 1));
        GlobalFree(h);
    }
    {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        EXPECT_EQ(ConvertTIFtoDIB(QFile::encodeName(dir.filePath(QStringLiteral("none.tif"))).constData()), 0u);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("TIFF-Datei nicht lesbar!"));
        EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("MELVORAN.DLL"));
        EXPECT_EQ(boxes.shown()[0].flags, 0x2030u);
    }
    {
        // Several texts, one box each, in order.
        TiffBuilder t = Grey8();
        Set(t, 259, 3, {3});
        t.add(266, 3, {2});
        const Bytes b = t.build();
        const QString path = dir.filePath(QStringLiteral("g3.tif"));
        ASSERT_TRUE(testsupport::WriteFile(path, QByteArray(reinterpret_cast<const char*>(b.data()), b.size())));
        // One answer for each box expected. Fax compression and fill order each bring their own
        // text, as in the refusal table, and here each must appear in a box of its own.
        testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK});
        EXPECT_EQ(ConvertTIFtoDIB(QFile::encodeName(path).constData()), 0u);
        ASSERT_EQ(boxes.shown().size(), 2u);
    }
    // Compares with 0 and not with an earlier count, so a block leaked by a test that ran before
    // in the same process also shows up here.
    EXPECT_EQ(win::LiveBlockCount(), 0u);
}
