// The job file: members and records as Info-ZIP and Python's zipfile and
// struct read them, round trips in every picture format, job files made by
// Python, broken job files and the scratch folder.
#include "engine/jobfile.h"
#include "engine/jpegsaveoptions.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/corvanel/corvanel.h"
#include "platform/win/bytes.h"
#include "tests/engine/pyrecords.h"
#include "tests/platform/corvanel/dibfixtures.h"
#include "tests/support/peakmemory.h"
#include "tests/engine/rlefixture.h"
#include "tests/support/testsupport.h"
#include "platform/win/workfolder.h"
#include "tiffconv/dialogs.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixtures::Owned;

// The colour depends only on position and seed, so two pictures with different seeds can be told
// apart after a round trip. With seed 1, pixel (2, 3) gives 2 * 37 + 1 = 75 (0x4B), 3 * 11 + 3 =
// 36 (0x24) and 2 ^ 3 = 1, so 0x4B2401. The caller owns the handle: the fixture frees it in
// TearDown, PythonJob through Owned.
TDibHandle makePicture(int w, int h, std::uint32_t seed)
{
    fixtures::DibSpec shape;
    shape.width = w;
    shape.height = h;
    shape.bits = 24;
    shape.xPels = 11811;  // 300 dpi
    shape.yPels = 11811;
    return fixtures::Make(shape, [seed](int x, int y) {
        return ((x * 37u + seed) & 0xFF) << 16 | ((y * 11u + seed * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
    });
}

// Derives the remaining fields from the kind, so that records of different kinds differ in more
// than their kind byte: a text object is bold, turned by 90 and has no colour of its own (-1),
// while a cover gets a border of 5. A record written under the wrong index therefore shows up in
// the comparisons.
TOverlayObject makeObject(std::uint8_t kind, TRect r, QStringList lines = {})
{
    TOverlayObject o;
    o.Kind = kind;
    o.Rect = r;
    // RGB puts red in the lowest byte, so this yellow is stored as 0x00FFFF, the number the record
    // check in OnlyTextObjectsHaveTextMembers expects.
    o.Color = kind == okText ? -1 : RGB(255, 255, 0);
    o.Border = kind == okCover ? 5 : 0;
    o.Font.Name = QStringLiteral("Arial");
    o.Font.Size = 24;
    o.Font.Style = kind == okText ? fsBold : 0;
    o.Font.Color = 0x0000FF;
    o.Rotation = kind == okText ? 90 : 0;
    o.Alignment = kind == okText ? 1 : 0;
    o.Lines = lines;
    return o;
}

// Runs an outside program to its end and returns its exit code. A crash gives -1, which cannot be
// mistaken for the 0 the callers ask for. Standard output is handed over only when the caller
// passes a buffer.
int runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Keeps the order of the archive, because several tests compare the whole list, position by
// position, and not just which names are present.
QStringList memberNames(const QJsonObject& inspected)
{
    QStringList names;
    for (const QJsonValue& m : inspected["members"].toArray())
        names.append(m["name"].toString());
    return names;
}

// Holds the job to be saved and the folders it is saved in. The tests fill job, write it with
// SaveJobFile, then look at the result either from outside, through pyrecords and the zip tools,
// or through LoadJobFile.
class JobFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare parts of error messages with fixed English words, so the language must
        // be set before any message is made.
        LanguageFlag = 1;
        InitSharedTools();
        InitDeviceTables();
    }
    void TearDown() override
    {
        // The job owns the picture handles, and saving leaves them with it: tests read them again
        // after SaveJobFile. A test that takes an entry out of the list must free its handle
        // itself, since this loop sees only what is still there. An entry whose handle is 0 is
        // skipped.
        for (const TJobPictureSource& p : job.Pictures)
            if (p.Source)
                GlobalFree(p.Source);
    }

    // A picture's settings as a new picture has them.
    static TDIBSettings fresh()
    {
        TDIBSettings s;
        s.ScanContrast = 1;
        return s;
    }
    // The position in job.Pictures becomes the number in the member name, so the second picture
    // added is stored as 1.BMP, 1.JPG or 1.TIF.
    void addPicture(int w, int h, std::uint32_t seed, TDIBSettings s = fresh())
    {
        job.Pictures.push_back({makePicture(w, h, seed), s});
    }
    // The name is appended with no separator put between, and may itself contain folders, as
    // "outside/keep.txt" does.
    QString path(const QString& name) const { return folders.userFolder() + name; }
    // Empty but for the lock that marks it as this process's.
    bool scratchIsEmpty() const
    {
        // Hidden entries are listed too, because the lock file's name starts with a dot. The
        // comparison is with exactly one name, so a leftover file, folder or link fails it, and so
        // does a missing lock file.
        return QDir(JobScratchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
               QStringList{win::WorkFolder::OwnerFileName()};
    }

    // The job files and the VX2TEMP folder with the scratch folders lie below this object's user
    // folder, so it has to live as long as the test does.
    testsupport::ScopedFolders folders;
    TJobToSave job;
};

// Pins the file layout byte for byte from outside the program: names, order, sizes and a few
// decoded fields. A change that the program's own reader and writer would make together, and that
// a round trip would therefore not notice, fails here.
TEST_F(JobFile, FreshJobHasTheDocumentedMembers)
{
    job.OriginalTiles = {{0, 0, 21000, 29700}};
    job.CopyTiles = {{0, 0, 21000, 29700}};
    addPicture(40, 30, 1);
    const QString file = path("fresh.VXZ");
    const JobResult r = SaveJobFile(file, pfBmp, job);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(scratchIsEmpty());

    const QJsonObject z = pyrecords::Inspect(file);
    // The order is part of the check: the version comes first, the pictures follow, and the record
    // files come last.
    EXPECT_EQ(memberNames(z), (QStringList{"VERSION.DAT", "0.BMP", "ORIG.DAT", "EXTRECT.DAT", "KOPIE.DAT",
                                            "OPTIONS.DAT", "DIB.DAT"}));
    std::map<QString, int> sizes;
    for (const QJsonValue& m : z["members"].toArray()) {
        EXPECT_TRUE(m["stored"].toBool()) << m["name"].toString().toStdString();
        EXPECT_FALSE(m["is_dir"].toBool());
        sizes[m["name"].toString()] = m["size"].toInt();
    }
    // A tile is four 32-bit numbers, so one tile takes 16 bytes. EXTRECT.DAT without objects is
    // just its 32-bit count, and DIB.DAT holds 58 bytes for each picture.
    EXPECT_EQ(sizes["ORIG.DAT"], 16);
    EXPECT_EQ(sizes["EXTRECT.DAT"], 4);
    EXPECT_EQ(sizes["KOPIE.DAT"], 16);
    EXPECT_EQ(sizes["OPTIONS.DAT"], 274);
    EXPECT_EQ(sizes["DIB.DAT"], 58);
    const QJsonObject rec = z["records"].toObject();
    EXPECT_EQ(rec["VERSION.DAT"].toString(), QStringLiteral("Tessolan 2000\r\nZorbel-Edition\r\n1.00\r\n"));
    // The stored format is the one passed to SaveJobFile, here pfBmp, and not whatever job.Options
    // holds.
    EXPECT_EQ(rec["OPTIONS.DAT"]["PictureFormat"].toInt(), 4);
    EXPECT_EQ(rec["EXTRECT.DAT"]["Count"].toInt(), 0);
    EXPECT_EQ(rec["ORIG.DAT"].toArray(), (QJsonArray{QJsonArray{0, 0, 21000, 29700}}));
    EXPECT_EQ(rec["DIB.DAT"].toArray().at(0)["BrightnessValue"].toInt(), 50);

    // Info-ZIP: the archive tests whole, every member stored, no folders.
    EXPECT_EQ(runTool("unzip", {"-tq", file}), 0);
    QByteArray listing;
    ASSERT_EQ(runTool("zipinfo", {file}, &listing), 0);
    int members = 0;
    for (const QByteArray& line : listing.split('\n')) {
        // Only lines for plain files begin with "-". The heading has to be skipped because it
        // names the archive with its path, whose slashes would fail the folder check below.
        if (!line.startsWith("-"))
            continue;
        ++members;
        EXPECT_TRUE(line.contains(" stor ")) << line.toStdString();
        EXPECT_FALSE(line.contains("/")) << line.toStdString();
    }
    EXPECT_EQ(members, 7);
}

// The number in an .EXT name is the object's place among all objects, not a count of texts. With
// text, cover, text the members are 0.EXT and 2.EXT, and nothing is written for object 1.
TEST_F(JobFile, OnlyTextObjectsHaveTextMembers)
{
    job.OriginalTiles = {{0, 0, 21000, 29700}};
    job.CopyTiles = {{0, 0, 21000, 29700}};
    addPicture(8, 8, 2);
    // The first text covers three edge cases at once: a placeholder that must not be filled in on
    // saving, an empty line in the middle, and a letter outside ASCII.
    job.Objects = {makeObject(okText, {100, 100, 5000, 2000}, {"Erste <DATE>", "", "dritte \u00e4"}),
                   makeObject(okCover, {0, 0, 3000, 3000}),
                   makeObject(okText, {10, 20, 30, 40}, {"x"})};
    const QString file = path("objects.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    const QJsonObject z = pyrecords::Inspect(file);
    const QStringList names = memberNames(z);
    EXPECT_TRUE(names.contains("0.EXT"));
    EXPECT_TRUE(names.contains("2.EXT"));
    EXPECT_FALSE(names.contains("1.EXT"));
    const QJsonObject rec = z["records"].toObject();
    // Every line ends with CR LF, the last one too, so the empty second line appears as two line
    // ends in a row. The letter is expected as UTF-8.
    EXPECT_EQ(rec["0.EXT"].toString(), QString::fromUtf8("Erste <DATE>\r\n\r\ndritte \u00e4\r\n"));
    const QJsonArray objects = rec["EXTRECT.DAT"]["Objects"].toArray();
    ASSERT_EQ(objects.size(), 3);
    // The kinds are checked as plain numbers, 3 for text and 1 for cover, because the numbers are
    // what stands in the file. Renumbering the constants would make existing job files unreadable.
    EXPECT_EQ(objects[0]["Kind"].toInt(), 3);
    EXPECT_EQ(objects[0]["Rect"].toArray(), (QJsonArray{100, 100, 5000, 2000}));
    EXPECT_EQ(objects[0]["FontName"].toString(), QStringLiteral("Arial"));
    EXPECT_EQ(objects[0]["FontStyle"].toInt(), 1);
    EXPECT_EQ(objects[0]["Rotation"].toInt(), 90);
    EXPECT_EQ(objects[0]["Color"].toInt(), -1);
    EXPECT_EQ(objects[1]["Kind"].toInt(), 1);
    EXPECT_EQ(objects[1]["Color"].toInt(), 0x00FFFF);
    EXPECT_EQ(objects[1]["Border"].toInt(), 5);

    TLoadedJob loaded;
    const JobResult r = LoadJobFile(file, 0, loaded);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(loaded.Objects.size(), 3u);
    EXPECT_EQ(loaded.Objects[0].Lines, job.Objects[0].Lines);  // placeholders as they stand
    EXPECT_TRUE(loaded.Objects[1].Lines.isEmpty());
    EXPECT_EQ(loaded.Objects[2].Lines, QStringList{"x"});
    // The objects are compared by the records made from them, so exactly what the file stores is
    // compared. The lines are not part of the record and are checked separately above.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(OverlayRecordFrom(loaded.Objects[i]), OverlayRecordFrom(job.Objects[i])) << i;
    EXPECT_TRUE(scratchIsEmpty());
}

// Checks that several originals and several pictures keep their order and their own data. The
// pictures have different widths and heights so that a mix-up would be seen.
TEST_F(JobFile, BookCopyWithTwoPages)
{
    // Frame 0 is 10000 wide and 14000 high. Frame 1 is given a senseless right and bottom on
    // purpose: after loading they must be 10600 + 10000 = 20600 and 250 + 14000 = 14250.
    job.OriginalTiles = {{100, 200, 10100, 14200}, {10600, 250, 99999, 99999}};
    job.CopyTiles = {{0, 0, 21000, 29700}};
    addPicture(10, 10, 0);
    addPicture(20, 10, 1);
    addPicture(10, 20, 2);
    const QString file = path("book.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    const QJsonObject z = pyrecords::Inspect(file);
    std::map<QString, int> sizes;
    for (const QJsonValue& m : z["members"].toArray())
        sizes[m["name"].toString()] = m["size"].toInt();
    // Two tiles of 16 bytes make 32, and three picture records of 58 bytes make 174.
    EXPECT_EQ(sizes["ORIG.DAT"], 32);
    EXPECT_EQ(sizes["DIB.DAT"], 174);
    EXPECT_TRUE(sizes.count("0.BMP") && sizes.count("1.BMP") && sizes.count("2.BMP"));

    TLoadedJob loaded;
    ASSERT_TRUE(LoadJobFile(file, 0, loaded).ok);
    // Every further frame takes frame 0's size at its own Left and Top.
    EXPECT_EQ(loaded.OriginalTiles, (std::vector<TRect>{{100, 200, 10100, 14200}, {10600, 250, 20600, 14250}}));
    ASSERT_EQ(loaded.Pictures.size(), 3u);
    EXPECT_EQ(loaded.Pictures[0]->PixelWidth(), 10);
    EXPECT_EQ(loaded.Pictures[1]->PixelWidth(), 20);
    EXPECT_EQ(loaded.Pictures[2]->PixelHeight(), 20);
}

// Answers the TIFF library's options dialog with OK.
class TiffDialogsAnswered {
public:
    // Installs a hook that sees the dialogs of the library and keeps the one that was there
    // before. The hook refers to this object, so the object must stay in place and outlive every
    // dialog opened while it is installed.
    TiffDialogsAnswered()
    {
        previous_ = melvoran::SetDialogHook([this](QDialog* d) {
            // Other dialogs pass without being counted or answered, so shown counts TIFF option
            // dialogs alone.
            if (!qobject_cast<melvoran::DlgTIF*>(d))
                return;
            ++shown;
            // The click is queued instead of made inside the hook, so it happens once the dialog's
            // events are being handled. With the dialog as context, the call is dropped if the
            // dialog is destroyed first.
            QTimer::singleShot(0, d, [d, this] {
                // The buttons are found by object names that are the Windows command numbers, "1"
                // for OK and "2" for Cancel.
                if (auto* b = d->findChild<QAbstractButton*>(cancel ? QStringLiteral("2") : QStringLiteral("1")))
                    b->click();
            });
        });
    }
    // Puts the earlier hook back, without which the library would go on calling into a destroyed
    // object.
    ~TiffDialogsAnswered() { melvoran::SetDialogHook(previous_); }
    int shown = 0;
    // Read when the dialog is answered, not when the hook is set, so a test may change it after
    // construction.
    bool cancel = false;

private:
    melvoran::DialogHook previous_;
};

// Saves one job in each of the five formats and compares everything that comes back: options,
// tiles, objects, picture settings and pixels. The values are mostly unlike the defaults, so a
// field that is dropped and filled with its default does not go unnoticed.
TEST_F(JobFile, RoundTripInEveryPictureFormat)
{
    job.OriginalTiles = {{0, 0, 10000, 10000}, {11000, 0, 21000, 10000}};
    job.CopyTiles = {{500, 600, 8500, 8600}, {9000, 600, 17000, 8600}, {500, 9000, 8500, 17000}};
    // The last text object has no lines at all; it must come back as a text object with an empty
    // list and not be taken for damage.
    job.Objects = {makeObject(okText, {100, 100, 5000, 2000}, {"A", "B"}), makeObject(okCover, {0, 0, 10, 10}),
                   makeObject(okHighlighter, {5, 5, 3000, 3000}), makeObject(okText, {1, 1, 2, 2}, {})};
    job.Options.Mirror = 1;
    job.Options.ColorDepth = 4;
    job.Options.Quality = 1;
    job.Options.CopyFormat = PaperFormats[3];
    job.Options.Copies = 3;
    job.Options.SharpnessValue = 80;
    // Picture 0 gets unusual settings and picture 1 keeps the fresh ones, so records written twice
    // or in the wrong order fail the comparison further down.
    TDIBSettings s = fresh();
    s.OriginX = 1000;
    s.FrameOnly = 1;
    s.ScanAdjusted = 1;
    s.ScanBrightness = 0.1f;
    s.ScanContrast = 1.2f;
    s.BrightnessFactor = 0.2f;
    s.BrightnessValue = 70;
    addPicture(64, 48, 3, s);
    addPicture(33, 17, 4);

    for (std::uint8_t format : {pfJpeg75, pfJpeg50, pfJpeg25, pfTiff, pfBmp}) {
        // Made anew for each format, so the count starts at 0 every time.
        TiffDialogsAnswered tiff;
        const QString file = path(QStringLiteral("round%1.VXZ").arg(format));
        const JobResult saved = SaveJobFile(file, format, job);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        // The options dialog comes up once for each picture saved as TIFF, hence 2, and not at all
        // for the other formats.
        EXPECT_EQ(tiff.shown, format == pfTiff ? 2 : 0);
        // Relies on the three JPEG formats being numbered below TIFF and BMP. For them the format
        // alone decides the quality written into the shared JpegSaveOptions.
        if (format <= pfJpeg25) {
            EXPECT_EQ(JpegSaveOptions.Quality, format == pfJpeg75 ? 75 : format == pfJpeg50 ? 50 : 25);
            EXPECT_EQ(JpegSaveOptions.Version, ConvertJPGGetVersion());
            EXPECT_EQ(JpegSaveOptions.flag, 0);
        }
        EXPECT_TRUE(memberNames(pyrecords::Inspect(file)).contains(JobPictureName(1, format)));

        TLoadedJob loaded;
        const JobResult r = LoadJobFile(file, 0, loaded);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // The format passed to SaveJobFile replaces the one in the options, so the expected
        // options need the same change before they are compared.
        TCopyOptions want = job.Options;
        want.PictureFormat = format;
        // Comparing the encoded bytes takes in every stored field, and the floating point values
        // must agree to the last bit.
        EXPECT_EQ(loaded.Options.encode(), want.encode());
        EXPECT_EQ(EncodeTiles(loaded.OriginalTiles), EncodeTiles(job.OriginalTiles));
        EXPECT_EQ(EncodeTiles(loaded.CopyTiles), EncodeTiles(job.CopyTiles));
        ASSERT_EQ(loaded.Objects.size(), job.Objects.size());
        for (std::size_t i = 0; i < job.Objects.size(); ++i) {
            EXPECT_EQ(EncodeOverlayRecord(OverlayRecordFrom(loaded.Objects[i])),
                      EncodeOverlayRecord(OverlayRecordFrom(job.Objects[i])));
            EXPECT_EQ(loaded.Objects[i].Lines, job.Objects[i].Lines);
        }
        ASSERT_EQ(loaded.Pictures.size(), 2u);
        for (std::size_t n = 0; n < 2; ++n) {
            const TDIB& p = *loaded.Pictures[n];
            TDIBSettings got;
            p.GetSettings(got);
            EXPECT_EQ(EncodeDibSettings(got), EncodeDibSettings(job.Pictures[n].Settings)) << int(format);
            // Mirror and colour mode are not in the picture's own settings: loading sets them on
            // each picture from the job's options, Mirror 1 and ColorDepth 4.
            EXPECT_EQ(p.Mirror, 1);
            EXPECT_EQ(p.ColorMode, 4);
            const TDibHandle src = job.Pictures[n].Source;
            const BITMAPINFOHEADER h = fixtures::Header(src);
            ASSERT_EQ(p.PixelWidth(), h.biWidth);
            ASSERT_EQ(p.PixelHeight(), h.biHeight);
            // The largest difference found in one colour channel of one pixel. For 0x4B2401
            // against 0x4A2405 the channels differ by 4, 0 and 1, which would make it 4.
            int worst = 0;
            for (int y = 0; y < h.biHeight; ++y) {
                for (int x = 0; x < h.biWidth; ++x) {
                    const std::uint32_t a = fixtures::Rgb(src, x, y), b = fixtures::Rgb(p.SourceDib, x, y);
                    for (int sh : {0, 8, 16})
                        worst = std::max(worst, std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)));
                }
            }
            // BMP and TIFF must give back each pixel exactly.
            if (format == pfBmp || format == pfTiff)
                EXPECT_EQ(worst, 0) << int(format);
            else
                EXPECT_LT(worst, 256) << int(format);  // lossy: the picture is there and decodes
        }
        EXPECT_TRUE(scratchIsEmpty());
    }
}

// Cancelling the options dialog does not fail the save. The picture's member is left out, but its
// record stays in DIB.DAT, so loading still yields two pictures and the cancelled one has no block
// (SourceDib 0). Picture numbers thus stay in step with the records.
TEST_F(JobFile, CancelledTiffDialogLeavesThePictureOut)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(8, 8, 1);
    addPicture(8, 8, 2);
    TiffDialogsAnswered tiff;
    tiff.cancel = true;
    const QString file = path("cancel.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfTiff, job).ok);
    EXPECT_FALSE(memberNames(pyrecords::Inspect(file)).contains("0.TIF"));
    TLoadedJob loaded;
    ASSERT_TRUE(LoadJobFile(file, 0, loaded).ok);
    ASSERT_EQ(loaded.Pictures.size(), 2u);
    EXPECT_EQ(loaded.Pictures[0]->SourceDib, 0u);
}

// The second save has fewer pictures, no text and another format. If entries of the existing
// archive were kept, 1.BMP, 2.BMP or 0.EXT would still be listed.
TEST_F(JobFile, SavingOverAnotherJobLeavesNoOldEntry)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(8, 8, 1);
    addPicture(8, 8, 2);
    addPicture(8, 8, 3);
    job.Objects = {makeObject(okText, {0, 0, 100, 100}, {"t"})};
    const QString file = path("over.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    // The handle is freed before its entry goes, because TearDown frees only the handles still in
    // the list.
    GlobalFree(job.Pictures.back().Source);
    job.Pictures.pop_back();
    GlobalFree(job.Pictures.back().Source);
    job.Pictures.pop_back();
    job.Objects.clear();
    ASSERT_TRUE(SaveJobFile(file, pfJpeg50, job).ok);
    EXPECT_EQ(memberNames(pyrecords::Inspect(file)),
              (QStringList{"VERSION.DAT", "0.JPG", "ORIG.DAT", "EXTRECT.DAT", "KOPIE.DAT", "OPTIONS.DAT", "DIB.DAT"}));
}

// The scratch folder is filled with things that do not belong to the job: a file named like a text
// member, an unknown file, a folder and a link. None may end up in the archive, and afterwards the
// folder must hold just its lock file.
TEST_F(JobFile, StaleScratchFilesNeverReachAJobFile)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(8, 8, 1);
    QDir().mkpath(JobScratchFolder());
    testsupport::WriteFile(JobScratchFolder() + "5.EXT", "stale");
    testsupport::WriteFile(JobScratchFolder() + "OLD.DAT", "stale");
    QDir().mkpath(JobScratchFolder() + "sub");
    // A link in the scratch folder goes, never what it points to.
    QDir().mkpath(path("outside"));
    testsupport::WriteFile(path("outside/keep.txt"), "mine");
    // The link leads to a folder with a file in it, so a clean-up that followed links while
    // deleting would remove keep.txt.
    ASSERT_TRUE(QFile::link(path("outside"), JobScratchFolder() + "link"));
    const QString file = path("clean.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    EXPECT_EQ(testsupport::ReadFile(path("outside/keep.txt")), QByteArray("mine"));
    const QStringList names = memberNames(pyrecords::Inspect(file));
    EXPECT_FALSE(names.contains("5.EXT"));
    EXPECT_FALSE(names.contains("OLD.DAT"));
    EXPECT_TRUE(scratchIsEmpty());
}

// If the scratch folder itself has been swapped for a link, saving must neither write through it
// nor clear the folder behind it. It has to remove the link and make a real folder in its place.
TEST_F(JobFile, ScratchFolderThatIsALinkIsReplacedByAFolder)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(8, 8, 1);
    QDir().mkpath(path("elsewhere"));
    testsupport::WriteFile(path("elsewhere/keep.txt"), "mine");
    // The real folder must go first, since a link cannot be created under a name that exists.
    ASSERT_TRUE(QDir(JobScratchFolder()).removeRecursively());
    // The last character is the slash. A link is created and examined under the bare name; with
    // the slash the path would mean the folder it leads to.
    ASSERT_TRUE(QFile::link(path("elsewhere"), JobScratchFolder().chopped(1)));
    ASSERT_TRUE(SaveJobFile(path("x.VXZ"), pfBmp, job).ok);
    EXPECT_EQ(testsupport::ReadFile(path("elsewhere/keep.txt")), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo(JobScratchFolder().chopped(1)).isSymLink());
    EXPECT_TRUE(scratchIsEmpty());
}

