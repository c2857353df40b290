// The copy job's options record, job file and profiles on a real copy job:
// options applied and read back, a job saved and loaded again, and broken job
// files that leave the running job as it was after one message.
#include "engine/jobcommands.h"
#include "engine/jobmemory.h"
#include "engine/pagepicture.h"
#include "engine/profilestore.h"
#include "platform/win/bytes.h"
#include "platform/win/dib.h"
#include "tests/engine/jobfixture.h"
#include "tests/engine/rlefixture.h"
#include "tests/support/peakmemory.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <algorithm>

namespace {

using jobtest::JobTest;

// The job's memory budget set for one test.
struct JobBudget {
    explicit JobBudget(std::uint64_t bytes) { jobmemory_testing::SetBudget(bytes); }
    ~JobBudget() { jobmemory_testing::SetBudget(std::nullopt); }
    JobBudget(const JobBudget&) = delete;
    JobBudget& operator=(const JobBudget&) = delete;
};

// The job as bytes: options, tiles, objects and every picture's settings and size.
QByteArray snapshot(const TScanBitmapList& job)
{
    QByteArray out;
    auto add = [&out](const auto& bytes) {
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };
    TCopyOptions o;
    GetOptions(job, o);
    add(o.encode());
    add(EncodeTiles(job.OriginalList->Tiles));
    add(EncodeTiles(job.CopyList->Tiles));
    for (const TOverlayObject& obj : job.CopyList->Objects) {
        add(EncodeOverlayRecord(OverlayRecordFrom(obj)));
        out.append(obj.Lines.join(u'|').toUtf8());
    }
    for (const auto& p : job.Pictures) {
        TDIBSettings s;
        p->GetSettings(s);
        add(EncodeDibSettings(s));
        out.append(QByteArray::number(p->PixelWidth()) + "x" + QByteArray::number(p->PixelHeight()));
    }
    return out;
}

TEST_F(JobTest, OptionsAppliedAndReadBackKeepEveryByte)
{
    TCopyOptions r;
    r.Mirror = 1;
    r.Rotate = 0;
    r.ColorDepth = 2;
    r.Quality = 3;
    r.OriginalFormat = PaperFormats[2];
    r.CopyFormat = PaperFormats[2];
    r.Copies = 5;
    r.Collate = 1;
    r.PrintableArea = 1;
    r.Poster = 1;
    r.SheetsAcross = 2;
    r.SheetsDown = 3;
    r.OriginalFixed = 1;
    r.OriginalLocked = 1;
    r.CopyFixed = 1;
    r.CopyLocked = 0;
    r.BrightnessValue = 10;
    r.ContrastValue = 20;
    r.SaturationValue = 30;
    r.GammaValue = 40;
    r.SharpnessValue = 90;
    r.Reserved = {1, 2, 3, 4};
    r.PictureFormat = 2;
    SetOptions(*job, r);
    TCopyOptions back;
    back.Reserved = {9, 9, 9, 9};
    back.PictureFormat = 4;
    GetOptions(*job, back);
    const auto a = r.encode(), b = back.encode();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((i >= 4 && i <= 7) || i == 273)
            continue;
        EXPECT_EQ(a[i], b[i]) << "offset " << i;
    }
    EXPECT_EQ(back.Reserved, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
    EXPECT_EQ(back.PictureFormat, 4);
}

TEST_F(JobTest, RotatedRecordWithA5CopyGivesTurnedTiles)
{
    std::size_t a5 = 0;
    for (std::size_t i = 0; i < PaperFormats.size(); ++i)
        if (PaperFormats[i].Width == 14800 && PaperFormats[i].Height == 21000)
            a5 = i;
    ASSERT_NE(a5, 0u);
    TCopyOptions r;
    r.Rotate = 1;
    r.ColorDepth = 4;
    r.OriginalFormat = PaperFormats[0];
    r.CopyFormat = PaperFormats[a5];
    SetOptions(*job, r);
    EXPECT_EQ(job->CopyList->TileWidth(), 21000);
    EXPECT_EQ(job->CopyList->TileHeight(), 14800);
}

// A picture file that declares more than the job has room for is refused
// before it is decoded, whatever its own size: a small file of a large
// picture (an RLE bitmap, a JPEG, a PackBits TIFF, each of one 6000 x 6000
// grey picture of 36 MB) took the program up by the whole picture first.
// With room, the same file is added.
TEST_F(JobTest, AnOpenedPictureIsMeasuredAgainstTheBudgetBeforeItIsDecoded)
{
    constexpr int kSide = 6000;
    constexpr std::uint64_t kPicture = 40 + 256 * 4 + std::uint64_t{kSide} * kSide;
    const QString dir = folders.programFolder();
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {"-c",
              "import sys\nfrom PIL import Image\n"
              "big = Image.new('L', (6000, 6000), 128)\n"
              "big.save(sys.argv[1] + 'big.jpg', quality=50, dpi=(300, 300))\n"
              "big.save(sys.argv[1] + 'big.tif', compression='packbits', dpi=(300, 300))\n",
              dir});
    ASSERT_TRUE(py.waitForFinished(120000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    ASSERT_TRUE(testsupport::WriteFile(dir + "big.bmp", fixtures::GreyRle8Bitmap(kSide)));

    for (const char* name : {"big.bmp", "big.jpg", "big.tif"}) {
        SCOPED_TRACE(name);
        const QString file = dir + name;
        ASSERT_LT(QFileInfo(file).size(), 2 << 20);
        const std::size_t pages = job->Pictures.size();
        {
            JobBudget budget(JobMemoryHeld(*job) + kPicture / 2);
            // The TIFF library tells of a picture it could not read itself.
            testsupport::ScopedMessageBoxes boxes({win::IDOK});
            bool added = true;
            const std::int64_t growth =
                testsupport::PeakGrowth([&] { added = job->AddPictureFromFile(nullptr, nullptr, file); });
            EXPECT_FALSE(added);
            EXPECT_TRUE(job->MemoryRefused);
            EXPECT_GE(growth, 0);
            EXPECT_LT(growth, 12 << 20);
            EXPECT_EQ(job->Pictures.size(), pages);
        }
        {
            JobBudget budget(JobMemoryHeld(*job) + kPicture + (1 << 20));
            ASSERT_TRUE(job->AddPictureFromFile(nullptr, nullptr, file));
            EXPECT_FALSE(job->MemoryRefused);
            EXPECT_EQ(job->Pictures.back()->PixelWidth(), kSide);
        }
        job->DeletePicture(static_cast<std::int32_t>(job->Pictures.size()) - 1);
    }
}

// Pages are added while the budget has room, to its last byte; then a file
// and a pasted picture are refused for it, before they are decoded, and the
// job keeps nothing of them.
TEST_F(JobTest, PagesAreAddedUpToTheBudgetAndNoFurther)
{
    const QString pages[] = {page("p1.bmp", Qt::red, Qt::red, Qt::red, Qt::red),
                             page("p2.bmp", Qt::green, Qt::green, Qt::green, Qt::green),
                             page("p3.bmp", Qt::blue, Qt::blue, Qt::blue, Qt::blue)};
    for (const QString& p : pages)
        ASSERT_TRUE(job->AddPictureFromFile(nullptr, nullptr, p));
    const std::uint64_t full = JobMemoryHeld(*job);
    job->DeletePicture(3);
    JobBudget budget(full);
    ASSERT_TRUE(job->AddPictureFromFile(nullptr, nullptr, pages[2])) << "room to the last byte";
    EXPECT_FALSE(job->MemoryRefused);
    EXPECT_EQ(JobMemoryRoom(*job), 0u);

    const std::size_t live = win::LiveBlockCount();
    EXPECT_FALSE(job->AddPictureFromFile(nullptr, nullptr, pages[0]));
    EXPECT_TRUE(job->MemoryRefused);
    // A file that is no picture is no memory refusal.
    const QString junk = folders.programFolder() + "junk.bmp";
    testsupport::WriteFile(junk, "BM no picture");
    EXPECT_FALSE(job->AddPictureFromFile(nullptr, nullptr, junk));
    EXPECT_FALSE(job->MemoryRefused);
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::black);
    QGuiApplication::clipboard()->setImage(small);
    EXPECT_FALSE(job->PasteFromClipboard(nullptr, nullptr));
    EXPECT_TRUE(job->MemoryRefused);
    EXPECT_EQ(job->Pictures.size(), 4u);
    EXPECT_EQ(win::LiveBlockCount(), live);

    // Room again once a page goes.
    job->DeletePicture(1);
    EXPECT_TRUE(job->PasteFromClipboard(nullptr, nullptr));
    EXPECT_FALSE(job->MemoryRefused);
}

class JobFileOnJob : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        ASSERT_TRUE(jobtest::WritePicture(folders.userFolder() + "p1.bmp", 40, 30, 11811, Qt::red, Qt::green,
                                          Qt::blue, Qt::white, "BMP"));
        ASSERT_TRUE(jobtest::WritePicture(folders.userFolder() + "p2.bmp", 30, 40, 11811, Qt::black, Qt::white,
                                          Qt::white, Qt::black, "BMP"));
        ASSERT_TRUE(job->AddPictureFromFile(nullptr, nullptr, folders.userFolder() + "p1.bmp"));
        ASSERT_TRUE(job->AddPictureFromFile(nullptr, nullptr, folders.userFolder() + "p2.bmp"));
        ASSERT_TRUE(job->Pictures[0]->LoadFromFile(folders.userFolder() + "p2.bmp"));
        job->OriginalList->Tiles = {{0, 0, 10000, 14000}, {10500, 500, 20500, 14500}};
        job->CopyList->AddObject({100, 100, 5000, 3000}, okText);
        job->CopyList->SetObjectLines({QStringLiteral("Hallo"), QStringLiteral("<DATE>")});
        job->CopyList->AddObject({0, 0, 2000, 2000}, okCover);
        job->Copies = 2;
        job->Pictures[1]->SetBrightness(80);
        // A new picture's scanner contrast (0) lies below what a stored one
        // may hold; give every picture one a file can carry back.
        for (auto& p : job->Pictures) {
            TDIBSettings s;
            p->GetSettings(s);
            s.ScanContrast = 1;
            p->SetSettings(s);
        }
    }
};

