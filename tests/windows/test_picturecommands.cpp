// The main window's picture, scanner and settings commands: loading and
// saving pictures through the file dialogs (read back by ImageMagick and
// libtiff's tools), their failures, deleting pages, choosing the scanner
// source, and the settings command with its restart.
#include "tests/windows/copytesting.h"
#include "tests/windows/windowtesting.h"

#include "engine/pagepicture.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/corvanel/corvanel.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/updown.h"
#include "windows/scannersetupf.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QTest>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace {

using copytesting::AnswerFileDialog;
using copytesting::RunTool;
using windowtesting::MainWindowTest;

// The four colours of the test picture's quadrants (top left, top right,
// bottom left, bottom right) and the picture's size.
const QColor kQuadrants[] = {QColor(200, 30, 40), QColor(20, 180, 60), QColor(30, 50, 210), QColor(240, 230, 20)};
constexpr int kWidth = 64;
constexpr int kHeight = 48;

QPoint QuadrantCentre(int q)
{
    return QPoint((q % 2) * kWidth / 2 + kWidth / 4, (q / 2) * kHeight / 2 + kHeight / 4);
}

// Writes the test picture with ImageMagick at 100 dpi; extra options choose
// the file's kind ("-compress LZW" and so on).
bool MakePicture(const QString& path, const QStringList& options = {})
{
    QStringList args;
    for (int row = 0; row < 2; ++row) {
        args << QStringLiteral("(");
        for (int col = 0; col < 2; ++col)
            args << QStringLiteral("-size") << QStringLiteral("%1x%2").arg(kWidth / 2).arg(kHeight / 2)
                 << QStringLiteral("xc:") + kQuadrants[row * 2 + col].name();
        args << QStringLiteral("+append") << QStringLiteral(")");
    }
    args << QStringLiteral("-append") << QStringLiteral("-type") << QStringLiteral("TrueColor") << QStringLiteral("-depth")
         << QStringLiteral("8")
         << QStringLiteral("-units") << QStringLiteral("PixelsPerInch") << QStringLiteral("-density")
         << QStringLiteral("100") << options << path;
    return RunTool(QStringLiteral("convert"), args) == 0;
}

// The file's pixels as ImageMagick reads them.
QImage ReadWithImageMagick(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("convert"), {path + QStringLiteral("[0]"), QStringLiteral("-depth"), QStringLiteral("8"),
                                        QStringLiteral("rgb:-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    const QByteArray rgb = p.readAllStandardOutput();
    QProcess size;
    size.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), path + QStringLiteral("[0]")});
    size.waitForFinished(30000);
    const QStringList wh = QString::fromUtf8(size.readAllStandardOutput()).split(u' ');
    if (wh.size() != 2)
        return {};
    const int w = wh[0].toInt(), h = wh[1].toInt();
    if (rgb.size() != w * h * 3)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char* px = rgb.constData() + (y * w + x) * 3;
            image.setPixel(x, y, qRgb(static_cast<uchar>(px[0]), static_cast<uchar>(px[1]), static_cast<uchar>(px[2])));
        }
    return image;
}

void ExpectQuadrants(const QImage& image, int tolerance, const std::string& what)
{
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight)) << what;
    for (int q = 0; q < 4; ++q) {
        const QColor c = image.pixelColor(QuadrantCentre(q));
        const QColor e = kQuadrants[q];
        EXPECT_LE(std::max({std::abs(c.red() - e.red()), std::abs(c.green() - e.green()), std::abs(c.blue() - e.blue())}),
                  tolerance)
            << what << ", quadrant " << q << ": " << c.name().toStdString() << " for " << e.name().toStdString();
    }
}

QImage SourceOf(const TDIB& picture)
{
    return DIBtoDDB(picture.SourceDib, picture.SourcePalette).convertToFormat(QImage::Format_RGB32);
}