// A save that fails halfway must leave the earlier file as it was, byte for byte, and clear up
// both the scratch folder and the partial file beside the target.
TEST_F(JobFile, FailedSaveKeepsThePreviousFileWhole)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(8, 8, 1);
    const QString file = path("keep.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    const QByteArray before = testsupport::ReadFile(file);

    job.Pictures.push_back({0, {}});  // a picture the writer cannot store
    const JobResult r = SaveJobFile(file, pfBmp, job);
    EXPECT_FALSE(r.ok);
    // The message names the member that could not be written. The bad picture is second in the
    // list, so that is 1.BMP.
    EXPECT_TRUE(r.error.contains("1.BMP")) << r.error.toStdString();
    EXPECT_EQ(testsupport::ReadFile(file), before);
    EXPECT_TRUE(scratchIsEmpty());
    EXPECT_EQ(QDir(folders.userFolder()).entryList({"keep.VXZ.partial*"}).size(), 0);

    // A target folder that does not exist: nothing written, reported.
    job.Pictures.pop_back();
    EXPECT_FALSE(SaveJobFile(path("missing/dir/x.VXZ"), pfBmp, job).ok);
    // pfBmp is stored as 4 and is the highest format used here, so 5 is no picture format and the
    // save must be refused.
    EXPECT_FALSE(SaveJobFile(path("bad.VXZ"), 5, job).ok);
}