TEST_F(JobFileOnJob, SavedJobLoadsAsItWas)
{
    const QString file = folders.userFolder() + "job.VXZ";
    ASSERT_TRUE(SaveJob(*job, file, pfBmp));
    const QByteArray before = snapshot(*job);

    job->NewCopy();
    ASSERT_NE(snapshot(*job), before);
    ASSERT_TRUE(LoadJob(*job, file));
    EXPECT_EQ(snapshot(*job), before);
    EXPECT_EQ(job->Current, 0);
    // The stored preview, not the default picture.
    EXPECT_EQ(job->Pictures.size(), 3u);
    EXPECT_EQ(job->Pictures[0]->PixelWidth(), 30);
    EXPECT_EQ(job->OriginalList->Tiles[1], (TRect{10500, 500, 20500, 14500}));
    EXPECT_EQ(job->CopyList->Objects[0].Lines, (QStringList{"Hallo", "<DATE>"}));
}

TEST_F(JobFileOnJob, BrokenFileLeavesTheJobAsItWasAfterOneMessage)
{
    const QString good = folders.userFolder() + "good.VXZ";
    ASSERT_TRUE(SaveJob(*job, good, pfBmp));
    const QByteArray before = snapshot(*job);
    const QByteArray whole = testsupport::ReadFile(good);

    const QString bad = folders.userFolder() + "bad.VXZ";
    // A sound archive whose last picture does not decode: everything before
    // it was read, and still nothing of it reaches the job.
    const QString lastBroken = folders.userFolder() + "last.VXZ";
    QProcess py;
    py.start("/usr/bin/python3", {"-c",
                         "import sys, zipfile\n"
                         "src = zipfile.ZipFile(sys.argv[1])\n"
                         "with zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
                         "    for i in src.infolist():\n"
                         "        out.writestr(i.filename, b'BMjunk' if i.filename == '2.BMP' else src.read(i))\n",
                         good, lastBroken});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0);
    {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        EXPECT_FALSE(LoadJob(*job, lastBroken));
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(boxes.shown()[0].text.contains("2.BMP"));
        EXPECT_EQ(snapshot(*job), before);
    }
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"not a zip", QByteArray("PK but not really")},
        {"cut in half", whole.left(whole.size() / 2)},
        {"empty", QByteArray()},
    };
    for (const auto& [what, bytes] : files) {
        testsupport::WriteFile(bad, bytes);
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        EXPECT_FALSE(LoadJob(*job, bad)) << what;
        EXPECT_EQ(boxes.shown().size(), 1u) << what;
        EXPECT_EQ(snapshot(*job), before) << what;
    }
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    EXPECT_FALSE(LoadJob(*job, folders.userFolder() + "missing.VXZ"));
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(snapshot(*job), before);
}

