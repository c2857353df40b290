// JPEG reading and writing, checked against Pillow and ImageMagick.
#include "platform/sandaro/sandaro.h"
#include "tests/platform/corvanel/dibfixtures.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

using namespace fixtures;

namespace {

// Runs a command line tool and returns its trimmed output. A tool that fails to start, takes over
// a minute or exits with an error adds a test failure with its error text and returns an empty
// string. The failure is not fatal, so the calling test goes on.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The script goes in through -c, so the extra arguments are sys.argv[1] onwards. The output is
// text that RunTool trims, so the scripts hand over raw pixels in a file instead.
QString Python(const QString& script, const QStringList& args = {})
{
    return RunTool(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
}

// Mean and largest channel difference between the DIB and top-down RGB bytes.
std::pair<double, int> Compare(TDibHandle h, const QByteArray& rgb, int width, int height)
{
    int worst = 0;
    double sum = 0;
    // A reference of the wrong size returns values beyond every limit the tests set, since a real
    // channel difference is at most 255. A missing or short reference therefore fails the caller's
    // check instead of being read past its end.
    if (rgb.size() != width * height * 3)
        return {1e9, 1 << 20};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = Rgb(h, x, y);
            const auto* ref = reinterpret_cast<const std::uint8_t*>(rgb.constData()) + 3 * (y * width + x);
            // Rgb holds red in bits 16 to 23, green in 8 to 15 and blue in the low byte, while the
            // reference stores the bytes in the order red, green, blue.
            const int d[3] = {int(v >> 16 & 255) - ref[0], int(v >> 8 & 255) - ref[1], int(v & 255) - ref[2]};
            for (int c : d) {
                worst = std::max(worst, std::abs(c));
                sum += std::abs(c);
            }
        }
    return {sum / (width * height * 3.0), worst};
}

// Defines picture(w, h) for the scripts that are appended to it: red rises by 8 with each column,
// green by 8 with each row, and blue by 4 along both. The pixel at column 3, row 2 is (24, 16,
// 20). The text must end with a line break so that appended code starts at the top level.
const char* const kPicture =
    "from PIL import Image\n"
    "def picture(w, h):\n"
    "    im = Image.new('RGB', (w, h))\n"
    "    im.putdata([((x * 8) % 256, (y * 8) % 256, ((x + y) * 4) % 256) for y in range(h) for x in range(w)])\n"
    "    return im\n";

// Reads JPEG bytes from memory without copying them into a new buffer here. The caller owns a
// handle that is not 0 and must free it, through Owned or GlobalFree. By default the pixel limit
// is the largest 64-bit number, so the limit passed in refuses nothing.
TDibHandle FromBytes(const QByteArray& b, std::uint64_t maxPixels = UINT64_MAX)
{
    return sandaro::DibFromJpegBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())), maxPixels);
}

}  // namespace