// The progress callback can lead back into the program while a save is running. A nested load or
// save must be refused, because both work in the same scratch folder, and the outer save must
// still finish.
TEST_F(JobFile, OneSaveOrLoadAtATime)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(8, 8, 1);
    const QString file = path("busy.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    JobResult nestedLoad, nestedSave;
    bool asked = false;
    const JobResult outer = SaveJobFile(file, pfBmp, job, [&](int, bool&) {
        // The callback may run many times during a save; the nested calls are tried on the first
        // one only.
        if (asked)
            return;
        asked = true;
        TLoadedJob other;
        nestedLoad = LoadJobFile(file, 0, other);
        // Aims at a different file, so the refusal can only come from the running save and not
        // from the target being in use.
        nestedSave = SaveJobFile(path("other.VXZ"), pfBmp, job);
    });
    EXPECT_TRUE(outer.ok);
    // Shows that the callback did run; without it the two refusals below would prove nothing.
    EXPECT_TRUE(asked);
    EXPECT_FALSE(nestedLoad.ok);
    EXPECT_FALSE(nestedSave.ok);
    EXPECT_FALSE(QFile::exists(path("other.VXZ")));
    // Once the outer save has returned, loading works again, so the block does not outlast the
    // save that set it.
    TLoadedJob after;
    EXPECT_TRUE(LoadJobFile(file, 0, after).ok);
}