// A disk that takes no more than `bytes` per file for the object's life (the
// process's file size limit; writing beyond it fails instead of raising a signal).
class DiskFull {
public:
    explicit DiskFull(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DiskFull()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

class PictureCommands : public MainWindowTest {
protected:
    // Loads a file through the open-picture dialog.
    void load(TTessolanF& w, const QString& path)
    {
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            EXPECT_EQ(d.objectName(), QStringLiteral("OpenPicture"));
            AnswerFileDialog(d, path);
        });
        w.BildLadenB->click();
        pump(20);
    }
    // Saves the current picture through the save dialog with filter entry
    // `filter`; tiffCompression answers the TIFF library's options dialog
    // with that radio ("103" none, "105" PackBits, "106" LZW; "" cancels).
    // A path below dir is typed as it stands, folders and all.
    QStringList save(TTessolanF& w, const QString& path, int filter, const QString& tiffCompression = QString())
    {
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            if (d.objectName() == QStringLiteral("SaveDialog")) {
                const QString typed = QDir(dir.path()).relativeFilePath(path);
                if (!typed.contains(u'/')) {
                    AnswerFileDialog(d, path, filter);
                    return;
                }
                auto& files = static_cast<QFileDialog&>(d);
                files.selectNameFilter(files.nameFilters()[filter - 1]);
                files.setDirectory(dir.path());
                files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
                static_cast<QDialog&>(d).accept();
                return;
            }
            ASSERT_EQ(d.objectName(), QStringLiteral("IDD_TIFOPTIONS"));
            if (tiffCompression.isEmpty()) {
                d.findChild<QAbstractButton*>(QStringLiteral("2"))->click();
                return;
            }
            auto* radio = d.findChild<QRadioButton*>(tiffCompression);
            ASSERT_TRUE(radio);
            radio->click();
            d.findChild<QAbstractButton*>(QStringLiteral("1"))->click();
        });
        w.BildspeichernM->trigger();
        pump(20);
        return answer.shown();
    }

    QTemporaryDir dir;
};

struct FormatCase {
    const char* name;
    const char* file;
    QStringList makeOptions;
    int filter;               // of the save dialog
    const char* compression;  // TIFF options dialog radio
    const char* tiffinfo;     // what tiffinfo says of the compression
    int tolerance;
};

class PictureFiles : public PictureCommands, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PictureFiles, LoadAndSaveThroughTheDialogsWithoutTheAdjustments)
{
    const FormatCase& c = GetParam();
    const QString source = dir.filePath(QStringLiteral("in_") + QLatin1String(c.file));
    ASSERT_TRUE(MakePicture(source, c.makeOptions));
    TTessolanF& w = open();
    load(w, source);
    TScanBitmapList& job = *ScanBitmapList;
    ASSERT_EQ(job.Pictures.size(), 2u) << "the file became a page";
    EXPECT_EQ(job.Current, 1);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("1"));
    EXPECT_TRUE(w.BilderS->isEnabled());
    ExpectQuadrants(SourceOf(*job.Pictures[1]), c.tolerance, std::string(c.name) + " loaded");

    // The shown page gets adjustments; the saved file has none of them.
    w.HelligkeitS->setValue(95);
    w.FarbenS->setValue(5);
    pump(450);
    ASSERT_EQ(job.Pictures[1]->GetBrightness(), 95);
    const QString saved = dir.filePath(QStringLiteral("out_") + QLatin1String(c.file));
    save(w, saved, c.filter, QLatin1String(c.compression));
    ASSERT_TRUE(QFile::exists(saved)) << c.name;
    // Another program reads the saved file as it is.
    ExpectQuadrants(ReadWithImageMagick(saved), c.tolerance, std::string(c.name) + " saved");
    if (*c.tiffinfo) {
        QString info;
        EXPECT_EQ(RunTool(QStringLiteral("tiffinfo"), {saved}, &info), 0) << info.toStdString();
        EXPECT_TRUE(info.contains(QLatin1String(c.tiffinfo))) << info.toStdString();
    }
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_EQ(job.Pictures.size(), 2u) << "saving changes nothing in the job";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureFiles,
    ::testing::Values(FormatCase{"BMP", "pic.bmp", {}, 1, "", "", 0},
                      FormatCase{"JPEG", "pic.jpg", {QStringLiteral("-quality"), QStringLiteral("95")}, 2, "", "", 12},
                      FormatCase{"TIFFNone", "none.tif", {QStringLiteral("-compress"), QStringLiteral("None")}, 4, "103",
                                 "Compression Scheme: None", 0},
                      FormatCase{"TIFFLzw", "lzw.tif", {QStringLiteral("-compress"), QStringLiteral("LZW"), QStringLiteral("-define"),
                                  QStringLiteral("tiff:predictor=1")}, 5, "106",
                                 "Compression Scheme: LZW", 0},
                      FormatCase{"TIFFPackBits", "packbits.tif", {QStringLiteral("-compress"), QStringLiteral("RLE")}, 4,
                                 "105", "Compression Scheme: PackBits", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What a file holds, by its first bytes.
QString KindOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("none");
    const QByteArray head = f.read(4);
    if (head.startsWith("BM"))
        return QStringLiteral("bmp");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4))
        return QStringLiteral("tiff");
    return QStringLiteral("other");
}

