// Loading page pictures and the JPEG and TIFF picture classes from files that
// Pillow and ImageMagick make: resolutions and their fallbacks, every depth,
// top-down and RLE files, damaged files, and a full 600-dpi page.
#include "engine/jpgdll.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/ui/modal.h"
#include "tiffconv/melvoran.h"
#include "tests/platform/corvanel/dibfixtures.h"
#include "tests/support/testsupport.h"

#include <QDialog>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using namespace fixtures;

namespace {

// A program that cannot start, runs past 60 seconds, crashes or exits with a non-zero code is
// reported through ADD_FAILURE with its error output. That is a non-fatal failure, so the caller
// goes on unless it looks at the returned false.
bool Run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return true;
}

// The fixtures, made once for the whole suite.
class Fixtures {
public:
    // The local static is built on the first call, which comes while the first test object is
    // constructed, so a fixture program that fails is reported against that test. The later tests
    // share the same files and must not change them.
    static Fixtures& Get()
    {
        static Fixtures f;
        return f;
    }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    // Colour (0xRRGGBB) the makers give at a pixel.
    const std::map<std::tuple<std::string, int, int>, std::uint32_t>& colours() const { return colours_; }

private:
    Fixtures()
    {
        const QString script = testsupport::SourceDir() + QStringLiteral("/tests/engine/pagepicture_fixtures.py");
        QString printed;
        // The script writes its pictures into the temporary folder and prints the expected
        // colours, one pixel to a line.
        Run(QStringLiteral("/usr/bin/python3"), {script, dir_.path()}, &printed);
        for (const QString& line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char(' '));
            // A usable line has six fields, file name, x, y, red, green and blue, and other lines
            // are skipped. The split is on single spaces, so a file name must not contain one.
            if (f.size() != 6)
                continue;
            // The three channels are packed as 0xRRGGBB: 255, 128 and 0 give 0xFF8000.
            colours_[{f[0].toStdString(), f[1].toInt(), f[2].toInt()}] =
                f[3].toUInt() << 16 | f[4].toUInt() << 8 | f[5].toUInt();
        }
        // Both conversions read rgb.png, so they must come after the script has run. They reduce
        // it to 16 colours, which is why the tests do not compare the pixels of t4.tif and rle.bmp
        // with the printed colours.
        const QString png = path("rgb.png");
        Run(QStringLiteral("convert"), {png, "-colors", "16", "-depth", "4", "-type", "Palette", "-units",
                                        "PixelsPerInch", "-density", "300", "-compress", "None", path("t4.tif")});
        Run(QStringLiteral("convert"), {png, "-colors", "16", "-compress", "RLE", "BMP3:" + path("rle.bmp")});
    }
    // The folder exists before the constructor body fills it, and QTemporaryDir deletes it with
    // its content when the static object goes at program exit.
    QTemporaryDir dir_;
    std::map<std::tuple<std::string, int, int>, std::uint32_t> colours_;
};

// Each test runs between a count of the live memory blocks and a check that the count is back
// where it was. TearDown comes after the locals of the test body are destroyed, so a page or
// picture has to free its blocks in its own destructor at the latest.
class PagePictureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFlag_ = LanguageFlag;
        LanguageFlag = 0;
        InitDeviceTables();
        InitPictureFormats();
        // The count is taken after the tables and formats are set up, so blocks those calls might
        // keep are not held against the test.
        blocksBefore_ = win::LiveBlockCount();
    }
    void TearDown() override
    {
        LanguageFlag = savedFlag_;
        EXPECT_EQ(win::LiveBlockCount(), blocksBefore_) << "a picture block was left behind";
    }
    const Fixtures& files_ = Fixtures::Get();
    testsupport::ScopedFolders folders_;
    std::uint8_t savedFlag_ = 0;
    std::size_t blocksBefore_ = 0;
};