// A job file made member by member by Python's zipfile and struct.
class PythonJob {
public:
    // Sets up the values of a small, valid job: options, one picture record, one text object and a
    // 12 x 9 bitmap. The keys are the field names under which pyrecords packs the records, so the
    // tests can alter a field by name or a byte in the packed hex.
    PythonJob()
    {
        const QJsonObject fmt{{"Name", ""}, {"Width", 0}, {"Height", 0}, {"AspectGroup", 0}};
        options = {{"Mirror", 0},          {"Rotate", 1},          {"ColorDepth", 2},     {"Quality", 1},
                   {"OriginalFormat", fmt}, {"CopyFormat", fmt},  {"Copies", 2},         {"Collate", 0},
                   {"PrintableArea", 0},   {"Poster", 0},          {"SheetsAcross", 1},   {"SheetsDown", 1},
                   {"OriginalFixed", 0},   {"OriginalLocked", 1},  {"CopyFixed", 0},      {"CopyLocked", 0},
                   {"BrightnessValue", 50}, {"ContrastValue", 50}, {"SaturationValue", 50}, {"GammaValue", 50},
                   {"SharpnessValue", 50}, {"PictureFormat", 4}};
        dib = {{"OriginX", 0},         {"OriginY", 0},           {"FrameOnly", 0},        {"ScanAdjusted", 0},
               {"ScanBrightness", 0},  {"ScanContrast", 0},      {"BrightnessFactor", 0}, {"ContrastFactor", 1},
               {"SaturationFactor", 1}, {"GammaExponent", 1},    {"SharpnessFactor", 0},  {"BrightnessValue", 50},
               {"ContrastValue", 50},  {"SaturationValue", 50},  {"GammaValue", 50},      {"SharpnessValue", 50}};
        text = {{"Rect", QJsonArray{10, 20, 3000, 4000}}, {"Kind", 3}, {"Color", -1}, {"Border", 0},
                {"FontName", "Courier New"}, {"FontSize", 12}, {"FontStyle", 2}, {"FontColor", 255},
                {"Rotation", 180}, {"Alignment", 2}};
        Owned pic(makePicture(12, 9, 7));
        // The bitmap is written by the program itself to a temporary file, read back as hex and
        // removed. Hex is used because the member contents travel to Python inside JSON.
        const QString tmp = QDir::tempPath() + "/tess_pyjob_pic.BMP";
        WriteDIB(tmp, pic);
        bmp = testsupport::ReadFile(tmp).toHex();
        QFile::remove(tmp);
    }