// The name takes the chosen type's extension (added to a bare name, kept when
// it fits the type, in place of another type's), and the file holds that type.
TEST_F(PictureCommands, TheNameFollowsTheChosenTypeAndTheFileHoldsIt)
{
    const QString source = dir.filePath(QStringLiteral("in.bmp"));
    ASSERT_TRUE(MakePicture(source));
    TTessolanF& w = open();
    load(w, source);
    struct Case {
        int filter;
        const char* typed;
        const char* written;
        const char* kind;
    } cases[] = {
        {1, "a", "a.bmp", "bmp"},         {1, "b.BMP", "b.BMP", "bmp"},     {1, "c.jpg", "c.bmp", "bmp"},
        {2, "d", "d.jpg", "jpeg"},        {2, "e.jpeg", "e.jpeg", "jpeg"},  {2, "f.tif", "f.jpg", "jpeg"},
        {3, "g", "g.jpeg", "jpeg"},       {3, "h.JPG", "h.JPG", "jpeg"},    {3, "i.bmp", "i.jpeg", "jpeg"},
        {4, "j", "j.tif", "tiff"},        {4, "k.tiff", "k.tiff", "tiff"},  {4, "l.jpg", "l.tif", "tiff"},
        {5, "m", "m.tiff", "tiff"},       {5, "n.TIF", "n.TIF", "tiff"},    {5, "o.bmp", "o.tiff", "tiff"},
        {2, "clean-jpg", "clean-jpg.jpg", "jpeg"}, {1, "page.v2", "page.v2.bmp", "bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        save(w, dir.filePath(QLatin1String(c.typed)), c.filter, QStringLiteral("103"));
        const QString written = dir.filePath(QLatin1String(c.written));
        EXPECT_EQ(KindOf(written), QLatin1String(c.kind)) << c.written;
        QStringList added = QDir(dir.path()).entryList(QDir::Files);
        for (const QString& f : before)
            added.removeOne(f);
        EXPECT_EQ(added, QStringList{QLatin1String(c.written)}) << "one file, under that name";
        EXPECT_EQ(w.SaveDialog->FileName, written);
    }
    EXPECT_TRUE(boxes->shown().empty());
}

// The dialog offers the last name again; choosing another type in its list,
// as a user does, changes the name's extension to the type's, never to a
// pattern.
TEST_F(PictureCommands, ChoosingATypeInTheDialogChangesTheNamesExtension)
{
    const QString source = dir.filePath(QStringLiteral("in.bmp"));
    ASSERT_TRUE(MakePicture(source));
    TTessolanF& w = open();
    load(w, source);
    save(w, dir.filePath(QStringLiteral("clean.bmp")), 1);
    ASSERT_EQ(KindOf(dir.filePath(QStringLiteral("clean.bmp"))), QStringLiteral("bmp"));
    struct Case {
        int filter;
        const char* written;
        const char* kind;
    } cases[] = {{2, "clean.jpg", "jpeg"}, {4, "clean.tif", "tiff"}, {3, "clean.jpeg", "jpeg"}, {1, "clean.bmp", "bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        QString shownName;
        ui::ScopedDialogHandler answer([&](QDialog& d) {
            if (d.objectName() != QStringLiteral("SaveDialog")) {
                ASSERT_EQ(d.objectName(), QStringLiteral("IDD_TIFOPTIONS"));
                d.findChild<QAbstractButton*>(QStringLiteral("1"))->click();
                return;
            }
            auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(types && name);
            // The keys of the type list, as a user picks a type.
            QTest::keyClick(types, Qt::Key_Home);
            for (int i = 1; i < c.filter; ++i)
                QTest::keyClick(types, Qt::Key_Down);
            shownName = name->text();
            static_cast<QDialog&>(d).accept();
        });
        // A file of that name is replaced after a question.
        if (QFile::exists(dir.filePath(QLatin1String(c.written))))
            boxes->answer(win::IDYES);
        w.BildspeichernM->trigger();
        EXPECT_EQ(shownName, QLatin1String(c.written)) << "what the name field shows";
        EXPECT_EQ(KindOf(dir.filePath(QLatin1String(c.written))), QLatin1String(c.kind));
        EXPECT_EQ(w.SaveDialog->FilterIndex, c.filter);
    }
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
        EXPECT_FALSE(f.contains(u'[')) << f.toStdString();
}

TEST_F(PictureCommands, AFailedSaveSaysWhyACancelledTiffDialogSaysNothing)
{
    const QString source = dir.filePath(QStringLiteral("in.bmp"));
    ASSERT_TRUE(MakePicture(source));
    TTessolanF& w = open();
    load(w, source);

    const QString tooLarge = QStringLiteral("the file would be larger than the disk allows");
    const QString noFolder = QStringLiteral("the folder does not exist");
    struct Case {
        const char* file;
        int filter;
        const char* compression;  // "" cancels the TIFF options, null: no options asked
        bool diskFull;
        QStringList messages;     // the boxes shown, in order
    } cases[] = {
        {"full.bmp", 1, nullptr, true, {"The picture \"full.bmp\" cannot be saved: " + tooLarge + "."}},
        {"full.jpg", 2, nullptr, true, {"The picture \"full.jpg\" cannot be saved: " + tooLarge + "."}},
        // The TIFF library says what failed in its own words, the window why.
        {"full.tif", 4, "103", true,
         {"Fehler beim Schreiben der TIFF-Datei", "The picture \"full.tif\" cannot be saved: " + tooLarge + "."}},
        {"cancelled.tif", 4, "", false, {}},
        // Where no file can be made, the TIFF library does not ask first.
        {"no-such-folder/x.tif", 4, nullptr, false, {"The picture \"x.tif\" cannot be saved: " + noFolder + "."}},
        {"no-such-folder/x.bmp", 1, nullptr, false, {"The picture \"x.bmp\" cannot be saved: " + noFolder + "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The boxes of one case: the scope of the one before ends first.
        boxes.reset();
        boxes = std::make_unique<testsupport::ScopedMessageBoxes>();
        for (int i = 0; i < c.messages.size(); ++i)
            boxes->answer(win::IDOK);
        const QString path = dir.filePath(QLatin1String(c.file));
        QStringList asked;
        {
            // A full disk: no file grows beyond 200 bytes meanwhile.
            std::optional<DiskFull> limit;
            if (c.diskFull)
                limit.emplace(200);
            asked = save(w, path, c.filter, c.compression ? QLatin1String(c.compression) : QString());
        }
        EXPECT_EQ(asked.contains(QStringLiteral("IDD_TIFOPTIONS")), c.compression != nullptr);
        EXPECT_EQ(w.SaveDialog->FilterIndex, c.filter);
        QStringList shown;
        for (const auto& box : boxes->shown())
            shown << box.text;
        EXPECT_EQ(shown, c.messages);
        EXPECT_FALSE(QFile::exists(path)) << "no cut-off file is left";
    }
}

TEST_F(PictureCommands, APictureThatCannotBeLoadedIsReportedOnceAndAddsNoPage)
{
    TTessolanF& w = open();
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"broken.bmp", "The picture \"broken.bmp\" cannot be loaded."},
        {"broken.jpg", "The picture \"broken.jpg\" cannot be loaded."},
        // The TIFF library reports its own failures.
        {"broken.tif", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QLatin1String(c.file));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no picture at all, just some words");
        f.close();
        boxes.reset();
        boxes = std::make_unique<testsupport::ScopedMessageBoxes>(std::deque<int>{win::IDOK});
        load(w, path);
        ASSERT_EQ(boxes->shown().size(), 1u);
        if (c.message)
            EXPECT_EQ(boxes->shown()[0].text, QLatin1String(c.message));
        else
            EXPECT_EQ(boxes->shown()[0].caption, QStringLiteral("MELVORAN.DLL"));
        EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    }
}

TEST_F(PictureCommands, DeletingPagesKeepsThePreviewAndAPageShown)
{
    const QString source = dir.filePath(QStringLiteral("in.bmp"));
    ASSERT_TRUE(MakePicture(source));
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;

    // The preview cannot be deleted.
    boxes->answer(win::IDOK);
    w.BildloeschenM->trigger();
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, QStringLiteral("You cannot delete the preview picture!"));
    EXPECT_EQ(job.Pictures.size(), 1u);

    for (int i = 0; i < 3; ++i)
        load(w, source);
    ASSERT_EQ(job.Pictures.size(), 4u);
    ASSERT_EQ(job.Current, 3);
    // The last page shown and deleted: the one before it is shown (the
    // algorithm's rule; with more than two pages that is not the first).
    w.BildloeschenM->trigger();
    EXPECT_EQ(job.Pictures.size(), 3u);
    EXPECT_EQ(job.Current, 2);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("2"));
    // The first page shown and deleted: the next first page is shown, not the preview.
    job.Current = 1;
    w.BildloeschenM->trigger();
    EXPECT_EQ(job.Pictures.size(), 2u);
    EXPECT_EQ(job.Current, 1);
    // The only page: the preview is shown.
    w.BildloeschenM->trigger();
    EXPECT_EQ(job.Pictures.size(), 1u);
    EXPECT_EQ(job.Current, 0);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("Preview"));
    EXPECT_FALSE(w.BilderS->isEnabled());
}

