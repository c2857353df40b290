// Real peers: libtiff's tools and ImageMagick read what we write, and we read
// what libtiff's tiffcp writes, pixel for pixel; the files we must refuse
// are made by tiffcp too.
#include "tests/tiffconv/tiffhelpers.h"

#include "tiffconv/melvoran.h"

#include "tests/support/testsupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tifftest;

namespace {

// The converters take a plain char path, so the name goes through Qt's file name encoding. The
// returned array is a temporary: constData() on it holds only until the end of the full
// expression, which is why callers write the call inside the argument list.
QByteArray FileName(const QString& path) { return QFile::encodeName(path); }

// The size is passed along with the pointer, so zero bytes in the TIFF data do not end the copy
// early.
bool Save(const QString& path, const Bytes& b)
{
    return testsupport::WriteFile(path, QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
}

class TiffPeers : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a machine without one of the tools
    // reports a failure instead of a silent skip.
    void SetUp() override
    {
        for (const char* tool : {"tiffcp", "tiffinfo", "convert"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // GoogleTest builds a new fixture for each test, so each test gets its own empty directory,
    // deleted with its files when the fixture goes. Fixed names such as source.tif can therefore
    // clash only between rounds of one test.
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(TiffPeers, LibtiffAndImageMagickReadOurFiles)
{
    struct Shape {
        std::uint32_t width, height, stripKB;
    };
    // Width 13 leaves unused bits at the end of a row at 1 and 4 bits per pixel. At 24 bits, 301
    // pixels make 903 bytes a row and 36120 bytes in all, well above 10 KB, while 64 by 3 stays
    // far below 1000 KB.
    const Shape shapes[] = {{13, 9, 0}, {301, 40, 10}, {64, 3, 1000}};
    int checked = 0;
    for (unsigned bits : {1u, 4u, 8u, 24u}) {
        // TIFF Compression values: 1 is uncompressed, 5 is LZW, 32773 is PackBits.
        for (std::uint32_t compression : {1u, 5u, 32773u}) {
            for (const Shape& s : shapes) {
                const std::string what = std::to_string(bits) + " bits, compression " + std::to_string(compression) +
                                         ", width " + std::to_string(s.width);
                const Bytes rows = PictureRows(s.width, s.height, bits, s.width + bits);
                std::vector<RGBQUAD> colors;
                // Odd widths put white at index 0 and 64 puts black there, so both orders of a
                // two-colour palette are written. At 24 bits the list stays empty.
                if (bits == 1)
                    colors = s.width % 2 ? std::vector<RGBQUAD>{{255, 255, 255, 0}, {0, 0, 0, 0}}
                                         : std::vector<RGBQUAD>{{0, 0, 0, 0}, {255, 255, 255, 0}};
                else if (bits <= 8)
                    colors = RandomPalette(1u << bits, bits + s.width);
                // 4724 pixels per metre is the 47.24 pixels/cm that tiffinfo must print below, and
                // it must come back unchanged after the round trip.
                const TDibHandle h = MakeDib(s.width, s.height, bits, rows, colors, 4724);
                const QString ours = path(QStringLiteral("ours.tif"));
                TIFStruct o{kMelvoranVersion, bits, compression, s.stripKB};
                ASSERT_EQ(ConvertDIBtoTIFEx(FileName(ours).constData(), h, &o), 1) << what;

                // libtiff takes the file without a word, error or warning.
                const RunResult info = tifftest::Run(QStringLiteral("tiffinfo"), {ours});
                EXPECT_EQ(info.exitCode, 0) << what;
                EXPECT_TRUE(info.err.trimmed().isEmpty()) << what << info.err.toStdString();
                EXPECT_TRUE(info.out.contains("Resolution: 47.24, 47.24 pixels/cm")) << what << info.out.toStdString();

                // libtiff decodes our strips; our reader then takes its plain copy.
                const QString plain = path(QStringLiteral("plain.tif"));
                // Without this, a copy left by the previous round could be read in place of one
                // that tiffcp failed to write.
                QFile::remove(plain);
                const RunResult cp = tifftest::Run(QStringLiteral("tiffcp"), {QStringLiteral("-c"), QStringLiteral("none"), ours, plain});
                EXPECT_EQ(cp.exitCode, 0) << what << cp.err.toStdString();
                EXPECT_TRUE(cp.err.trimmed().isEmpty()) << what << cp.err.toStdString();
                const TDibHandle back = ConvertTIFtoDIB(FileName(plain).constData());
                ASSERT_NE(back, 0u) << what;
                EXPECT_EQ(DibRows(back), rows) << what;
                // Equal rows prove only equal indices for palette pictures; comparing the resolved
                // colours catches a wrong or reordered palette as well.
                EXPECT_EQ(DibRgb(back), DibRgb(h)) << what;
                EXPECT_EQ(DibHeader(back).biXPelsPerMeter, 4724) << what;
                GlobalFree(back);

                // ImageMagick's pixels, palette applied, from our file itself.
                // Our ColorMap holds colour x 256, so a 16-bit reader may scale
                // 255 to 254.
                const RunResult im = tifftest::Run(QStringLiteral("convert"), {ours, QStringLiteral("-depth"),
                                                                     QStringLiteral("8"), QStringLiteral("rgb:-")});
                EXPECT_EQ(im.exitCode, 0) << what << im.err.toStdString();
                EXPECT_TRUE(im.err.trimmed().isEmpty()) << what << im.err.toStdString();
                const Bytes expected = DibRgb(h);
                // This has to be fatal, because the loop below indexes the output by the expected
                // size.
                ASSERT_EQ(static_cast<std::size_t>(im.out.size()), expected.size()) << what;
                int off = 0;
                // 255 x 256 = 65280, and 65280 / 257 is about 254, hence the tolerance of one. The
                // cast to unsigned comes first because a signed char would turn 255 into -1.
                for (std::size_t i = 0; i < expected.size(); ++i)
                    if (std::abs(int(static_cast<std::uint8_t>(im.out[static_cast<qsizetype>(i)])) - int(expected[i])) > 1)
                        ++off;
                EXPECT_EQ(off, 0) << what;
                GlobalFree(h);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 36);
}

TEST_F(TiffPeers, WeReadWhatTiffcpWrites)
{
    struct Kind {
        const char* name;
        unsigned bits, samples, photometric;
    };
    const Kind kinds[] = {{"1 bit white is zero", 1, 1, 0}, {"1 bit black is zero", 1, 1, 1},
                          {"4 bit palette", 4, 1, 3},       {"8 bit palette", 8, 1, 3},
                          {"8 bit grey", 8, 1, 1},          {"4 bit grey", 4, 1, 0},
                          {"24 bit", 8, 3, 2}};
    const std::uint32_t width = 37, height = 23;
    int checked = 0;
    for (const Kind& k : kinds) {
        const unsigned bpp = k.bits * k.samples;
        const Bytes rows = PictureRows(width, height, bpp, bpp + k.photometric);
        TiffBuilder t = SimpleTiff(width, height, k.bits, k.samples, k.photometric, rows, height);
        std::vector<std::uint32_t> map;
        // A ColorMap (tag 320, type SHORT) holds all reds, then all greens, then all blues. The
        // odd multiplier keeps the 16-bit entries distinct: entry 1 is 40503, entry 2 is 81006 -
        // 65536 = 15470.
        if (k.photometric == 3) {
            for (unsigned i = 0; i < 3 * (1u << k.bits); ++i)
                map.push_back((i * 40503u) & 0xFFFF);
            t.add(320, 3, map);
        }
        const QString source = path(QStringLiteral("source.tif"));
        ASSERT_TRUE(Save(source, t.build()));
        QStringList compressions = {QStringLiteral("none"), QStringLiteral("lzw"), QStringLiteral("packbits")};
        // The suffix 2 asks for horizontal differencing before LZW, which libtiff does not offer
        // for 1 and 4 bit samples.
        if (k.bits == 8)
            compressions << QStringLiteral("lzw:2");
        // Big-endian and little-endian files.
        for (const char* order : {"-B", "-L"}) {
            for (const QString& c : compressions) {
                // Rows per strip: with 23 rows, 1 gives 23 strips, 5 gives five strips with only 3
                // rows in the last, and 64 gives a single strip.
                for (const char* r : {"1", "5", "64"}) {
                    const std::string what = std::string(k.name) + " " + order + " " + c.toStdString() + " -r " + r;
                    const QString made = path(QStringLiteral("made.tif"));
                    QFile::remove(made);
                    const RunResult cp = tifftest::Run(QStringLiteral("tiffcp"),
                                             {QString::fromLatin1(order), QStringLiteral("-c"), c, QStringLiteral("-r"),
                                              QString::fromLatin1(r), source, made});
                    ASSERT_EQ(cp.exitCode, 0) << what << cp.err.toStdString();
                    const TDibHandle h = ConvertTIFtoDIB(FileName(made).constData());
                    ASSERT_NE(h, 0u) << what;
                    // Indices must arrive as stored, also where white is zero. Only 24-bit pixels
                    // change, since TIFF stores red first and a DIB blue first.
                    Bytes expected = rows;
                    if (bpp == 24)
                        for (std::size_t i = 0; i + 2 < expected.size(); i += 3)
                            std::swap(expected[i], expected[i + 2]);
                    EXPECT_EQ(DibRows(h), expected) << what;
                    if (k.photometric == 3) {
                        const std::vector<RGBQUAD> colors = DibColors(h);
                        const unsigned n = 1u << k.bits;
                        for (unsigned i = 0; i < n; ++i) {
                            // RGBQUAD starts with blue, so the third block of the map comes first.
                            // Only the high byte survives: 40503 becomes 158.
                            const RGBQUAD want{static_cast<std::uint8_t>(map[2 * n + i] >> 8),
                                               static_cast<std::uint8_t>(map[n + i] >> 8),
                                               static_cast<std::uint8_t>(map[i] >> 8), 0};
                            EXPECT_EQ(colors[i], want) << what;
                        }
                    }
                    GlobalFree(h);
                    ++checked;
                }
            }
        }
    }
    // Four kinds with three compressions and three with four make 24 pairs; two byte orders and
    // three strip heights bring that to 144.
    EXPECT_GT(checked, 100);
}

TEST_F(TiffPeers, RefusesWhatItCannotRead)
{
    const QString fail = QStringLiteral("Fehler beim Dekodieren der TIFF-Datei!");
    struct Case {
        const char* name;
        unsigned bits, samples, photometric;
        QStringList args;
        QStringList texts;
    };
    // The texts are listed in the order the boxes must appear. An unknown compression gives two
    // boxes, the other refusals one. Colour JPEG is refused for its YCbCr format, and a tiled file
    // because its data is not in strips.
    const Case cases[] = {
        {"group 3", 1, 1, 0, {QStringLiteral("-c"), QStringLiteral("g3")},
         {QStringLiteral("Gruppe 3 Fax-Format wird nicht unterstützt!")}},
        {"group 4", 1, 1, 0, {QStringLiteral("-c"), QStringLiteral("g4")},
         {QStringLiteral("Gruppe 4 Fax-Format wird nicht unterstützt!")}},
        {"deflate", 8, 1, 1, {QStringLiteral("-c"), QStringLiteral("zip")},
         {QStringLiteral("Unbekanntes Komprimierungsformat!"), fail}},
        {"new-style jpeg, grey", 8, 1, 1, {QStringLiteral("-c"), QStringLiteral("jpeg")},
         {QStringLiteral("Unbekanntes Komprimierungsformat!"), fail}},
        {"new-style jpeg, colour", 8, 3, 2, {QStringLiteral("-c"), QStringLiteral("jpeg")},
         {QStringLiteral("YCbCr-Farbformat wird nicht unterstützt!")}},
        {"separate planes", 8, 3, 2, {QStringLiteral("-p"), QStringLiteral("separate")},
         {QStringLiteral("Die Aufteilung in Farbebenen wird nicht unterstützt!")}},
        {"tiled", 8, 1, 1, {QStringLiteral("-t")}, {QStringLiteral("TIFF-Datenbereich ist nicht vorhanden!")}},
    };
    for (const Case& c : cases) {
        const unsigned bpp = c.bits * c.samples;
        const Bytes rows = PictureRows(32, 32, bpp, 9);
        const QString source = path(QStringLiteral("source.tif"));
        ASSERT_TRUE(Save(source, SimpleTiff(32, 32, c.bits, c.samples, c.photometric, rows, 32).build()));
        const QString made = path(QStringLiteral("refused.tif"));
        QFile::remove(made);
        const RunResult cp = tifftest::Run(QStringLiteral("tiffcp"), QStringList(c.args) << source << made);
        ASSERT_EQ(cp.exitCode, 0) << c.name << cp.err.toStdString();
        // Queues one OK answer for each expected box, and must be in place before the conversion
        // starts.
        testsupport::ScopedMessageBoxes boxes(std::deque<int>(c.texts.size(), win::IDOK));
        EXPECT_EQ(ConvertTIFtoDIB(FileName(made).constData()), 0u) << c.name;
        QStringList shown;
        for (const auto& b : boxes.shown())
            shown << b.text;
        // Comparing whole lists also fails on an extra, missing or misplaced box.
        EXPECT_EQ(shown, c.texts) << c.name;
    }
}
