// BMP files in and out, checked against Pillow and ImageMagick as the
// independent readers and writers, and against a table of broken files.
#include "platform/corvanel/bmpfile.h"
#include "platform/corvanel/corvanel.h"
#include "tests/platform/corvanel/dibfixtures.h"
#include "platform/win/bytes.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

using namespace fixtures;

namespace {

// Returns true only for a normal exit with code 0. A run over 60 seconds or a crash counts as
// failure too, and the script's stderr then goes to error if the caller passed one.
bool RunPython(const QStringList& args, QString* error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// Largest difference of any channel between the DIB and top-down RGB bytes.
int Difference(TDibHandle h, const QByteArray& rgb, int width, int height)
{
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rgb gives 0xRRGGBB for palette and 24-bit blocks, so the three shifts below line up
            // with the R, G, B order of the reference.
            const std::uint32_t v = Rgb(h, x, y);
            // The reference rows have no padding: at width 5, pixel (2, 1) starts at byte 3 * (5 +
            // 2) = 21.
            const auto* ref = reinterpret_cast<const std::uint8_t*>(rgb.constData()) + 3 * (y * width + x);
            const int d[3] = {int(v >> 16 & 255) - ref[0], int(v >> 8 & 255) - ref[1], int(v & 255) - ref[2]};
            for (int c : d)
                worst = std::max(worst, std::abs(c));
        }
    return worst;
}

// A sound 8-bit BMP, 5 x 3, four colours, written here byte by byte.
QByteArray GoodBmp(std::uint32_t headerSize = 40)
{
    win::ByteWriter w;
    // Five 8-bit pixels are padded to 8 bytes a row. With a 40-byte header the pixels start at 14
    // + 40 + 16 = 70 and the file ends at 94, numbers the tests below rely on.
    const std::uint32_t table = 4 * 4, rows = 8 * 3;
    const std::uint32_t off = 14 + headerSize + table;
    w.u8('B');
    w.u8('M');
    w.u32(off + rows);
    w.u32(0);
    w.u32(off);
    w.u32(headerSize);
    w.i32(5);
    w.i32(3);
    w.u16(1);
    w.u16(8);
    w.u32(0);
    w.u32(rows);
    w.i32(2835);
    w.i32(2835);
    w.u32(4);
    w.u32(0);
    // Only the first 40 header bytes carry values; a 108-byte header gets 68 zeros behind them. A
    // headerSize below 40 would wrap around here.
    w.zeros(headerSize - 40);
    // Entries are stored blue, green, red, reserved, so entry 3 is 180, 60, 252, 0, which later
    // tests look for.
    for (int i = 0; i < 4; ++i) {
        w.u8(static_cast<std::uint8_t>(i * 60));
        w.u8(static_cast<std::uint8_t>(i * 20));
        w.u8(static_cast<std::uint8_t>(255 - i));
        w.u8(0);
    }
    // The padding is filled by the same pattern, and as 8 is a multiple of 4 each row starts again
    // with 0, 1, 2, 3, 0. No index goes beyond the four colours.
    for (std::uint32_t i = 0; i < rows; ++i)
        w.u8(static_cast<std::uint8_t>(i % 4));
    return QByteArray(reinterpret_cast<const char*>(w.data().data()), static_cast<qsizetype>(w.size()));
}

// Overwrites a little-endian field in place, so b must already reach past at + 3. Counted from the
// start of the file, the tests use 10 for the pixel offset, 14 for the header size, 18 and 22 for
// width and height, 30 for the compression and 34 for the image size.
void Put32(QByteArray& b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(QByteArray& b, int at, std::uint16_t v)
{
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

// The span only views b, so b has to live through the call. A block that comes back belongs to the
// caller.
TDibHandle FromBytes(const QByteArray& b)
{
    return corvanel::DibFromBmpBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())));
}

}  // namespace