    static QString hex(const std::vector<std::uint8_t>& b)
    {
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex());
    }

    // Members by name; a null value leaves the member out.
    std::map<QString, QJsonValue> members()
    {
        // Returns a new map on every call, so a test can damage its copy without touching
        // another's.
        std::map<QString, QJsonValue> m;
        m["VERSION.DAT"] = QString::fromLatin1(QByteArray("Tessolan 2000\r\n").toHex());
        m["OPTIONS.DAT"] = hex(pyrecords::Pack("options", options));
        // Two tiles of little-endian numbers: 10270000 is 0x2710 = 10000, so the first is 0, 0,
        // 10000, 10000. The second is 5000, 5000, 0, -1; its right and bottom make no sense on
        // purpose, since loading replaces them by 5000 + 10000 = 15000.
        m["ORIG.DAT"] = QStringLiteral("00000000000000001027000010270000") + QStringLiteral("881300008813000000000000ffffffff");
        // One tile: 0x0a, 0x14, 0x1e and 0x28 are 10, 20, 30 and 40.
        m["KOPIE.DAT"] = QStringLiteral("0a000000140000001e00000028000000");
        const auto obj = pyrecords::Pack("overlay", text);
        // A count of 1 as a 32-bit number, followed by the single record. Tests that change the
        // count replace the first two or eight hex digits.
        m["EXTRECT.DAT"] = QStringLiteral("01000000") + hex(obj);
        m["0.EXT"] = QString::fromLatin1(QByteArray("Zeile 1\r\nZeile 2\r\n").toHex());
        // Two records, matching the two picture members below: the length of this member is what
        // tells how many pictures the job has.
        m["DIB.DAT"] = hex(pyrecords::Pack("dib", dib)) + hex(pyrecords::Pack("dib", dib));
        m["0.BMP"] = QString::fromLatin1(bmp);
        m["1.BMP"] = QString::fromLatin1(bmp);
        return m;
    }

    static void build(const QString& file, const std::map<QString, QJsonValue>& m, const QJsonArray& extra = {})
    {
        // Members from the map come first, in order of name. The extra list follows for what a map
        // cannot express: attributes such as a link or compressed filler, given as a third
        // element.
        QJsonArray list;
        for (const auto& [name, value] : m)
            if (!value.isNull())
                list.append(QJsonArray{name, value});
        for (const QJsonValue& e : extra)
            list.append(e);
        pyrecords::Run({"build", file}, QJsonDocument(QJsonObject{{"members", list}}).toJson());
    }

    QJsonObject options, dib, text;
    QByteArray bmp;
};

// The reader must accept a job file that its own writer did not make, with entries in another
// order and two entries it has no use for. The loaded values are checked against the ones
// PythonJob set, such as FontStyle 2 for italic.
TEST_F(JobFile, PythonMadeJobLoads)
{
    PythonJob py;
    const QString file = path("python.VXZ");
    // An entry trying to climb out of the scratch folder is never used.
    PythonJob::build(file, py.members(), QJsonArray{QJsonArray{"../escape.DAT", "41"}, QJsonArray{"/abs.DAT", "41"}});
    TLoadedJob loaded;
    const JobResult r = LoadJobFile(file, 0, loaded);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(loaded.Options.Rotate, 1);
    EXPECT_EQ(loaded.Options.ColorDepth, 2);
    EXPECT_EQ(loaded.Options.Copies, 2);
    EXPECT_EQ(loaded.Options.OriginalLocked, 1);
    EXPECT_EQ(loaded.OriginalTiles, (std::vector<TRect>{{0, 0, 10000, 10000}, {5000, 5000, 15000, 15000}}));
    EXPECT_EQ(loaded.CopyTiles, (std::vector<TRect>{{10, 20, 30, 40}}));
    ASSERT_EQ(loaded.Objects.size(), 1u);
    EXPECT_EQ(loaded.Objects[0].Font.Name, QStringLiteral("Courier New"));
    EXPECT_EQ(loaded.Objects[0].Font.Style, fsItalic);
    EXPECT_EQ(loaded.Objects[0].Rotation, 180);
    EXPECT_EQ(loaded.Objects[0].Lines, (QStringList{"Zeile 1", "Zeile 2"}));
    ASSERT_EQ(loaded.Pictures.size(), 2u);
    EXPECT_EQ(loaded.Pictures[1]->PixelWidth(), 12);
    // The rotation comes from the job's options and is set on the second picture as well as on the
    // first.
    EXPECT_EQ(loaded.Pictures[1]->Rotate, 1);
    EXPECT_FALSE(QFile::exists(folders.userFolder() + "escape.DAT"));
    EXPECT_FALSE(QFile::exists("/abs.DAT"));
    EXPECT_TRUE(scratchIsEmpty());
}