constexpr std::int32_t kFile300Dpi = 11811;  // 300 / 0.0254, as Pillow and ImageMagick store it
constexpr int kFileW = 12;
constexpr int kFileH = 7;

}  // namespace

TEST_F(PagePictureFiles, EveryKindLoadsWithItsResolutionAndColours)
{
    struct Row {
        const char* file;
        int bits;
        std::int32_t pels;
        int tolerance;  // per channel; JPEG is lossy
        bool checkColours;
    };
    // The resolutions are dots per inch divided by 0.0254: 150 dpi gives 5905.5, stored as 5906,
    // and 200 dpi gives 7874. A zero skips the resolution check.
    const Row rows[] = {
        {"res.bmp", 24, kFile300Dpi, 0, true},
        {"topdown.bmp", 24, 5906, 0, true},
        {"rle.bmp", 8, 0, 0, false},  // RLE8 from ImageMagick, without resolution: the BMP fallback below
        {"density.jpg", 24, 7874, 12, false},
        {"rgb.tif", 24, kFile300Dpi, 0, true},
        {"bw.tif", 1, kFile300Dpi, 0, true},
        {"grey.tif", 8, kFile300Dpi, 0, true},
        {"pal.tif", 8, kFile300Dpi, 0, true},
        {"t4.tif", 4, kFile300Dpi, 0, false},
    };
    testsupport::ScopedMessageBoxes boxes;
    ui::ScopedDialogHandler question([](QDialog&) {});  // left open: no answer
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        // A new page for each file keeps one row's picture and resolution from hiding a failure in
        // the next.
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        ASSERT_TRUE(page.LoadFromFile(files_.path(r.file)));
        ASSERT_NE(page.SourceDib, TDibHandle{0});
        EXPECT_EQ(page.Dirty, 1);
        EXPECT_EQ(page.PixelWidth(), kFileW);
        EXPECT_EQ(page.PixelHeight(), kFileH);
        EXPECT_EQ(page.Header.biBitCount, r.bits);
        if (r.pels) {
            // One unit either way is allowed for rounding between dots per inch and pixels per
            // metre.
            EXPECT_NEAR(page.Header.biXPelsPerMeter, r.pels, 1);
            EXPECT_NEAR(page.Header.biYPelsPerMeter, r.pels, 1);
        }
        // The four corners and one inner pixel are compared. Where the corners differ in colour, a
        // picture loaded upside down or mirrored is caught, which matters for the top-down file.
        if (r.checkColours)
            for (auto [x, y] : {std::pair{0, 0}, {kFileW - 1, 0}, {0, kFileH - 1}, {kFileW - 1, kFileH - 1}, {5, 3}}) {
                const auto it = files_.colours().find({r.file, x, y});
                // This must be fatal, because the iterator is dereferenced on the next line.
                ASSERT_NE(it, files_.colours().end());
                EXPECT_EQ(Rgb(page.SourceDib, x, y), it->second) << x << "," << y;
            }
        if (std::string(r.file) == "density.jpg") {
            // Red and green of one pixel may be off by 12, so red passes from 88 to 112 and green
            // from 93 to 117.
            const std::uint32_t c = Rgb(page.SourceDib, 5, 3);
            EXPECT_NEAR(static_cast<int>(c >> 16), 100, r.tolerance);
            EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 105, r.tolerance);
        }
        EXPECT_TRUE(page.Render(0.004, 0.004, 0, 1));
    }
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(PagePictureFiles, PicturesWithoutResolutionAskAndThenTakeTheirKindsFallback)
{
    struct Row {
        const char* file;
        std::int32_t pels;
    };
    const Row rows[] = {
        {"nodensity.jpg", 3000},
        {"nores.bmp", 182},
        {"rle.bmp", 182},
        {"core.bmp", 182},  // pixels at offset 38 are not taken for a resolution
        {"nores.tif", 0},  // no fallback at loading; a render takes the JPEG one
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        int asked = 0;
        // The handler counts the dialogs and gives no answer, so the load has to finish with the
        // fallback. It holds a reference to the counter, which is therefore declared before it.
        ui::ScopedDialogHandler question([&](QDialog& d) {
            EXPECT_EQ(d.objectName(), QStringLiteral("GroesseF"));
            ++asked;
        });
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        ASSERT_TRUE(page.LoadFromFile(files_.path(r.file)));
        EXPECT_EQ(asked, 1);
        // The header is read before Render, so these values come from loading alone. For nores.tif
        // they are still zero.
        EXPECT_EQ(page.Header.biXPelsPerMeter, r.pels);
        EXPECT_EQ(page.Header.biYPelsPerMeter, r.pels);
        ASSERT_TRUE(page.Render(0.004, 0.004, 0, 1));
        // Render works with the header's resolution, or with the constant when that is zero, so a
        // size can be worked out in either case. At 3000 pixels per metre the 12 pixels are 4 mm
        // wide.
        EXPECT_EQ(page.RenderPelsX, r.pels ? r.pels : TDIB::kFallbackPelsPerMeter);
        EXPECT_GT(page.WidthUnits, 0);
    }
}