TEST(BmpFile, ReadsWhatIndependentWritersWrite)
{
    QTemporaryDir dir;
    QString error;
    // The script fills the directory with pictures, an .rgb reference for each one checked here,
    // and the manifest that drives the loop.
    ASSERT_TRUE(RunPython({testsupport::SourceDir() + "/tests/platform/corvanel/bmpsamples.py", dir.path()}, &error))
        << error.toStdString();
    QFile manifest(dir.filePath("manifest.txt"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    int checked = 0;
    while (!manifest.atEnd()) {
        const QStringList f = QString::fromUtf8(manifest.readLine()).trimmed().split(' ');
        // A line has to hold name, width, height and the two resolutions. Others are skipped, so a
        // malformed manifest shows up only in the count at the end.
        if (f.size() != 5)
            continue;
        const QString name = f[0];
        const int width = f[1].toInt(), height = f[2].toInt();
        SCOPED_TRACE(name.toStdString());
        // Owned frees the block at the end of each turn, and also when an ASSERT leaves the test
        // early.
        Owned h(ReadDIB(dir.filePath(name)));
        ASSERT_NE(h.get(), 0u);
        const BITMAPINFOHEADER info = Header(h);
        EXPECT_EQ(info.biSize, 40u);
        EXPECT_EQ(info.biWidth, width);
        EXPECT_EQ(info.biHeight, height);  // always bottom-up
        EXPECT_EQ(info.biCompression, BI_RGB);
        EXPECT_TRUE(info.biBitCount == 1 || info.biBitCount == 4 || info.biBitCount == 8 || info.biBitCount == 24);
        EXPECT_EQ(info.biSizeImage, dib::ImageBytes(info));
        EXPECT_EQ(info.biXPelsPerMeter, f[3].toInt());
        EXPECT_EQ(info.biYPelsPerMeter, f[4].toInt());
        // The block must end exactly with its last row: no slack behind the pixels and no leftover
        // from the file's own layout.
        EXPECT_EQ(GlobalSize(h), dib::PixelOffset(info) + dib::ImageBytes(info));
        // Readers differ by one step when they widen 5 and 6-bit channels.
        const bool narrowChannels = name.contains("565") || name.contains("555");
        EXPECT_LE(Difference(h, testsupport::ReadFile(dir.filePath(name + ".rgb")), width, height),
                  narrowChannels ? 8 : 0);
        ++checked;
    }
    // Without this floor an empty or shortened manifest would pass with nothing compared.
    EXPECT_GE(checked, 39);
}

// The same files read as a stream in odd pieces (a job member comes from the
// archive so): the same block as ReadDIB gives, of the size the headers
// declare, and never a byte read beyond the picture.
TEST(BmpFile, AStreamInPiecesGivesTheSameBlockAndReadsNoFurtherThanThePicture)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(RunPython({testsupport::SourceDir() + "/tests/platform/corvanel/bmpsamples.py", dir.path()}, &error))
        << error.toStdString();
    QFile manifest(dir.filePath("manifest.txt"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    int checked = 0;
    while (!manifest.atEnd()) {
        const QStringList f = QString::fromUtf8(manifest.readLine()).trimmed().split(' ');
        if (f.size() != 5)
            continue;
        SCOPED_TRACE(f[0].toStdString());
        // Whatever lies after the picture must stay unread.
        const QByteArray file = testsupport::ReadFile(dir.filePath(f[0]));
        // The padding also lets head span kBmpHeadBytes when the sample itself is shorter than
        // that.
        const QByteArray padded = file + QByteArray(5000, '\x7f');
        const auto head = std::span(reinterpret_cast<const std::uint8_t*>(padded.constData()), corvanel::kBmpHeadBytes);
        // The limit is worked out from the headers alone, before the stream is touched, so it can
        // be held against what the reader really took.
        const std::optional<std::uint64_t> used = corvanel::BmpFileBytes(head);
        ASSERT_TRUE(used.has_value());
        std::size_t at = 0;
        Owned streamed(corvanel::DibFromBmpStream([&](std::uint8_t* into, std::size_t bytes) -> std::int64_t {
            // Handing out at most 7 bytes a call splits header fields and rows across calls, so
            // the code under test has to keep asking until it has enough. At the end of the data n
            // becomes 0.
            const std::size_t n = std::min({bytes, std::size_t{7}, static_cast<std::size_t>(padded.size()) - at});
            std::memcpy(into, padded.constData() + at, n);
            at += n;
            return static_cast<std::int64_t>(n);
        }));
        Owned read(ReadDIB(dir.filePath(f[0])));
        ASSERT_NE(streamed.get(), 0u);
        ASSERT_NE(read.get(), 0u);
        EXPECT_EQ(Bytes(streamed), Bytes(read));
        // The size foretold from the headers must equal the size of the block really made.
        EXPECT_EQ(corvanel::BmpBlockBytes(head), std::optional<std::uint64_t>(GlobalSize(streamed)));
        // The larger of the two is allowed because the head is read as one fixed length, which may
        // exceed a tiny picture.
        EXPECT_LE(at, std::max<std::uint64_t>(*used, corvanel::kBmpHeadBytes));
        EXPECT_LE(at, static_cast<std::size_t>(file.size()) + corvanel::kBmpHeadBytes);
        ++checked;
    }
    EXPECT_GE(checked, 39);
}

// A picture its block may not hold is refused when the block is made from
// the headers, before a pixel is read; a stream that ends or fails inside the
// rows gives nothing and keeps nothing.
TEST(BmpFile, AStreamIsRefusedBeforeItsPixelsAndLeavesNothingWhenItFails)
{
    // Only the declared size grows; the file still holds 24 bytes of pixels, so with no cap in the
    // way the stream runs dry inside the rows.
    QByteArray big = GoodBmp();
    Put32(big, 18, 10000);
    Put32(big, 22, 10000);  // 100 MB of 8-bit rows declared
    // File header, info header and four colours: 70 bytes come before the first pixel.
    const std::uint64_t pixelsAt = 14 + 40 + 16;
    struct Case {
        const char* name;
        QByteArray file;
        std::size_t cap;
        std::int64_t failAt;  // the reader fails once this far (-1: never)
        bool refusedByCap;
    };
    // The sound file has its colour table at bytes 54 to 69 and its rows at 70 to 93, so failing
    // at 60 and at 80 hits one and then the other. The cap of 1 << 20 is about a hundredth of the
    // declared rows.
    const Case cases[] = {
        {"declares more than the cap", big, 1 << 20, -1, true},
        {"ends inside the rows", big, SIZE_MAX, -1, false},
        {"reader fails inside the rows", GoodBmp() + QByteArray(100, '\0'), SIZE_MAX, 80, false},
        {"reader fails in the colour table", GoodBmp(), SIZE_MAX, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t live = win::LiveBlockCount();
        std::size_t at = 0;
        // The cap has to exist before the stream is read and is asked afterwards whether it was
        // the cause, which tells a refused block from a failed read.
        win::BlockCap cap(c.cap);
        const TDibHandle h = corvanel::DibFromBmpStream([&](std::uint8_t* into, std::size_t bytes) -> std::int64_t {
            // A request that would cross failAt fails as a whole, with nothing copied and at left
            // where it was.
            if (c.failAt >= 0 && at + bytes > static_cast<std::size_t>(c.failAt))
                return -1;
            const std::size_t n = std::min(bytes, static_cast<std::size_t>(c.file.size()) - at);
            std::memcpy(into, c.file.constData() + at, n);
            at += n;
            return static_cast<std::int64_t>(n);
        });
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(win::LiveBlockCount(), live);
        EXPECT_EQ(cap.refused(), c.refusedByCap);
        if (c.refusedByCap) {
            // Had the pixels been read before the block was refused, at would have gone past this
            // point.
            EXPECT_LE(at, std::max<std::uint64_t>(pixelsAt, corvanel::kBmpHeadBytes));
        }
    }
}

// Writes blocks of several depths, then compares each file twice: through Pillow's decoding, and
// through ReadDIB. The blocks stay alive until the second loop has used them as the reference.
TEST(BmpFile, WrittenFilesReadBackInPillowAndHere)
{
    QTemporaryDir dir;
    struct Case {
        // The widths exercise row padding: 33 pixels of 1 bit fill 5 bytes and are padded to 8, 13
        // pixels of 24 bits fill 39 and are padded to 40, while 4 pixels of 24 bits take 12 and
        // need none.
        int width, height, bits;
    } cases[] = {{1, 1, 1}, {10, 3, 1}, {33, 2, 1}, {5, 4, 4}, {6, 1, 4}, {7, 3, 8}, {13, 5, 24}, {4, 4, 24}};
    QStringList args{"-c",
                     "import sys\nfrom PIL import Image\n"
                     "for p in sys.argv[1:]:\n"
                     "    im = Image.open(p)\n"
                     "    open(p + '.rgb', 'wb').write(im.convert('RGB').tobytes())\n"
                     "    open(p + '.dpi', 'w').write('%d %d' % tuple(round(d) for d in im.info.get('dpi', (0, 0))))\n"};
    std::vector<TDibHandle> blocks;
    for (const Case& c : cases) {
        std::vector<RGBQUAD> palette;
        // Below 24 bits the table is full, 16 entries for 4 bits for example. The products wrap at
        // 256, so blue for entry 20 is 260 - 256 = 4.
        for (int i = 0; i < (c.bits < 24 ? 1 << c.bits : 0); ++i)
            palette.push_back(RGBQUAD{static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(255 - i),
                                      static_cast<std::uint8_t>(i * 7), 0});
        // 11811 and 3937 pixels per metre are 300 and 100 dots per inch after rounding, the text
        // expected from Pillow below. Different values reveal swapped axes.
        blocks.push_back(Make({c.width, c.height, static_cast<std::uint16_t>(c.bits), BI_RGB, palette, {}, 11811, 3937},
                              [&](int x, int y) {
                                  // Each channel gets its own slope: red x + 7y, green 3x, blue 5x
                                  // + 17y. Pixel (2, 1) is 0x09061B, so swapped channels, rows or
                                  // columns show. At these sizes no channel carries into the next.
                                  return c.bits == 24 ? static_cast<std::uint32_t>(x * 0x10305 + y * 0x70011)
                                                      : static_cast<std::uint32_t>((x + 3 * y) % (1 << c.bits));
                              }));
        const QString path = dir.filePath(QString("w%1.bmp").arg(blocks.size()));
        const std::vector<std::uint8_t> before = Bytes(blocks.back());
        ASSERT_TRUE(WriteDIB(path, blocks.back()));
        // WriteDIB must leave the caller's block as it was, header included.
        EXPECT_EQ(Bytes(blocks.back()), before);
        args << path;
    }
    QString error;
    ASSERT_TRUE(RunPython(args, &error)) << error.toStdString();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        // The first two arguments are -c and the script, so the file of block i is at i + 2.
        const QString path = args[static_cast<qsizetype>(i) + 2];
        EXPECT_EQ(Difference(blocks[i], testsupport::ReadFile(path + ".rgb"), cases[i].width, cases[i].height), 0);
        EXPECT_EQ(testsupport::ReadFile(path + ".dpi"), QByteArray("300 100"));
        Owned back(ReadDIB(path));
        ASSERT_NE(back.get(), 0u);
        EXPECT_EQ(Header(back).biBitCount, cases[i].bits);
        EXPECT_EQ(Header(back).biXPelsPerMeter, 11811);
        for (int y = 0; y < cases[i].height; ++y)
            for (int x = 0; x < cases[i].width; ++x)
                EXPECT_EQ(Rgb(back, x, y), Rgb(blocks[i], x, y));
        GlobalFree(blocks[i]);
    }
}

// Each case damages a fresh copy of the sound file and expects a zero handle with the number of
// live blocks unchanged. A block made and then dropped without being freed would fail the second
// check.
TEST(BmpFile, BrokenFilesGiveNothingAndAllocateNothing)
{
    // Negative numbers are written as their unsigned patterns: 0xFFFFFFFB is a width of -5,
    // 0xFFFFFFFD a height of -3. 0x80000000 as a height has no positive counterpart in 32 bits, so
    // it cannot simply be negated.
    const struct Case {
        const char* name;
        std::function<void(QByteArray&)> mutate;
    } cases[] = {
        {"empty", [](QByteArray& b) { b.clear(); }},
        {"wrong magic", [](QByteArray& b) { b[1] = 'A'; }},
        {"header size 20", [](QByteArray& b) { Put32(b, 14, 20); }},
        {"header size beyond the file", [](QByteArray& b) { Put32(b, 14, 124); b.truncate(60); }},
        {"depth 3", [](QByteArray& b) { Put16(b, 28, 3); }},
        {"depth 0", [](QByteArray& b) { Put16(b, 28, 0); }},
        {"width 0", [](QByteArray& b) { Put32(b, 18, 0); }},
        {"negative width", [](QByteArray& b) { Put32(b, 18, 0xFFFFFFFB); }},
        {"height 0", [](QByteArray& b) { Put32(b, 22, 0); }},
        {"height INT_MIN", [](QByteArray& b) { Put32(b, 22, 0x80000000); }},
        {"JPEG inside", [](QByteArray& b) { Put32(b, 30, 4); }},
        {"RLE8 on 24 bits", [](QByteArray& b) { Put16(b, 28, 24); Put32(b, 30, BI_RLE8); }},
        {"RLE4 on 8 bits", [](QByteArray& b) { Put32(b, 30, BI_RLE4); }},
        {"top-down RLE", [](QByteArray& b) { Put32(b, 30, BI_RLE8); Put32(b, 22, 0xFFFFFFFD); }},
        {"bit fields on 8 bits", [](QByteArray& b) { Put32(b, 30, BI_BITFIELDS); }},
        {"pixels beyond the end", [](QByteArray& b) { Put32(b, 10, 0x7FFFFFF0); }},
        {"pixels inside the header", [](QByteArray& b) { Put32(b, 10, 20); }},
        {"rows cut short", [](QByteArray& b) { b.chop(1); }},
        {"huge picture", [](QByteArray& b) { Put32(b, 18, 100000); Put32(b, 22, 100000); }},
        {"wider than any block", [](QByteArray& b) { Put32(b, 18, 0x7FFFFFFF); Put32(b, 22, 1); }},
        {"gap in a mask", [](QByteArray& b) { Put16(b, 28, 16); Put32(b, 30, BI_BITFIELDS);
                                              // With a 40-byte header the three masks start at 14
                                              // + 40 = 54, over the old colour table. The bits of
                                              // 0xF00F are not in one run.
                                              Put32(b, 54, 0xF00F); Put32(b, 58, 0xF0); Put32(b, 62, 0xF00); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = GoodBmp();
        c.mutate(bytes);
        const std::size_t live = win::LiveBlockCount();
        EXPECT_EQ(FromBytes(bytes), 0u);
        EXPECT_EQ(win::LiveBlockCount(), live);
    }
    EXPECT_EQ(ReadDIB(QStringLiteral("/nonexistent/none.bmp")), 0u);
}

TEST(BmpFile, HeadersTellHowManyBytesTheFileCanUse)
{
    auto span = [](const QByteArray& b) {
        return std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size()));
    };
    const QByteArray good = GoodBmp();
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> change;
        std::optional<std::uint64_t> bytes;
    };
    // The sound file's pixel offset, 70; the expected totals add the pixel bytes to it.
    const std::uint64_t off = 14 + 40 + 16;
    // Plain rows count 3 * 8 = 24 bytes. RLE8 is bounded by its worst case: one pair a pixel and
    // one to end the row, 2 * 6 * 3 = 36, plus 2 for the end of the picture. A stated size counts
    // only while it is below that bound, so 10 is taken and 0xFFFF0000 is not.
    const Case cases[] = {
        {"sound file", [](QByteArray&) {}, off + 24},
        {"only its headers", [](QByteArray& b) { b.truncate(54); }, off + 24},
        {"bytes after the picture", [](QByteArray& b) { b.append(1000, '\0'); }, off + 24},
        {"top-down", [](QByteArray& b) { Put32(b, 22, 0xFFFFFFFD); }, off + 24},
        {"RLE8 with its size", [](QByteArray& b) { Put32(b, 30, BI_RLE8); Put32(b, 34, 10); }, off + 10},
        {"RLE8 without", [](QByteArray& b) { Put32(b, 30, BI_RLE8); Put32(b, 34, 0); }, off + 2 * 6 * 3 + 2},
        {"RLE8 stating more than it can use", [](QByteArray& b) { Put32(b, 30, BI_RLE8); Put32(b, 34, 0xFFFF0000); },
         off + 2 * 6 * 3 + 2},
        {"zeros", [](QByteArray& b) { b.fill('\0'); }, std::nullopt},
        {"cut in the info header", [](QByteArray& b) { b.truncate(30); }, std::nullopt},
        {"unknown header size", [](QByteArray& b) { Put32(b, 14, 41); }, std::nullopt},
        {"depth 3", [](QByteArray& b) { Put16(b, 28, 3); }, std::nullopt},
        {"pixels inside the header", [](QByteArray& b) { Put32(b, 10, 20); }, std::nullopt},
        {"above the cap", [](QByteArray& b) { Put32(b, 18, 100000); Put32(b, 22, 100000); Put16(b, 28, 24); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        QByteArray b = good;
        c.change(b);
        // Just the head is passed on, so the answer cannot depend on how much of the file follows;
        // left() gives a shorter piece for the cut files.
        EXPECT_EQ(corvanel::BmpFileBytes(span(b.left(corvanel::kBmpHeadBytes))), c.bytes) << c.name;
    }
}

// ReadDIB checks the headers before it reads on, and reads no further than
// the picture they describe: a gigabyte file (sparse, so the disk holds
// nothing) costs no gigabyte of memory, whether it is a BMP or not.
TEST(BmpFile, ReadDibReadsOnlyWhatTheHeadersDescribe)
{
    QTemporaryDir dir;
    constexpr qint64 kGigabyte = qint64{1} << 30;
    struct Case {
        const char* name;
        QByteArray start;
        bool picture;
    };
    const Case cases[] = {
        {"zeros", QByteArray(), false},
        {"a BMP, then zeros", GoodBmp(), true},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("big.bmp"));
        {
            // The inner scope closes the file before ReadDIB opens it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(c.start), c.start.size());
            // Growing the file by resize writes no data, and the added range reads back as zeros.
            ASSERT_TRUE(f.resize(kGigabyte));
        }
        TDibHandle h = 0;
        const std::int64_t growth = testsupport::PeakGrowth([&] { h = ReadDIB(path); });
        // A negative growth is no measurement, and would slip through the upper limit below
        // unnoticed.
        ASSERT_GE(growth, 0) << c.name;
        // 64 MiB leaves room for ordinary allocations yet is a sixteenth of the file, so reading
        // it whole cannot pass.
        EXPECT_LT(growth, 64ll << 20) << c.name;
        EXPECT_EQ(h != 0, c.picture) << c.name;
        if (h) {
            Owned picture(h);
            EXPECT_EQ(Header(picture).biWidth, 5);
            EXPECT_EQ(Color(picture, 3), (RGBQUAD{180, 60, 252, 0}));
        }
        QFile::remove(path);
    }
}

TEST(BmpFile, OddButHarmlessValuesAreClamped)
{
    // More colours than the depth can index, and a table cut short by the
    // pixel offset: only what can be indexed is read, the rest is black.
    QByteArray many = GoodBmp();
    // The colour count sits at byte 46. The pixel offset stays at 70, which leaves room for four
    // entries behind the headers.
    Put32(many, 46, 0xFFFFFFFF);
    Owned a(FromBytes(many));
    ASSERT_NE(a.get(), 0u);
    // A count of 0 stands for the full table of the depth, 256 entries at 8 bits, so index 4 below
    // can be looked up although the file had no such entry.
    EXPECT_EQ(Header(a).biClrUsed, 0u);
    EXPECT_EQ(Color(a, 3), (RGBQUAD{180, 60, 252, 0}));
    EXPECT_EQ(Color(a, 4), (RGBQUAD{0, 0, 0, 0}));
    // Negative resolutions are read as "no resolution".
    QByteArray negative = GoodBmp();
    // The x resolution at byte 38 becomes -256. The y value beside it is untouched and must
    // survive.
    Put32(negative, 38, 0xFFFFFF00);
    Owned b(FromBytes(negative));
    ASSERT_NE(b.get(), 0u);
    EXPECT_EQ(Header(b).biXPelsPerMeter, 0);
    EXPECT_EQ(Header(b).biYPelsPerMeter, 2835);
}

TEST(BmpFile, EveryCutOfAFileFailsOrReadsWhole)
{
    // The longer header moves the table and the rows 68 bytes on, so the cuts also fall inside a
    // header that goes beyond the first 40 bytes.
    for (std::uint32_t headerSize : {40u, 108u}) {
        const QByteArray good = GoodBmp(headerSize);
        int failures = 0;
        for (qsizetype n = 0; n < good.size(); ++n) {
            const std::size_t live = win::LiveBlockCount();
            const TDibHandle h = FromBytes(good.left(n));
            // A block returned by mistake is freed here, so it shows up in the failure count and
            // does not upset the live count too.
            if (h)
                GlobalFree(h);
            else
                ++failures;
            EXPECT_EQ(win::LiveBlockCount(), live);
        }
        EXPECT_EQ(failures, good.size());  // rows are the last bytes: every cut misses some
        Owned whole(FromBytes(good));
        EXPECT_NE(whole.get(), 0u);
    }
}

TEST(BmpFile, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.bmp");
    ASSERT_TRUE(testsupport::WriteFile(path, "the good old picture"));
    // 300 rows of 900 bytes make 270000 bytes of pixels, far over the 4096-byte limit set below,
    // so the write has to break off partway.
    Owned big(dib::Allocate(300, 300, 24));

    // A file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered; with the hard limit kept, an unprivileged process may raise
    // it again. By default the signal for crossing it would end the test program, so it is ignored
    // and the write reports an error instead.
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteDIB(path, big);
    // The limit covers the whole process, so it is put back before the expectations run.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(written);
    EXPECT_EQ(testsupport::ReadFile(path), QByteArray("the good old picture"));
    // One file means that no partly written helper file was left beside the old picture.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // The parent of this path is a file and not a directory, so nothing can be created there.
    EXPECT_FALSE(WriteDIB(path + "/inside-a-file.bmp", big));
    // A zero handle has to be refused without leaving even an empty file behind.
    EXPECT_FALSE(WriteDIB(dir.filePath("none.bmp"), 0));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.bmp")));
}