TEST_F(PictureCommands, ChoosingTheSourceStoresTheOldSettingsAndLoadsTheNewOnes)
{
    TTessolanF& w = open();
    TScannerInfo& scanner = *ScannerInfo;
    const QString prefix = TScannerInfo::SettingsPrefix(TScannerInfo::ProductNameOf(scanner.SourceIdentity));
    ASSERT_FALSE(prefix.isEmpty());
    scanner.Resolutions[4][0] = TResolution{300, 300};
    QStringList sources;
    ui::ScopedDialogHandler answer([&](QDialog& d) {
        ASSERT_EQ(d.objectName(), QStringLiteral("TwainSelectSource"));
        auto* list = d.findChild<QListWidget*>(QStringLiteral("SourceList"));
        ASSERT_TRUE(list);
        for (int i = 0; i < list->count(); ++i)
            sources << list->item(i)->text();
        list->setCurrentRow(0);
        d.findChild<QPushButton*>(QStringLiteral("SelectButton"))->click();
    });
    w.ScannerauswaehlenM->trigger();
    ASSERT_EQ(answer.shown(), QStringList{QStringLiteral("TwainSelectSource")});
    EXPECT_FALSE(sources.isEmpty());
    EXPECT_EQ(ReadRegInteger(prefix + QStringLiteral("4/0-X")), 300) << "stored before the dialog";
    EXPECT_EQ(scanner.Resolutions[4][0], (TResolution{300, 300})) << "and read again for the chosen source";
    EXPECT_FALSE(scanner.SourceName.isEmpty());
    EXPECT_TRUE(boxes->shown().empty());
}