TEST(Sandaro, OptionsAreNinePackedLittleEndianBytes)
{
    const TJpegOptions o{ConvertJPGGetVersion(), 75, 0};
    const auto bytes = EncodeJpegOptions(o);
    // The version and the quality take four bytes each, lowest byte first, and the last field
    // takes one. The version 0x00, 0x02, 0, 0 is 512.
    const std::array<std::uint8_t, 9> expected = {0x00, 0x02, 0, 0, 75, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(DecodeJpegOptions(bytes), o);
    // Four bytes of 0xFF must decode as -1, which shows that the version is signed, and the last
    // byte must come back as 7 rather than being reduced to 0 or 1.
    const std::array<std::uint8_t, 9> odd = {0xFF, 0xFF, 0xFF, 0xFF, 25, 0, 0, 0, 7};
    EXPECT_EQ(DecodeJpegOptions(odd), (TJpegOptions{-1, 25, 7}));
}

TEST(Sandaro, ReadsWhatIndependentWritersWrite)
{
    // The expected pixels per metre are the dots per inch divided by 0.0254 and rounded to the
    // nearest whole number: 300 gives 11811, 72 gives 2835 and 144 gives 5669. Pictures saved
    // without a density must give 0.
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int width, height;
        const char* save;  // Python, with picture(w, h) and path p
        int bits;
        std::int32_t xPels, yPels;
        bool reference_by_imagemagick;
    } cases[] = {
        {"rgb_1x1", 1, 1, "picture(w, h).save(p, quality=95)", 24, 0, 0, false},
        {"rgb_odd", 33, 5, "picture(w, h).save(p, quality=90, dpi=(300, 300))", 24, 11811, 11811, false},
        {"rgb_subsampled", 17, 9, "picture(w, h).save(p, quality=60, subsampling=2, dpi=(72, 144))", 24, 2835, 5669, false},
        {"progressive", 40, 23, "picture(w, h).save(p, quality=80, progressive=True)", 24, 0, 0, false},
        {"grey", 19, 7, "picture(w, h).convert('L').save(p, quality=90)", 8, 0, 0, false},
        {"cmyk_adobe", 21, 6, "picture(w, h).convert('CMYK').save(p, quality=95)", 24, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString(c.name) + ".jpg");
        // The script is put together from the picture function, the line that sets w, h and p from
        // the arguments, and the save expression of the row, which relies on those three names.
        Python(QString(kPicture) + "import sys\nw, h, p = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n" + c.save,
               {QString::number(c.width), QString::number(c.height), path});
        ConvertJPGtoDIBShowDlg(0);
        Owned h(ConvertJPGtoDIB(path));
        ASSERT_NE(h.get(), 0u);
        const BITMAPINFOHEADER info = Header(h);
        EXPECT_EQ(info.biSize, 40u);
        EXPECT_EQ(info.biWidth, c.width);
        EXPECT_EQ(info.biHeight, c.height);
        EXPECT_EQ(info.biBitCount, c.bits);
        EXPECT_EQ(info.biXPelsPerMeter, c.xPels);
        EXPECT_EQ(info.biYPelsPerMeter, c.yPels);
        if (c.bits == 8) {
            EXPECT_EQ(Color(h, 0), (RGBQUAD{0, 0, 0, 0}));
            EXPECT_EQ(Color(h, 128), (RGBQUAD{128, 128, 128, 0}));
        }
        QByteArray reference;
        // The raw bytes are taken from QProcess directly, because RunTool would decode them as
        // UTF-8 and trim them. The exit code is not looked at here; output that is missing or
        // short fails by its size in Compare.
        if (c.reference_by_imagemagick) {
            QProcess p;
            p.start("convert", {path, "-depth", "8", "rgb:-"});
            p.waitForFinished(60000);
            reference = p.readAllStandardOutput();
        } else {
            // The pixels are read back from the .rgb file, as the copy on standard output has
            // passed through RunTool's text decoding and trimming.
            Python("import sys\nfrom PIL import Image\n"
                   "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\n"
                   "open(sys.argv[1] + '.rgb', 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                   {path});
            reference = testsupport::ReadFile(path + ".rgb");
        }
        const auto [mean, worst] = Compare(h, reference, c.width, c.height);
        // Pictures checked against Pillow must match in each channel of each pixel. The CMYK
        // picture may differ by 2, since its conversion to RGB is done by another program.
        EXPECT_LE(worst, c.reference_by_imagemagick ? 2 : 0) << "mean " << mean;
    }
    EXPECT_FALSE(sandaro::ImportDialogShown());
}

TEST(Sandaro, DensityUnits)
{
    // Both units must end up as pixels per metre: 600 per inch is 600 / 0.0254, rounded to 23622,
    // and 40 per centimetre is 4000. An undefined unit says nothing about size, so a density of 1
    // must give 0.
    QTemporaryDir dir;
    const struct {
        const char* args;
        std::int32_t pels;
    } cases[] = {{"-units PixelsPerInch -density 600", 23622}, {"-units PixelsPerCentimeter -density 40", 4000},
                 {"-units Undefined -density 1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const QString path = dir.filePath("d.jpg");
        // The options are split at the spaces because each one has to reach convert as an argument
        // of its own. Every case writes over the same file.
        RunTool("convert", QStringList{"-size", "8x8", "xc:gray"} + QString(c.args).split(' ') + QStringList{path});
        Owned h(ConvertJPGtoDIB(path));
        ASSERT_NE(h.get(), 0u);
        EXPECT_EQ(Header(h).biXPelsPerMeter, c.pels);
        EXPECT_EQ(Header(h).biYPelsPerMeter, c.pels);
    }
}

TEST(Sandaro, WrittenFilesReadInPillowWithTheirQualityAndDensity)
{
    QTemporaryDir dir;
    const struct Case {
        const char* name;
        int width, height, bits;
        bool grey;
    } cases[] = {{"true_colour_odd", 37, 11, 24, false}, {"true_colour_1", 1, 1, 24, false},
                 {"grey_ramp", 13, 9, 8, true}, {"palette", 15, 6, 8, false},
                 {"four_bits", 9, 5, 4, false}, {"black_white", 17, 3, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RGBQUAD> palette;
        // A 24-bit picture gets no palette, as the loop condition is false at once. The lower
        // depths get one entry for each index, so 4 bits make 16.
        for (int i = 0; c.bits <= 8 && i < (1 << c.bits); ++i) {
            // With one bit the two entries must be black and white, so index 1 becomes 255. At the
            // other depths the index itself is the grey value.
            const int g = c.bits == 1 ? i * 255 : i;
            // The casts keep the low byte, so the colour ramps wrap within a large palette: at
            // index 16 the first channel is 256, stored as 0.
            palette.push_back(c.grey ? RGBQUAD{std::uint8_t(g), std::uint8_t(g), std::uint8_t(g), 0}
                                     : RGBQUAD{std::uint8_t(i * 16), std::uint8_t(200 - i * 8), std::uint8_t(i * 5), 0});
        }
        // The two densities are 300 and 100 dots per inch in pixels per metre. They differ so that
        // a swap of the two directions would show in Pillow's answer below.
        Owned in(Make({c.width, c.height, static_cast<std::uint16_t>(c.bits), BI_RGB, palette, {}, 11811, 3937},
                      [&](int x, int y) -> std::uint32_t {
                          // The factors keep each channel within its byte for the sizes in the
                          // table: column 36 gives 216 and row 10 gives 200.
                          if (c.bits == 24)
                              return ((x * 6) << 16) | ((y * 20) << 8) | 128;
                          // Runs of three equal pixels shift with each row, and the remainder
                          // keeps the index inside the palette. With one bit, x = 4 and y = 2 give
                          // (1 + 2) % 2 = 1.
                          return static_cast<std::uint32_t>((x / 3 + y) % (1 << c.bits));
                      }));
        const std::vector<std::uint8_t> before = Bytes(in);
        const QString path = dir.filePath(QString(c.name) + ".jpg");
        const TJpegOptions options{ConvertJPGGetVersion(), 95, 0};
        ASSERT_TRUE(ConvertDIBtoJPGEx(path, in, &options));
        // Writing must leave the caller's DIB as it was, byte for byte.
        EXPECT_EQ(Bytes(in), before);
        const QString info = Python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "open(sys.argv[1] + '.rgb', 'wb').write(im.convert('RGB').tobytes())\n"
            "print(im.mode, *[round(d) for d in im.info['dpi']])",
            {path});
        // Only a palette of greys is written as a one-channel JPEG, which Pillow calls L. Colour
        // palettes have to be written as RGB.
        EXPECT_EQ(info, QString(c.grey ? "L 300 100" : "RGB 300 100"));
        EXPECT_EQ(RunTool("identify", {"-format", "%Q", path}), "95");
        const auto [mean, worst] = Compare(in, testsupport::ReadFile(path + ".rgb"), c.width, c.height);
        // JPEG loses detail, so only the mean difference is limited; single pixels at a colour
        // edge may be further off.
        EXPECT_LT(mean, 4.0);
        Owned back(ConvertJPGtoDIB(path));
        ASSERT_NE(back.get(), 0u);
        // The depth read back follows the channels of the JPEG and not the source: a black and
        // white DIB of one bit returns with 8 bits, and a colour palette returns with 24.
        EXPECT_EQ(Header(back).biBitCount, c.grey ? 8 : 24);
    }
}

TEST(Sandaro, QualityComesFromTheOptions)
{
    QTemporaryDir dir;
    Owned in(Make({64, 64, 24}, [](int x, int y) { return std::uint32_t((x * 4) << 16 | (y * 4) << 8 | (x ^ y)); }));
    for (int q : {25, 50, 75}) {
        const TJpegOptions o{ConvertJPGGetVersion(), q, 0};
        ASSERT_TRUE(ConvertDIBtoJPGEx(dir.filePath("q.jpg"), in, &o));
        EXPECT_EQ(RunTool("identify", {"-format", "%Q", dir.filePath("q.jpg")}), QString::number(q));
    }
    // Without options the writer must use quality 75.
    ASSERT_TRUE(ConvertDIBtoJPG(dir.filePath("d.jpg"), in));
    EXPECT_EQ(RunTool("identify", {"-format", "%Q", dir.filePath("d.jpg")}), "75");
    // A quality out of range is held at 100 instead of being refused, and a version of 0 does not
    // stop the write.
    const TJpegOptions silly{0, 1000, 0};
    ASSERT_TRUE(ConvertDIBtoJPGEx(dir.filePath("s.jpg"), in, &silly));
    EXPECT_EQ(RunTool("identify", {"-format", "%Q", dir.filePath("s.jpg")}), "100");
}

// The sizes the fuzzer's cap of one megapixel keeps it from: a photo of six
// megapixels reads whole, and a header claiming 65000 x 65000 pixels (12 GB)
// is refused before a block is taken.
TEST(Sandaro, PicturesAboveTheFuzzCap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.jpg");
    Python(QString(kPicture) +
               "import sys\npicture(300, 200).resize((3000, 2000), Image.NEAREST).save(sys.argv[1], quality=85)",
           {path});
    const QByteArray big = testsupport::ReadFile(path);
    {
        Owned h(FromBytes(big));
        ASSERT_NE(h.get(), 0u);
        EXPECT_EQ(Header(h).biWidth, 3000);
        EXPECT_EQ(Header(h).biHeight, 2000);
        // The bottom right pixel shows that decoding reached the last row. Each source pixel was
        // enlarged to a block of 10 x 10, so column 2999 comes from column 299, whose red is 2392
        // % 256 = 88. The tolerance of 24 allows for JPEG loss.
        const std::uint32_t c = Rgb(h, 2999, 1999);
        EXPECT_NEAR(int(c >> 16 & 255), (299 * 8) % 256, 24);
    }
    QByteArray claimed = big;
    // FF C0 opens the frame header. After the marker come two bytes of length and one of
    // precision, so the height lies at offset 5 and the width at 7. The length of 2 is given
    // because the bytes are not text.
    const qsizetype sof = claimed.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    for (int at : {5, 7}) {  // height, then width, big-endian
        claimed[sof + at] = char(65000 >> 8);
        claimed[sof + at + 1] = char(65000 & 255);
    }
    const std::size_t live = win::LiveBlockCount();
    EXPECT_EQ(FromBytes(claimed), 0u);
    EXPECT_EQ(win::LiveBlockCount(), live);
}

TEST(Sandaro, BrokenFilesGiveNothingAndAllocateNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("good.jpg");
    Python(QString(kPicture) + "import sys\npicture(24, 16).save(sys.argv[1], quality=90)", {path});
    const QByteArray good = testsupport::ReadFile(path);
    ASSERT_GT(good.size(), 200);
    const std::size_t live = win::LiveBlockCount();
    int failures = 0;
    // Tries every cut from the empty input up to one byte short of the whole file. The block count
    // is compared after each cut, so a leak is reported with the length that caused it.
    for (qsizetype n = 0; n < good.size(); ++n) {
        const TDibHandle h = FromBytes(good.left(n));
        if (h)
            GlobalFree(h);
        else
            ++failures;
        ASSERT_EQ(win::LiveBlockCount(), live) << n;
    }
    EXPECT_GE(failures, good.size() - 2);  // only a cut of the end marker may still read
    {
        // The braces free this DIB before the block count is compared again below.
        Owned whole(FromBytes(good));
        EXPECT_NE(whole.get(), 0u);
    }

    QByteArray corrupt = good;
    // Damages every seventh byte of the second half but keeps the two bytes of the end marker, so
    // the damage lies in the data and not in the file's end.
    for (qsizetype i = good.size() / 2; i < good.size() - 2; i += 7)
        corrupt[i] = static_cast<char>(0xFF);
    const TDibHandle c = FromBytes(corrupt);
    if (c)
        GlobalFree(c);  // libjpeg may still make a picture of it; it must not crash
    EXPECT_EQ(win::LiveBlockCount(), live);

    // A header that claims a picture far above the block cap.
    QByteArray huge = good;
    const qsizetype sof = huge.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = static_cast<char>(0xFF);
    EXPECT_EQ(FromBytes(huge), 0u);
    // The good file has 24 x 16 = 384 pixels, so a limit of 100 must refuse it although nothing in
    // it is broken.
    EXPECT_EQ(FromBytes(good, 100), 0u);
    EXPECT_EQ(FromBytes(QByteArray("not a jpeg at all")), 0u);
    EXPECT_EQ(ConvertJPGtoDIB(dir.filePath("missing.jpg")), 0u);
    EXPECT_EQ(win::LiveBlockCount(), live);
}

// Picture data that stops before the last row is a broken file however the
// file ends: at its last byte, or with the end-of-image marker after the cut
// (libjpeg's "premature end of data segment"). A few hundred bytes declaring
// 16000 x 16000 pixels must never become a picture of hundreds of megabytes.
TEST(Sandaro, PictureDataCutShortIsRefusedWithOrWithoutTheEndMarker)
{
    QTemporaryDir dir;
    const QString colour = dir.filePath("colour.jpg");
    const QString grey = dir.filePath("grey.jpg");
    Python(QString(kPicture) +
               "import sys\n"
               "picture(64, 48).save(sys.argv[1], quality=90)\n"
               "picture(16, 16).convert('L').save(sys.argv[2], quality=90)\n",
           {colour, grey});
    const QByteArray small = testsupport::ReadFile(colour);
    QByteArray large = testsupport::ReadFile(grey);
    // The grey picture's frame header claims 16000 x 16000 pixels; its data
    // is that of 16 x 16.
    const qsizetype sof = large.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    for (int at : {5, 7}) {
        large[sof + at] = char(16000 >> 8);
        large[sof + at + 1] = char(16000 & 255);
    }
    const QByteArray eoi("\xFF\xD9", 2);
    ASSERT_TRUE(small.endsWith(eoi) && large.endsWith(eoi));
    // The small one cut in the middle of its picture data.
    const qsizetype sos = small.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(sos, 0);
    // The length field after the marker counts its own two bytes but not the marker, so the
    // picture data starts at sos + 2 + length. The casts to uchar are needed because a plain char
    // may be negative.
    const qsizetype dataStart = sos + 2 + ((uchar(small[sos + 2]) << 8) | uchar(small[sos + 3]));
    // Keeps half of the data between the scan header and the end marker. With data from 600 and a
    // file of 1002 bytes the cut falls at 800.
    const QByteArray smallCut = small.left(dataStart + (small.size() - 2 - dataStart) / 2);

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"small, cut, with the end marker", smallCut + eoi},
        {"small, cut, without it", smallCut},
        {"large, with the end marker", large},
        {"large, without it", large.chopped(2)},
    };
    ConvertJPGtoDIBShowDlg(0);
    const std::size_t live = win::LiveBlockCount();
    // Each case goes through both the memory reader and the file reader, and neither may leave a
    // block behind when it refuses.
    for (const auto& c : cases) {
        EXPECT_EQ(FromBytes(c.bytes), 0u) << c.name;
        const QString path = dir.filePath("cut.jpg");
        ASSERT_TRUE(testsupport::WriteFile(path, c.bytes));
        EXPECT_EQ(ConvertJPGtoDIB(path), 0u) << c.name;
        EXPECT_EQ(win::LiveBlockCount(), live) << c.name;
    }
    // The whole file still reads.
    Owned whole(FromBytes(small));
    ASSERT_NE(whole.get(), 0u);
    EXPECT_EQ(Header(whole).biWidth, 64);
}