TEST_F(PagePictureFiles, FilesThatYieldNoPictureLeaveThePageEmpty)
{
    struct Row {
        const char* file;
        bool tiffWarning;
    };
    const Row rows[] = {
        {"bad.bmp", false},
        {"bad.jpg", false},
        {"bad.tif", true},
        {"missing.bmp", false},
        {"missing.jpg", false},
        {"rgb.png", false},  // not a kind the page picture loads
        {"noextension", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        // The queue holds one OK answer for the damaged TIFF and is empty for the other files,
        // which must fail without a message. The count at the end of the loop checks this.
        testsupport::ScopedMessageBoxes boxes(r.tiffWarning ? std::deque<int>{win::IDOK} : std::deque<int>{});
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        // A picture that was there goes; no page keeps an image it no longer has.
        ASSERT_TRUE(page.LoadFromFile(files_.path("res.bmp")));
        // Rendering first gives the page its display image too, so the checks below show that a
        // failed load clears what was derived from the old picture as well as the source.
        ASSERT_TRUE(page.Render(0.004, 0.004, 0, 1));
        EXPECT_FALSE(page.LoadFromFile(files_.path(r.file)));
        EXPECT_EQ(page.SourceDib, TDibHandle{0});
        EXPECT_EQ(page.ProcessedDib, TDibHandle{0});
        EXPECT_TRUE(page.DisplayBitmap.isNull());
        EXPECT_TRUE(page.SourceBitmap.isNull());
        EXPECT_FALSE(page.Render(0.004, 0.004, 0, 1));
        EXPECT_EQ(boxes.shown().size(), r.tiffWarning ? 1u : 0u);
    }
}

// A FIFO (or a device) chosen in the open-picture dialog: every reader
// refuses it at once with its own message, instead of waiting for a writer
// that never comes. A regular file of the same kind beside it still loads.
TEST_F(PagePictureFiles, OnlyRegularFilesAreReadAsPictures)
{
    // File names are appended to this string directly, so they lie inside the folder only if it
    // ends with a slash.
    const QString dir = folders_.userFolder();
    const struct {
        const char* name;
        bool tiffWarning;
    } rows[] = {
        {"pipe.bmp", false}, {"pipe.jpg", false}, {"pipe.jpeg", false}, {"pipe.tif", true}, {"pipe.tiff", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Opening a FIFO for reading normally blocks until some process opens it for writing. The
        // guard is made before the load and outlives the page, so it covers every read in this
        // round.
        testsupport::FifoGuard fifo(dir + r.name);
        ASSERT_TRUE(fifo.made());
        testsupport::ScopedMessageBoxes boxes(r.tiffWarning ? std::deque<int>{win::IDOK} : std::deque<int>{});
        TDIB page(0, 0, 0, 0, 0, 4, 0);
        EXPECT_FALSE(page.LoadFromFile(dir + r.name));
        EXPECT_FALSE(fifo.releasedAReader()) << "the reader waited for a writer";
        // This is fatal because the first message is indexed below.
        ASSERT_EQ(boxes.shown().size(), r.tiffWarning ? 1u : 0u);
        if (r.tiffWarning) {
            EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("TIFF-Datei nicht lesbar!"));
        }
        // The TIFF test function is called directly as well, since it takes a path of its own and
        // could block even where the page loader does not.
        EXPECT_EQ(ConvertIsTIFFile(QFile::encodeName(dir + r.name).constData()), 0);
        EXPECT_FALSE(fifo.releasedAReader());
    }
    // The link has an ordinary picture name but leads to a device that delivers zero bytes without
    // end, so a reader that went on to the end of the file would never return.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + "zero.bmp"));
    TDIB page(0, 0, 0, 0, 0, 4, 0);
    EXPECT_FALSE(page.LoadFromFile(dir + "zero.bmp"));
    // The page that has just refused the device must still accept a regular file.
    EXPECT_TRUE(page.LoadFromFile(files_.path("res.bmp")));
    EXPECT_EQ(ConvertIsTIFFile(QFile::encodeName(files_.path("t4.tif")).constData()), 1);
}

TEST_F(PagePictureFiles, RegistryMapsTheFourExtensionsToTheJpegAndTiffClasses)
{
    const auto& formats = PictureFormats();
    // The loop indexes four entries, so a shorter list has to stop the test here.
    ASSERT_GE(formats.size(), 4u);
    const char* const want[] = {"JPG", "JPEG", "TIF", "TIFF"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(formats[static_cast<std::size_t>(i)].Extension, QLatin1String(want[i]));
        EXPECT_EQ(formats[static_cast<std::size_t>(i)].Description, QStringLiteral("JPG-Dateien"));
    }
    InitPictureFormats();  // a second run registers nothing twice
    EXPECT_EQ(PictureFormats().size(), formats.size());
    // The extension is matched without regard to case. The temporary picture lives until the end
    // of the statement, long enough for the cast.
    EXPECT_NE(dynamic_cast<TJPGClass*>(CreatePictureFor(QStringLiteral("a.JpEg")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TJPGClass*>(CreatePictureFor(QStringLiteral("a.jpg")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTIFClass*>(CreatePictureFor(QStringLiteral("a.TIF")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTIFClass*>(CreatePictureFor(QStringLiteral("/x/y.tiff")).get()), nullptr);
    auto other = CreatePictureFor(QStringLiteral("a.png"));
    EXPECT_EQ(dynamic_cast<TJPGClass*>(other.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TTIFClass*>(other.get()), nullptr);
    // All four extensions carry the same description, and the filter joins them into a single
    // group, TIFF included.
    EXPECT_EQ(PictureFormatFilter(), QStringLiteral("JPG-Dateien (*.jpg *.jpeg *.tif *.tiff)"));
}

TEST_F(PagePictureFiles, PictureClassesLoadIndependentBitmapsAndKeepNoBlock)
{
    testsupport::ScopedMessageBoxes boxes;
    struct Row {
        const char* file;
        bool tiff;
        std::size_t colours;
    };
    // The palette sizes follow from the depth: 8 bits give 256 entries, 1 bit gives 2, and true
    // colour has none.
    const Row rows[] = {{"density.jpg", false, 0}, {"pal.tif", true, 256}, {"bw.tif", true, 2}, {"rgb.tif", true, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        auto first = CreatePictureFor(files_.path(r.file));
        auto second = CreatePictureFor(files_.path(r.file));
        ASSERT_TRUE(first->LoadFromFile(files_.path(r.file)));
        ASSERT_TRUE(second->LoadFromFile(files_.path(r.file)));
        EXPECT_EQ(first->Handle.size(), QSize(kFileW, kFileH));
        EXPECT_EQ(first->Palette.colors.size(), r.colours);
        // The comparison is by content, so two separate bitmaps of one file are equal until a
        // pixel of one changes. Pixel (0, 0) must not already hold the value 1 in any of these
        // files, or the next check would fail.
        EXPECT_EQ(first->Handle, second->Handle);
        second->Handle.setPixel(0, 0, 1);
        EXPECT_NE(first->Handle, second->Handle) << "the two bitmaps share their pixels";
        if (!r.tiff) {
            const QRgb c = first->Handle.pixel(5, 3);
            EXPECT_NEAR(qRed(c), 100, 12);
        }
    }
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(PagePictureFiles, DamagedFilesLeavePictureClassesEmpty)
{
    {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        TTIFClass tif;
        // A good picture is loaded first, so that the empty state afterwards is the work of the
        // failed load.
        ASSERT_TRUE(tif.LoadFromFile(files_.path("rgb.tif")));
        EXPECT_FALSE(tif.LoadFromFile(files_.path("bad.tif")));
        EXPECT_TRUE(tif.Empty());
        EXPECT_EQ(boxes.shown().size(), 1u);  // the TIFF library's own warning
    }
    TJPGClass jpg;
    EXPECT_FALSE(jpg.LoadFromFile(files_.path("bad.jpg")));
    EXPECT_TRUE(jpg.Empty());
}

TEST_F(PagePictureFiles, FullA4PageAt600DpiLoadsAndDisplays)
{
    // 4960 x 7016 pixels in true colour: about 104 MB as a DIB and 139 MB as a
    // 32-bit image, above the 128 MB Qt's image reader allows by default.
    constexpr std::int32_t w = 4960, h = 7016, pels = 23622;
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("page.bmp"));
    {
        // The block scope frees this DIB once it is written, before the file is read back.
        Owned page(dib::Allocate(w, h, 24, pels, pels));
        ASSERT_NE(page.get(), TDibHandle{0});
        auto* bytes = static_cast<std::uint8_t*>(GlobalLock(page));
        // The pixels start 40 bytes in, right after the info header, because a 24-bit DIB made
        // here has no colour table. Filling every byte with 0xC0 gives the same grey in all three
        // channels.
        std::memset(bytes + 40, 0xC0, static_cast<std::size_t>(dib::ImageBytes(dib::GetInfoHeader(bytes))));
        GlobalUnlock(page);
        ASSERT_TRUE(WriteDIB(bmp, page));
    }
    {
        TPictureBitmap picture;  // through Qt's reader
        ASSERT_TRUE(picture.LoadFromFile(bmp));
        EXPECT_EQ(picture.Handle.size(), QSize(w, h));
        // Qt's own limit would refuse it.
        const int raised = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(128);
        EXPECT_FALSE(picture.LoadFromFile(bmp));
        QImageReader::setAllocationLimit(raised);
    }
    TDIB page(0, 0, 0, 0, 0, 4, 0);
    ASSERT_TRUE(page.LoadFromFile(bmp));
    ASSERT_TRUE(page.Render(0.004, 0.004, 0, 1));
    // Rendering with these arguments reuses the source block, so no second copy of about 104 MB is
    // made.
    EXPECT_EQ(page.ProcessedDib, page.SourceDib);
    // At 23622 pixels per metre the page measures 0.21 by 0.297 m, and the display image comes to
    // about 0.4 pixels per millimetre: 84 across and 118.8, rounded to 119, down.
    EXPECT_EQ(page.DisplayBitmap.size(), QSize(84, 119));
    // The page is one even grey, so scaling it down must leave a pixel near the middle unchanged.
    EXPECT_EQ(page.DisplayBitmap.pixel(40, 60), qRgb(0xC0, 0xC0, 0xC0));
}