// Each case starts from the valid job and damages one thing. The load must then fail as a whole:
// the result stays empty, the scratch folder is cleared, and the user gets exactly one message.
TEST_F(JobFile, BrokenJobFilesLoadNothingAndShowOneMessage)
{
    PythonJob py;
    const auto base = py.members();
    struct Case {
        const char* what;
        // Gets the member map and the list of extra entries; a case changes either or both.
        std::function<void(std::map<QString, QJsonValue>&, QJsonArray&)> change;
    };
    // The edits work on hex, so chopped(2) cuts one byte and "00" adds one. The tile without size
    // runs from 10 to 10, a width of 0. The counts claim 5 objects where one record follows, then
    // -1, then 2147483647, which times the record size would overflow a 32-bit number.
    const std::vector<Case> cases = {
        {"missing OPTIONS.DAT", [](auto& m, auto&) { m["OPTIONS.DAT"] = QJsonValue(); }},
        {"missing ORIG.DAT", [](auto& m, auto&) { m["ORIG.DAT"] = QJsonValue(); }},
        {"missing KOPIE.DAT", [](auto& m, auto&) { m["KOPIE.DAT"] = QJsonValue(); }},
        {"missing EXTRECT.DAT", [](auto& m, auto&) { m["EXTRECT.DAT"] = QJsonValue(); }},
        {"missing DIB.DAT", [](auto& m, auto&) { m["DIB.DAT"] = QJsonValue(); }},
        {"missing text of a text object", [](auto& m, auto&) { m["0.EXT"] = QJsonValue(); }},
        {"short OPTIONS.DAT", [](auto& m, auto&) { m["OPTIONS.DAT"] = m["OPTIONS.DAT"].toString().chopped(2); }},
        {"long OPTIONS.DAT", [](auto& m, auto&) { m["OPTIONS.DAT"] = m["OPTIONS.DAT"].toString() + "00"; }},
        {"short DIB.DAT", [](auto& m, auto&) { m["DIB.DAT"] = m["DIB.DAT"].toString().chopped(2); }},
        {"empty DIB.DAT", [](auto& m, auto&) { m["DIB.DAT"] = QString(); }},
        {"ORIG.DAT not whole tiles", [](auto& m, auto&) { m["ORIG.DAT"] = m["ORIG.DAT"].toString() + "00"; }},
        {"empty KOPIE.DAT", [](auto& m, auto&) { m["KOPIE.DAT"] = QString(); }},
        {"tile 0 without size", [](auto& m, auto&) { m["KOPIE.DAT"] = QStringLiteral("0a000000140000000a00000028000000"); }},
        {"object count too large", [](auto& m, auto&) { m["EXTRECT.DAT"] = "05" + m["EXTRECT.DAT"].toString().mid(2); }},
        {"object count negative", [](auto& m, auto&) { m["EXTRECT.DAT"] = "ffffffff" + m["EXTRECT.DAT"].toString().mid(8); }},
        {"object count huge", [](auto& m, auto&) { m["EXTRECT.DAT"] = "ffffff7f" + m["EXTRECT.DAT"].toString().mid(8); }},
        {"object of unknown kind", [](auto& m, auto&) {
             QString s = m["EXTRECT.DAT"].toString();
             // Skips 8 hex digits of count and 32 of Rect, that is 20 bytes, to reach the kind
             // byte of the first object, and turns its 3 into 7.
             m["EXTRECT.DAT"] = s.replace(8 + 32, 2, "07");
         }},
        {"OPTIONS.DAT only as ../OPTIONS.DAT", [](auto& m, auto& extra) {
             // The contents are copied to the extra entry before the proper member is set to null;
             // the other way round there would be nothing left to copy. An entry with a path in
             // its name must not stand in for the plain one.
             extra.append(QJsonArray{"../OPTIONS.DAT", m["OPTIONS.DAT"]});
             m["OPTIONS.DAT"] = QJsonValue();
         }},
        {"OPTIONS.DAT as a link", [](auto& m, auto& extra) {
             // The contents of a link entry are the path it points to. The loader must refuse it
             // and not read the options from that path.
             extra.append(QJsonArray{"OPTIONS.DAT", QString::fromLatin1(QByteArray("/etc/passwd").toHex()),
                                     QJsonObject{{"symlink", true}}});
             m["OPTIONS.DAT"] = QJsonValue();
         }},
        {"picture that does not decode", [](auto& m, auto&) { m["1.BMP"] = QStringLiteral("424d0000"); }},
        {"BMP larger than its headers say", [](auto& m, auto&) { m["1.BMP"] = m["1.BMP"].toString() + "00"; }},
        {"BMP whose pixels are cut", [](auto& m, auto&) { m["1.BMP"] = m["1.BMP"].toString().chopped(2); }},
        {"JPEG picture that is no JPEG", [](auto& m, auto&) {
             QString o = m["OPTIONS.DAT"].toString();
             // The last byte of OPTIONS.DAT is the picture format. Set to 0, it makes the loader
             // look for 0.JPG, which here holds the bytes of a bitmap.
             m["OPTIONS.DAT"] = o.replace(o.size() - 2, 2, "00");
             m["0.JPG"] = m["0.BMP"];
             m["0.BMP"] = QJsonValue();
         }},
        {"TIFF picture that is no TIFF", [](auto& m, auto&) {
             QString o = m["OPTIONS.DAT"].toString();
             // The same with format 3: the loader looks for 0.TIF and finds a bitmap in it.
             m["OPTIONS.DAT"] = o.replace(o.size() - 2, 2, "03");
             m["0.TIF"] = m["0.BMP"];
             m["0.BMP"] = QJsonValue();
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so damage does not carry over to the next.
        auto m = base;
        QJsonArray extra;
        c.change(m, extra);
        const QString file = path("broken.VXZ");
        QFile::remove(file);
        PythonJob::build(file, m, extra);
        TLoadedJob loaded;
        const JobResult r = LoadJobFile(file, 0, loaded);
        EXPECT_FALSE(r.ok) << c.what;
        // A failed load leaves the caller's object empty, even when the damage is found late, as
        // with the second picture.
        EXPECT_TRUE(loaded.Pictures.empty() && loaded.Objects.empty() && loaded.CopyTiles.empty()) << c.what;
        EXPECT_TRUE(scratchIsEmpty()) << c.what;
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        ShowJobFileError(file, r, true);
        // The box object lives for one case, so the count is of this case's messages alone.
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(boxes.shown()[0].text.startsWith("The job file \"broken.VXZ\" cannot be loaded")) << c.what;
    }

    // Not a zip at all, and no file.
    testsupport::WriteFile(path("text.VXZ"), "just text");
    TLoadedJob loaded;
    EXPECT_FALSE(LoadJobFile(path("text.VXZ"), 0, loaded).ok);
    EXPECT_FALSE(LoadJobFile(path("none.VXZ"), 0, loaded).ok);
}

// A picture member of a gigabyte of zeros (a job file of 1 MB) is refused by
// its first bytes: it was extracted whole, then read whole before its first
// two bytes were looked at (1 GB of memory and 4 s).
TEST_F(JobFile, PictureMemberIsCheckedBeforeItIsExtracted)
{
    PythonJob py;
    auto m = py.members();
    // The member is taken out of the map because the extra entry below supplies 0.BMP; otherwise
    // the archive would hold two of that name.
    m["0.BMP"] = QJsonValue();
    const QString file = path("zeros.VXZ");
    PythonJob::build(file, m,
                     QJsonArray{QJsonArray{"0.BMP", "", QJsonObject{{"deflate", true}, {"zeros", double(1 << 30)}}}});
    // Confirms that the test file is what it should be: 1 GiB of zeros packed into less than 2
    // MiB.
    EXPECT_LT(QFileInfo(file).size(), 2 << 20);
    TLoadedJob loaded;
    JobResult r;
    const std::int64_t growth = testsupport::PeakGrowth([&] { r = LoadJobFile(file, 0, loaded); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("0.BMP")) << r.error.toStdString();
    EXPECT_GE(growth, 0);
    // Extracting the member into memory would raise the peak by 1 GiB, so 100 MiB separates the
    // two outcomes clearly.
    EXPECT_LT(growth, 100ll << 20);
    EXPECT_TRUE(loaded.Pictures.empty());
    EXPECT_TRUE(scratchIsEmpty());

    // A sound BMP with zeros after it: the member is larger than its headers
    // say, and refused before anything is written.
    QFile::remove(file);
    PythonJob::build(file, m,
                     QJsonArray{QJsonArray{"0.BMP", QString::fromLatin1(py.bmp),
                                           QJsonObject{{"deflate", true}, {"zeros", double(1 << 26)}}}});
    const std::int64_t growth2 = testsupport::PeakGrowth([&] { r = LoadJobFile(file, 0, loaded); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("0.BMP")) << r.error.toStdString();
    EXPECT_LT(growth2, 100ll << 20);
}

// One budget for all a load holds: 150 texts of 1 MiB in a small file may
// take 48 MiB each at the most (a line per byte) and are refused before any
// is read; pictures are held to it by their blocks once read.
TEST_F(JobFile, LoadingHoldsToOneMemoryBudget)
{
    PythonJob py;
    {
        auto m = py.members();
        QJsonArray objects;
        // The count in little-endian hex: 0x96 is 150.
        QString records = QStringLiteral("96000000");  // 150 objects
        const QString text = QString::fromLatin1(QByteArray("Zeile\r\n").toHex());
        const std::vector<std::uint8_t> record = pyrecords::Pack("overlay", py.text);
        for (int n = 0; n < 150; ++n)
            records += PythonJob::hex(record);
        // The same record 150 times. Each object is a text object, so each needs an .EXT member of
        // its own, and these are added through the extra list.
        m["EXTRECT.DAT"] = records;
        m["0.EXT"] = QJsonValue();
        for (int n = 0; n < 150; ++n)
            objects.append(QJsonArray{QStringLiteral("%1.EXT").arg(n), text,
                                      QJsonObject{{"deflate", true}, {"repeat", (1 << 20) / 7}}});
        const QString file = path("texts.VXZ");
        PythonJob::build(file, m, objects);
        EXPECT_LT(QFileInfo(file).size(), 2 << 20);
        TLoadedJob loaded;
        JobResult r;
        const std::int64_t growth = testsupport::PeakGrowth([&] { r = LoadJobFile(file, 0, loaded); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains("memory")) << r.error.toStdString();
        EXPECT_LT(growth, 100ll << 20);
        EXPECT_TRUE(loaded.Objects.empty());
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        ShowJobFileError(file, r, true);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(boxes.shown()[0].text.startsWith("The job file \"texts.VXZ\" cannot be loaded"));
        // Ten of them are a job like any other.
        records = QStringLiteral("0a000000");
        for (int n = 0; n < 10; ++n)
            records += PythonJob::hex(record);
        m["EXTRECT.DAT"] = records;
        // The text members are cut down to match the new count.
        while (objects.size() > 10)
            objects.removeLast();
        PythonJob::build(file, m, objects);
        const JobResult ten = LoadJobFile(file, 0, loaded);
        ASSERT_TRUE(ten.ok) << ten.error.toStdString();
        EXPECT_EQ(loaded.Objects.size(), 10u);
    }

    // Pictures: three JPEG files of a few kB, each a 300 x 300 colour block
    // of 270 kB once read, against a budget of 700 kB.
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    for (std::uint32_t seed : {1u, 2u, 3u})
        addPicture(300, 300, seed);
    const QString file = path("pictures.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfJpeg50, job).ok);
    EXPECT_LT(QFileInfo(file).size(), 100000);
    TLoadedJob loaded;
    // Two pictures take 540000 bytes and fit; the third brings the sum to 810000, over the 700000
    // allowed. The refusal therefore depends on adding the pictures up, as no single one is too
    // large.
    const JobResult refused = LoadJobFile(file, 0, loaded, {}, 700000);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("memory")) << refused.error.toStdString();
    EXPECT_TRUE(loaded.Pictures.empty());
    EXPECT_TRUE(scratchIsEmpty());
    // With 1000000 the same file loads, so the budget was the only obstacle.
    const JobResult read = LoadJobFile(file, 0, loaded, {}, 1000000);
    EXPECT_TRUE(read.ok) << read.error.toStdString();
    EXPECT_EQ(loaded.Pictures.size(), 3u);
}

// A picture member is measured against what the budget has left before it
// is decoded: a small member of a large picture (an RLE bitmap, a JPEG, a
// PackBits TIFF, each of one 6000 x 6000 grey picture of 36 MB) took the
// program up by the whole picture before the job was refused. With room, the
// same file loads.
TEST_F(JobFile, APictureMemberIsMeasuredAgainstTheBudgetBeforeItIsDecoded)
{
    constexpr int kSide = 6000;
    // The size of the large picture once decoded as 8-bit grey: 40 bytes of header, 256 palette
    // entries of 4 bytes and one byte per pixel, together 36001064.
    constexpr std::uint64_t kPicture = 40 + 256 * 4 + std::uint64_t{kSide} * kSide;
    const QString dir = path("big/");
    QDir().mkpath(dir);
    QProcess py;
    // Pillow writes the JPEG and TIFF files, a small and a large one of each. Plain grey areas
    // compress so well that the large ones stay small as files.
    py.start(QStringLiteral("/usr/bin/python3"),
             {"-c",
              "import sys\nfrom PIL import Image\n"
              "big = Image.new('L', (6000, 6000), 128)\n"
              "small = Image.new('L', (16, 16), 200)\n"
              "for im, name in ((big, 'big'), (small, 'small')):\n"
              "    im.save(sys.argv[1] + name + '.jpg', quality=50, dpi=(300, 300))\n"
              "    im.save(sys.argv[1] + name + '.tif', compression='packbits', dpi=(300, 300))\n",
              dir});
    ASSERT_TRUE(py.waitForFinished(120000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QByteArray rleFile = fixtures::GreyRle8Bitmap(kSide);

    PythonJob pyjob;
    const auto base = pyjob.members();
    struct Case {
        const char* what;
        const char* format;  // OPTIONS.DAT's last byte
        const char* ext;
        QByteArray small, big;
    };
    const Case cases[] = {
        {"RLE bitmap", "04", "BMP", QByteArray::fromHex(pyjob.bmp), rleFile},
        {"JPEG", "00", "JPG", testsupport::ReadFile(dir + "small.jpg"), testsupport::ReadFile(dir + "big.jpg")},
        {"TIFF", "03", "TIF", testsupport::ReadFile(dir + "small.tif"), testsupport::ReadFile(dir + "big.tif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // If the large file were not small itself, the test would say nothing about the gap
        // between stored and decoded size.
        ASSERT_LT(c.big.size(), 2 << 20);
        auto m = base;
        QString o = m["OPTIONS.DAT"].toString();
        m["OPTIONS.DAT"] = o.replace(o.size() - 2, 2, QLatin1String(c.format));
        // Both bitmap members go first. The next lines put in the pair for this case, under the
        // same names again when the format is BMP.
        m["0.BMP"] = QJsonValue();
        m["1.BMP"] = QJsonValue();
        // The small picture comes first and is sound, so the refusal falls on the second picture,
        // when part of the budget may already be used.
        m[QStringLiteral("0.") + c.ext] = QString::fromLatin1(c.small.toHex());
        m[QStringLiteral("1.") + c.ext] = QString::fromLatin1(c.big.toHex());
        const QString file = path(QStringLiteral("big.VXZ"));
        QFile::remove(file);
        PythonJob::build(file, m);

        testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK});
        TLoadedJob loaded;
        JobResult r;
        // Half the large picture, about 18 MB, is too little for it. The peak may then grow by
        // less than 12 MiB, a third of the picture, which shows that it was refused without being
        // decoded.
        const std::int64_t growth =
            testsupport::PeakGrowth([&] { r = LoadJobFile(file, 0, loaded, {}, kPicture / 2); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains("memory")) << r.error.toStdString();
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, 12 << 20);
        EXPECT_TRUE(loaded.Pictures.empty());
        EXPECT_TRUE(scratchIsEmpty());

        // Room for the large picture plus 1 MiB for the small one and the rest of the job.
        r = LoadJobFile(file, 0, loaded, {}, kPicture + (1 << 20));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_EQ(loaded.Pictures.size(), 2u);
        EXPECT_EQ(loaded.Pictures[1]->PixelWidth(), kSide);
        // A pixel in the last column, halfway up, shows that decoding reached the far edge. The
        // picture is grey, so one channel is enough.
        const int grey = static_cast<int>(fixtures::Rgb(loaded.Pictures[1]->SourceDib, kSide - 1, kSide / 2) & 0xFF);
        // The RLE fixture is expected to give a grey of about 1 there, and the Pillow pictures
        // 128; the tolerance of 1 leaves room for rounding in the JPEG.
        EXPECT_NEAR(grey, QLatin1String(c.ext) == QLatin1String("BMP") ? 1 : 128, 1);
        loaded = TLoadedJob{};
    }
}

// A BMP member goes between its picture block and the archive: no picture
// file in the scratch folder at any moment of the save, no file at all there
// during the load, and no second copy of the picture (it was extracted, then
// read whole into a buffer, then copied into its block: twice the picture at
// the peak).
TEST_F(JobFile, ABmpMemberGoesStraightBetweenItsBlockAndTheArchive)
{
    job.OriginalTiles = {{0, 0, 21000, 29700}};
    job.CopyTiles = {{0, 0, 21000, 29700}};
    addPicture(16, 16, 1);
    addPicture(3000, 3500, 2);  // 31.5 MB
    job.Objects = {makeObject(okText, {0, 0, 100, 100}, {"Text"})};
    const QString file = path("straight.VXZ");
    QStringList pictureFiles;
    int saveTicks = 0;
    // The progress callback is used as a probe: at each call it notes the bitmap files lying in
    // the scratch folder at that moment.
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job, [&](int, bool&) {
                    ++saveTicks;
                    pictureFiles += QDir(JobScratchFolder()).entryList({"*.BMP", "*.bmp"}, QDir::Files);
                }).ok);
    // Without at least one call the empty list would prove nothing.
    EXPECT_GT(saveTicks, 0);
    EXPECT_TRUE(pictureFiles.isEmpty()) << pictureFiles.join(u',').toStdString();
    EXPECT_EQ(runTool("unzip", {"-tq", file}), 0);
    const std::uint64_t block = GlobalSize(job.Pictures[1].Source);

    int ticks = 0;
    QStringList seen;
    TLoadedJob loaded;
    JobResult r;
    const std::int64_t growth = testsupport::PeakGrowth([&] {
        r = LoadJobFile(file, 0, loaded, [&](int, bool&) {
            ++ticks;
            // The folder's lock file is its owner's, not the load's.
            for (const QString& name :
                 QDir(JobScratchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                if (name != QLatin1String(".owner"))
                    seen += name;
        });
    });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The folder must have been looked at several times during the load, or the check that nothing
    // was seen would be weak.
    EXPECT_GE(ticks, 6);
    EXPECT_TRUE(seen.isEmpty()) << seen.join(u',').toStdString();
    ASSERT_EQ(loaded.Pictures.size(), 2u);
    EXPECT_EQ(fixtures::Bytes(loaded.Pictures[1]->SourceDib), fixtures::Bytes(job.Pictures[1].Source));
    // For a block of 31.5 MB the growth must lie between about 28.4 and 39.4 MB. The lower bound
    // shows that the measurement saw the picture at all; the upper one leaves no room for a second
    // copy, which would need 63 MB.
    EXPECT_GE(growth, static_cast<std::int64_t>(block * 9 / 10));
    EXPECT_LT(growth, static_cast<std::int64_t>(block * 5 / 4));
}

// Every running copy has its own scratch folder below VX2TEMP: two copies
// saving and loading at once lost 71 of 80 rounds in the one shared folder.
TEST_F(JobFile, TwoCopiesSaveAndLoadSideBySide)
{
    const QString tool = testsupport::BinDir() + QStringLiteral("/tess_jobround_tool");
    ASSERT_TRUE(QFileInfo(tool).isExecutable()) << tool.toStdString();
    QProcess a, b;
    // Both are started before either is waited for, so that their 40 rounds overlap.
    a.start(tool, {"40", "a"});
    b.start(tool, {"40", "b"});
    ASSERT_TRUE(a.waitForFinished(300000));
    ASSERT_TRUE(b.waitForFinished(300000));
    for (QProcess* p : {&a, &b}) {
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        EXPECT_EQ(p->readAllStandardOutput().trimmed(), QByteArray("0 of 40 rounds failed"));
    }
    // Each removed its folder when it ended.
    EXPECT_TRUE(QDir(path("VX2TEMP")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A scratch folder goes at the clean-up at start (under the running lock)
// when nobody holds it, never because the pid in its name is not running
// here: a copy in another PID namespace or on another machine sharing the
// home folder is alive all the same. Making this copy's own folder removes
// nothing.
TEST_F(JobFile, OnlyScratchFoldersNobodyHoldsAreRemoved)
{
    const QString parent = path("VX2TEMP/");
    QDir().mkpath(parent);
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForStarted());
    // Taken while the process is still known to QProcess, which reports 0 once it has finished.
    const qint64 gone = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    // Another copy's folder, named by a pid that means nothing here.
    win::WorkFolder elsewhere;
    // This object holds its folder for the rest of the test. Its name carries the pid of an ended
    // process, so a clean-up that went by the pid would wrongly remove it.
    ASSERT_TRUE(elsewhere.create(parent, QStringLiteral("%1-").arg(gone)));
    ASSERT_TRUE(testsupport::WriteFile(elsewhere.path() + "0.BMP", "its picture"));
    // Left behind by a copy that ended abnormally (no lock file: an older
    // program's, or one whose owner is gone).
    const QString stale = parent + QStringLiteral("%1-abcdef").arg(gone);
    QDir().mkpath(stale);
    testsupport::WriteFile(stale + "/0.BMP", "picture");
    // A plain file beside the folders; the clean-up deals with folders only and must leave it.
    testsupport::WriteFile(parent + "loose.DAT", "old");

    const QString mine = JobScratchFolder();
    EXPECT_TRUE(QFileInfo::exists(stale)) << "cleaned only under the running lock";
    // Exactly one folder goes: the stale one. The other two are held, one by elsewhere and one by
    // this process.
    EXPECT_EQ(RemoveAbandonedScratchFolders(), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_EQ(testsupport::ReadFile(elsewhere.path() + "0.BMP"), "its picture");
    EXPECT_TRUE(QFileInfo::exists(parent + "loose.DAT"));
    EXPECT_TRUE(QFileInfo::exists(mine)) << "this copy's own";
    // The name starts with this process's pid, and the path ends with a slash, which callers rely
    // on when they append file names.
    EXPECT_TRUE(mine.startsWith(parent + QString::number(::getpid()) + "-")) << mine.toStdString();
    EXPECT_TRUE(mine.endsWith("/"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(mine).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may enter the folder, since it holds the user's texts during a save.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Asking again gives the same folder and does not make a new one.
    EXPECT_EQ(JobScratchFolder(), mine);
}

// Cuts the file after 0, 7, 14 and so on bytes, never at its full length. Each cut must either be
// refused or, where the loss does no harm, give the job with its one picture; a load that reports
// success with the picture missing is the failure looked for.
TEST_F(JobFile, EveryCutOfAJobFileFailsOrLoadsWhole)
{
    job.OriginalTiles = {{0, 0, 1000, 1000}};
    job.CopyTiles = {{0, 0, 1000, 1000}};
    addPicture(4, 4, 1);
    job.Objects = {makeObject(okText, {0, 0, 100, 100}, {"t"})};
    const QString file = path("cut.VXZ");
    ASSERT_TRUE(SaveJobFile(file, pfBmp, job).ok);
    const QByteArray whole = testsupport::ReadFile(file);
    int failures = 0;
    for (qsizetype len = 0; len < whole.size(); len += 7) {
        testsupport::WriteFile(file, whole.left(len));
        TLoadedJob loaded;
        const JobResult r = LoadJobFile(file, 0, loaded);
        if (!r.ok)
            ++failures;
        else
            EXPECT_EQ(loaded.Pictures.size(), 1u);
    }
    // At least the shortest cuts must have been refused, or the loop would not have tested refusal
    // at all.
    EXPECT_GT(failures, 0);
}

}  // namespace