// The settings dialog as its user leaves it: it changes the scanner model's
// fields and closes with OK (the dialog itself is built elsewhere).
struct SettingsCase {
    const char* name;
    bool before;          // "always scan the whole field" before
    bool after;           // and as the dialog leaves it
    bool pages;           // the job holds a page beyond the preview
    int answer;           // to the message; 0: no message expected
    bool ends;            // the program ends
};

class SettingsCommand : public PictureCommands, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsCommand, TheRestartNeverDropsPagesSilently)
{
    const SettingsCase& c = GetParam();
    TTessolanF& w = open();
    TScannerInfo& scanner = *ScannerInfo;
    scanner.GesamtScann = c.before;
    if (c.pages)
        ScanBitmapList->Pictures.push_back(ScanBitmapList->NewPicture());
    if (c.answer)
        boxes->answer(c.answer);
    ui::ScopedDialogHandler answer([&](QDialog& d) {
        ASSERT_TRUE(qobject_cast<TScannerSetupF*>(&d));
        ScannerInfo->GesamtScann = c.after;
        d.accept();
    });
    w.EinstellungenM->trigger();
    pump(50);
    EXPECT_EQ(answer.shown(), QStringList{QStringLiteral("ScannerSetupF")});
    const QString prefix = TScannerInfo::SettingsPrefix(TScannerInfo::ProductNameOf(scanner.SourceIdentity));
    EXPECT_EQ(ReadRegInteger(prefix + QStringLiteral("-GesamtScann")), c.after ? 1 : 0) << "stored either way";
    if (c.answer) {
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_TRUE(boxes->shown()[0].text.startsWith(
            QStringLiteral("Your have changed the option \"Always scan the whole scanning field\"!")));
        EXPECT_EQ(boxes->shown()[0].flags & 0xF, c.pages ? win::MB_YESNO : win::MB_OK);
    } else {
        EXPECT_TRUE(boxes->shown().empty());
    }
    EXPECT_EQ(w.isVisible(), !c.ends);
    if (!c.ends) {
        EXPECT_EQ(ScanBitmapList->Pictures.size(), c.pages ? 2u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCommand,
    ::testing::Values(SettingsCase{"OnWithThePreviewOnlyEnds", false, true, false, win::IDOK, true},
                      SettingsCase{"OnWithPagesAsksAndEndsOnYes", false, true, true, win::IDYES, true},
                      SettingsCase{"OnWithPagesAsksAndGoesOnOnNo", false, true, true, win::IDNO, false},
                      SettingsCase{"OffSaysNothing", true, false, true, 0, false},
                      SettingsCase{"UnchangedSaysNothing", true, true, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