// The job in memory is reckoned as loading its file reckons it: the saved
// job loads under a budget of exactly what it holds and not under one byte
// less. The refusal gives its reason in the program's language (it was
// English inside the German message), and a job over its budget is not
// saved: that file could not be loaded again.
TEST_F(JobFileOnJob, AJobIsReckonedAsItsFileAndRefusedInTheProgramsLanguage)
{
    const QString file = folders.userFolder() + "job.VXZ";
    ASSERT_TRUE(SaveJob(*job, file, pfBmp));
    const std::uint64_t held = JobMemoryHeld(*job);
    const QByteArray before = snapshot(*job);
    {
        JobBudget exact(held);
        job->NewCopy();
        ASSERT_TRUE(LoadJob(*job, file));
        EXPECT_EQ(snapshot(*job), before);
    }
    const QString mb = QString::number((held - 1) / 1000000);
    struct Case {
        std::uint8_t language;
        QString loading, saving;
    };
    const Case cases[] = {
        {1, QStringLiteral("The job file \"job.VXZ\" cannot be loaded (the job needs more than %1 MB of memory).").arg(mb),
         QStringLiteral("The job file \"other.VXZ\" cannot be saved (the job needs more than %1 MB of memory).").arg(mb)},
        {0, QStringLiteral("Die Auftragsdatei \"job.VXZ\" kann nicht geladen werden (der Auftrag braucht mehr als %1 MB "
                           "Speicher).").arg(mb),
         QStringLiteral("Die Auftragsdatei \"other.VXZ\" kann nicht gespeichert werden (der Auftrag braucht mehr als %1 "
                        "MB Speicher).").arg(mb)},
    };
    JobBudget less(held - 1);
    for (const Case& c : cases) {
        LanguageFlag = c.language;
        testsupport::ScopedMessageBoxes boxes({win::IDOK, win::IDOK});
        EXPECT_FALSE(LoadJob(*job, file));
        EXPECT_EQ(snapshot(*job), before);
        const QString other = folders.userFolder() + "other.VXZ";
        EXPECT_FALSE(SaveJob(*job, other, pfBmp));
        EXPECT_FALSE(QFile::exists(other));
        ASSERT_EQ(boxes.shown().size(), 2u);
        EXPECT_EQ(boxes.shown()[0].text, c.loading);
        EXPECT_EQ(boxes.shown()[1].text, c.saving);
    }
}

TEST_F(JobFileOnJob, ProfileWithTheJobsTiles)
{
    TCopyOptions o;
    GetOptions(*job, o);
    ASSERT_TRUE(SaveProfile(o, QStringLiteral("Buch"), *job));
    const std::vector<TRect> originals = job->OriginalList->Tiles;
    job->OriginalList->Tiles = {{0, 0, 5000, 5000}};
    TCopyOptions back;
    LoadProfile(QStringLiteral("Buch"), back, *job);
    EXPECT_EQ(job->OriginalList->Tiles, originals);
    EXPECT_EQ(back.Copies, 2);
}

}  // namespace