TEST(Sandaro, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.jpg");
    ASSERT_TRUE(testsupport::WriteFile(path, "the good old picture"));
    // The multiplied and mixed coordinates give noise that hardly compresses, so the JPEG is sure
    // to pass the limit of 4096 bytes set below.
    Owned noisy(Make({400, 400, 24}, [](int x, int y) { return std::uint32_t(x * 2654435761u ^ y * 40503u); }));
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write returns an error that the writer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const TJpegOptions o{ConvertJPGGetVersion(), 75, 0};
    // The results are kept and checked after the limit is restored, because the limit holds for
    // the whole process, including anything the test program writes to a file.
    const bool ex = ConvertDIBtoJPGEx(path, noisy, &o);
    const bool plain = ConvertDIBtoJPG(path, noisy);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ex);
    EXPECT_FALSE(plain);
    EXPECT_EQ(testsupport::ReadFile(path), QByteArray("the good old picture"));
    // One file in the folder means that the failed writes left no partial or temporary file beside
    // the old picture.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    // A path that uses a file as a folder cannot be created, and a handle of 0 has no picture to
    // write; both must return false.
    EXPECT_FALSE(ConvertDIBtoJPG(path + "/inside-a-file.jpg", noisy));
    EXPECT_FALSE(ConvertDIBtoJPG(dir.filePath("none.jpg"), 0));
}
