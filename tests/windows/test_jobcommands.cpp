// The main window's job, picture and zoom commands through the real window:
// job files saved and loaded through their dialogs, files dropped on the
// scanner pane, the picture selector, zoom and copy-count editors, profiles
// from the menu, the feeder choice and the progress bar.
#include "tests/windows/windowtesting.h"

#include "engine/copyoptions.h"
#include "engine/druckerinfo.h"
#include "engine/jobcommands.h"
#include "engine/jobmemory.h"
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "engine/profilestore.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/updown.h"
#include "platform/win/dib.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QAbstractItemView>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <algorithm>
#include <cstring>

namespace {

using windowtesting::MainWindowTest;

// The job's memory budget set for one test.
struct JobBudget {
    // The budget is set outside this object and would outlast the test. The destructor lifts it
    // even when an ASSERT leaves the test early.
    explicit JobBudget(std::uint64_t bytes) { jobmemory_testing::SetBudget(bytes); }
    ~JobBudget() { jobmemory_testing::SetBudget(std::nullopt); }
    void set(std::uint64_t bytes) { jobmemory_testing::SetBudget(bytes); }
    // Not copyable, because the first copy destroyed would lift the budget while the other is
    // still in use.
    JobBudget(const JobBudget&) = delete;
    JobBudget& operator=(const JobBudget&) = delete;
};

// A picture of w x h with a colour per quarter, so that every page differs.
QImage quarters(int w, int h, QColor a, QColor b)
{
    // b fills the top left and bottom right quarters, a the other two. The second rectangle takes
    // w - w / 2, so an odd width leaves no gap: 5 splits into 2 and 3.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(a);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, b);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, b);
    return img;
}

// The page's source picture as pixels.
QImage sourceOf(const TDIB& picture)
{
    // The handle holds a DIB without a file header. Putting the 14 bytes of a BMP file header in
    // front lets Qt decode it, so the comparison doesn't depend on the program's own drawing.
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(picture.SourceDib));
    const std::size_t size = GlobalSize(picture.SourceDib);
    // Where the pixels start, counted from the start of the file: a 40-byte info header without a
    // colour table gives 14 + 40 = 54.
    const std::uint32_t offset = 14 + static_cast<std::uint32_t>(dib::PixelOffset(dib::GetInfoHeader(p)));
    QByteArray bmp("BM");
    bmp.append(QByteArray(12, '\0'));
    bmp.append(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size));
    // The bytes are already copied into bmp; p must not be used after this.
    GlobalUnlock(picture.SourceDib);
    // The pixel offset is the last field of the file header, bytes 10 to 13. The size and reserved
    // fields before it stay zero.
    std::memcpy(bmp.data() + 10, &offset, 4);
    QImage img;
    img.loadFromData(bmp, "BMP");
    // One common format, so that comparing two images compares their pixels and not how they are
    // stored.
    return img.convertToFormat(QImage::Format_RGB32);
}

// Adds helpers for the three ways files come in: chosen in a dialog, written as test pictures, and
// dropped on the scanner pane.
class JobCommandsTest : public MainWindowTest {
protected:
    // Answers the next file dialog of that name with a file.
    std::unique_ptr<ui::ScopedDialogHandler> choose(const QString& dialogName, const QString& file)
    {
        // The handler runs later, from inside the dialog, so it captures its arguments by value.
        // It answers only while the returned object lives; the tests therefore hold it in a block
        // around the command that opens the dialog.
        return std::make_unique<ui::ScopedDialogHandler>([dialogName, file](QDialog& d) {
            ASSERT_EQ(d.objectName(), dialogName);
            windowtesting::AnswerFileDialog(d, file);
        });
    }
    QString writeImage(const QString& name, const QImage& img)
    {
        const QString path = folders.userFolder() + name;
        // Qt takes the image format from the suffix of the name, so "x.bmp" and "x.jpg" differ in
        // content as well.
        EXPECT_TRUE(img.save(path)) << name.toStdString();
        return path;
    }
    // Sends the enter event and then the drop, as a real drag does. sendEvent returns only after
    // the handler has run, so the data can live on the stack.
    void drop(TTessolanF& w, const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = w.ScannerPanel->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.ScannerPanel, &enter);
        // Leaves only this helper, not the test that called it. No drop is sent then, and the
        // caller goes on to its own checks.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.ScannerPanel, &dropEvent);
    }
};

TEST_F(JobCommandsTest, AJobSavedWithPagesObjectsAndOptionsComesBackWhole)
{
    TTessolanF& w = open();
    // Three pages loaded as files, an object and some options.
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (const QColor& c : colours) {
        // name() gives "#ff0000" for red; mid(1) removes the '#', which leaves "ff0000.bmp".
        const QString file = writeImage(QStringLiteral("%1.bmp").arg(c.name().mid(1)), quarters(60, 40, c, Qt::white));
        ASSERT_TRUE(ScanBitmapList->AddPictureFromFile(w.ScannerPanel, w.KopiePanel, file));
    }
    ScanBitmapList->CopyList->AddObject(TRect{1000, 1000, 9000, 3000}, okText);
    ScanBitmapList->CopyList->SetObjectLines({QStringLiteral("Eingang"), QStringLiteral("17. Dezember")});
    ScanBitmapList->Copies = 4;
    ScanBitmapList->Collate = true;
    ScanBitmapList->SetMirror(true);
    std::vector<QImage> pages;
    // Starts at 1 because entry 0 is the preview. The pixels are taken now, as the job is closed
    // before they are compared.
    for (std::size_t i = 1; i < ScanBitmapList->Pictures.size(); ++i)
        pages.push_back(sourceOf(*ScanBitmapList->Pictures[i]));

    // The archive progress shows in the status bar while the job is written.
    QStringList progress;
    const QString file = folders.userFolder() + QStringLiteral("auftrag.vxz");
    {
        auto answer = choose(QStringLiteral("SaveKopie"), file);
        QTimer spy;
        // Samples the panel every millisecond. The timer can only fire when events are processed,
        // so the text is caught only if the window stays responsive during the save.
        QObject::connect(&spy, &QTimer::timeout, [&] { progress << w.TessolanStatus->panelText(2); });
        spy.start(1);
        w.KopiespeichernM->trigger();
    }
    ASSERT_TRUE(QFile::exists(file));
    // One matching sample is enough, since the timer also catches whatever the panel shows before
    // and after the writing.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](const QString& t) { return t.startsWith(QStringLiteral("Edit copy order: ")); }))
        << progress.join(u'|').toStdString();
    close();

    // A new start, the job loaded through the menu.
    TTessolanF& again = open();
    // Only the preview is there, so the pages checked below can't be left over from the first
    // window.
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    {
        auto answer = choose(QStringLiteral("OpenKopie"), file);
        again.KopieladenM->trigger();
    }
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 4u);
    // pages has no preview, hence the shift by one: pages[0] belongs to Pictures[1].
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(sourceOf(*ScanBitmapList->Pictures[i + 1]), pages[i]) << "page " << i + 1;
    ASSERT_EQ(ScanBitmapList->CopyList->ObjectCount(), 1);
    EXPECT_EQ(ScanBitmapList->CopyList->Objects[0].Lines,
              QStringList({QStringLiteral("Eingang"), QStringLiteral("17. Dezember")}));
    EXPECT_EQ(ScanBitmapList->Copies, 4);
    EXPECT_TRUE(ScanBitmapList->Collate);
    EXPECT_TRUE(ScanBitmapList->GetMirror());
    // The controls follow the loaded job.
    EXPECT_TRUE(again.SpiegelnC->isChecked());
    EXPECT_TRUE(again.SeitenkopienC->isChecked());
    EXPECT_TRUE(again.BilderS->isEnabled());
    // The highest page index: four entries with the preview at 0 make 3.
    EXPECT_EQ(again.BilderS->maximum(), 3);
}

TEST_F(JobCommandsTest, LoadingOverPagesAsksFirstAndABrokenFileChangesNothing)
{
    TTessolanF& w = open();
    const QString page = writeImage(QStringLiteral("seite.bmp"), quarters(40, 40, Qt::red, Qt::black));
    ASSERT_TRUE(ScanBitmapList->AddPictureFromFile(w.ScannerPanel, w.KopiePanel, page));
    w.DrehenC->setChecked(true);
    const QString broken = folders.userFolder() + QStringLiteral("kaputt.VXZ");
    // Starts with the signature of a ZIP entry, but no valid entry follows.
    ASSERT_TRUE(testsupport::WriteFile(broken, "PK\x03\x04 not a job"));

    // No: nothing happens.
    boxes->answer(win::IDNO);
    {
        auto answer = choose(QStringLiteral("OpenKopie"), broken);
        w.KopieladenM->trigger();
    }
    // Only the question was shown. A message about the broken file would make it two, so after No
    // the file isn't reported on.
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, LoadText(107));
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 2u);

    // Yes: the broken file gives its one message; job and controls stay.
    boxes->answer(win::IDYES);
    // Answers are used up in order, one per box: Yes for the question, OK for the message about
    // the file.
    boxes->answer(win::IDOK);
    const int current = ScanBitmapList->Current;
    {
        auto answer = choose(QStringLiteral("OpenKopie"), broken);
        w.KopieladenM->trigger();
    }
    // The list of boxes keeps growing over the whole test: one from the No round and two from this
    // one, so the file's message is at index 2.
    ASSERT_EQ(boxes->shown().size(), 3u);
    EXPECT_TRUE(boxes->shown()[2].text.contains(QStringLiteral("kaputt.VXZ")));
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 2u);
    EXPECT_EQ(ScanBitmapList->Current, current);
    EXPECT_TRUE(w.DrehenC->isChecked());
    // The counter must be back at zero after a failed load too, not only after a successful one.
    EXPECT_EQ(w.Updating, 0);
}

// One memory budget for the job: pages are added up to it, the next picture
// is refused with the loading message and why, whether opened, dropped or
// pasted, and the job saved at the budget's edge loads again under it.
TEST_F(JobCommandsTest, PagesFillTheBudgetTheNextIsRefusedAndTheSavedJobLoads)
{
    TTessolanF& w = open();
    // Starts with room for the three pages and is narrowed below to exactly what they hold. It
    // stays in force over the close and the second open, so the load runs under it as well.
    JobBudget budget(kJobMemoryBudget);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (const QColor& c : colours) {
        const QString file = writeImage(QStringLiteral("%1.bmp").arg(c.name().mid(1)), quarters(1000, 700, c, Qt::white));
        auto answer = choose(QStringLiteral("OpenPicture"), file);
        w.BildLadenB->click();
    }
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 4u);
    const std::uint64_t held = JobMemoryHeld(*ScanBitmapList);
    // No byte is left over: the present job just fits, and any further picture is too much, even
    // the small one of 30 x 20 pasted below.
    budget.set(held);
    // Whole decimal megabytes, rounded down: 6,900,000 bytes read as "6".
    const QString mb = QString::number(held / 1000000);

    const QString next = writeImage(QStringLiteral("next.bmp"), quarters(1000, 700, Qt::black, Qt::white));
    // Each answer is given before its command, because the box comes up while the command is still
    // running.
    boxes->answer(win::IDOK);
    {
        auto answer = choose(QStringLiteral("OpenPicture"), next);
        w.BildLadenB->click();
    }
    boxes->answer(win::IDOK);
    drop(w, {QUrl::fromLocalFile(next)});
    boxes->answer(win::IDOK);
    QGuiApplication::clipboard()->setImage(quarters(30, 20, Qt::black, Qt::white));
    w.EinfuegenM->trigger();
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 4u);
    const QString reason = QStringLiteral("the job would need more than %1 MB of memory").arg(mb);
    ASSERT_EQ(boxes->shown().size(), 3u);
    // The reason is the same each time, but each way in has its own sentence around it. The boxes
    // are in the order of the commands: open, drop, paste.
    EXPECT_EQ(boxes->shown()[0].text, QStringLiteral("The picture \"next.bmp\" cannot be loaded: %1.").arg(reason));
    EXPECT_EQ(boxes->shown()[1].text, QStringLiteral("These files were not added: %1.\nnext.bmp").arg(reason));
    EXPECT_EQ(boxes->shown()[2].text, QStringLiteral("The picture on the clipboard cannot be pasted: %1.").arg(reason));

    std::vector<QImage> pages;
    for (std::size_t i = 1; i < ScanBitmapList->Pictures.size(); ++i)
        pages.push_back(sourceOf(*ScanBitmapList->Pictures[i]));
    const QString file = folders.userFolder() + QStringLiteral("voll.vxz");
    {
        auto answer = choose(QStringLiteral("SaveKopie"), file);
        w.KopiespeichernM->trigger();
    }
    ASSERT_TRUE(QFile::exists(file));
    close();

    TTessolanF& again = open();
    {
        auto answer = choose(QStringLiteral("OpenKopie"), file);
        again.KopieladenM->trigger();
    }
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 4u);
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(sourceOf(*ScanBitmapList->Pictures[i + 1]), pages[i]) << "page " << i + 1;
    // Still the three refusals: neither saving nor loading showed a box, so a job that needs
    // exactly the budget is accepted.
    EXPECT_EQ(boxes->shown().size(), 3u);
}

TEST_F(JobCommandsTest, TheJobDialogsFindJobFilesInAnyLetterCase)
{
    TTessolanF& w = open();
    (void)w;
    for (const char* name : {"a.VXZ", "b.vxz", "c.Vxz"})
        EXPECT_TRUE(ui::MatchesPattern(QLatin1String(name), ui::FilterPatterns(w.OpenKopie->Filter, 1).front())) << name;
    // The pattern has to cover the whole name; a longer suffix that begins with the right letters
    // doesn't match.
    EXPECT_FALSE(ui::MatchesPattern(QStringLiteral("d.vxzz"), QStringLiteral("*.VXZ")));
    // And the dialog itself lists them.
    testsupport::WriteFile(folders.userFolder() + QStringLiteral("klein.vxz"), "x");
    testsupport::WriteFile(folders.userFolder() + QStringLiteral("other.txt"), "x");
    QStringList listed;
    ui::ScopedDialogHandler look([&](QDialog& d) {
        auto& fd = static_cast<QFileDialog&>(d);
        fd.setDirectory(folders.userFolder());
        // Qt's file dialog fills its list in the background, so events must run for a while before
        // there are rows to read.
        pump(300);
        // The dialog can have more than one view of the same folder. All of them are read; a name
        // listed twice does no harm to the checks below.
        for (QAbstractItemView* view : fd.findChildren<QAbstractItemView*>()) {
            // Rows are counted below the view's root index, since the model itself starts at the
            // top of the file system, not at the folder shown.
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
        }
        // Closes the dialog without a choice, so that Execute below returns.
        d.reject();
    });
    w.OpenKopie->Execute(&w);
    EXPECT_TRUE(listed.contains(QStringLiteral("klein.vxz"))) << listed.join(',').toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("other.txt")));
}

TEST_F(JobCommandsTest, DroppedPictureFilesBecomePagesAndOthersAreSkipped)
{
    TTessolanF& w = open();
    const QString bmp = writeImage(QStringLiteral("eins.BMP"), quarters(40, 30, Qt::red, Qt::white));
    const QString jpg = writeImage(QStringLiteral("zwei.jpg"), quarters(40, 30, Qt::blue, Qt::white));
    const QString tif = folders.userFolder() + QStringLiteral("drei.tif");
    // Needs the ImageMagick program "convert" on the search path. If it can't be started or fails,
    // the result isn't 0 and the test stops here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), {bmp, QStringLiteral("-compress"), QStringLiteral("none"),
                                                            QStringLiteral("-type"), QStringLiteral("TrueColor"), tif}),
              0);
    const QString text = folders.userFolder() + QStringLiteral("notiz.txt");
    testsupport::WriteFile(text, "keine Bilddatei");
    const QString jpeg = writeImage(QStringLiteral("vier.jpeg"), quarters(40, 30, Qt::green, Qt::white));
    // Starts on the other tab, so the check below proves that the drop brings the OriginalS tab to
    // the front.
    w.OriginalKopie->setActivePage(w.KopieS);
    drop(w, {QUrl::fromLocalFile(bmp), QUrl::fromLocalFile(jpg), QUrl::fromLocalFile(tif), QUrl::fromLocalFile(text),
             QUrl::fromLocalFile(jpeg), QUrl(QStringLiteral("https://example.org/bild.jpg"))});
    // The preview and three pages; three of the six dropped entries are skipped without stopping
    // the rest.
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 4u) << "BMP, JPG and TIF; text, .jpeg and the web address skipped";
    EXPECT_EQ(ScanBitmapList->Current, 3);
    EXPECT_EQ(w.OriginalKopie->activePage(), w.OriginalS);
    // With 40 x 30 pixels the point (35, 5) lies in the top right quarter, which has the first
    // colour. Page 3 is the TIF made from the red BMP, so it is red as well. The JPG between them
    // isn't compared, as its compression may shift colours.
    EXPECT_EQ(sourceOf(*ScanBitmapList->Pictures[1]).pixelColor(35, 5), QColor(Qt::red));
    EXPECT_EQ(sourceOf(*ScanBitmapList->Pictures[3]).pixelColor(35, 5), QColor(Qt::red));
}

TEST_F(JobCommandsTest, ADroppedFileThatIsNoPictureAddsNoPageAndSaysSo)
{
    TTessolanF& w = open();
    const QString fake = folders.userFolder() + QStringLiteral("kein.bmp");
    // The suffix and the first two bytes are those of a BMP, so neither of them is enough to tell
    // that this is no picture.
    testsupport::WriteFile(fake, "BM this is not a picture");
    boxes->answer(win::IDOK);
    drop(w, {QUrl::fromLocalFile(fake)});
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("kein.bmp")));
}

TEST_F(JobCommandsTest, DropsAreRefusedWhileALongCommandRuns)
{
    TTessolanF& w = open();
    const QString bmp = writeImage(QStringLiteral("eins.bmp"), quarters(40, 30, Qt::red, Qt::white));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(bmp)});
    // Held until the end of the test and so during both events. They are sent directly because
    // drop() insists that the enter event is accepted.
    ui::BusyGate::Hold hold = w.Busy().hold();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.ScannerPanel, &enter);
    QDropEvent dropEvent(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.ScannerPanel, &dropEvent);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
}

TEST_F(JobCommandsTest, PictureSelectorShowsEachPagesOwnAdjustments)
{
    TTessolanF& w = open();
    for (int i = 0; i < 2; ++i) {
        const QString f = writeImage(QStringLiteral("p%1.bmp").arg(i), quarters(20, 20, Qt::red, Qt::white));
        ASSERT_TRUE(ScanBitmapList->AddPictureFromFile(w.ScannerPanel, w.KopiePanel, f));
    }
    ScanBitmapList->Pictures[1]->SetBrightness(80);
    ScanBitmapList->Pictures[2]->SetBrightness(20);
    // The values above were set on the pages themselves, so the window has to be told to bring its
    // controls up to date.
    w.UpdateImageSelector();
    ASSERT_TRUE(w.BilderS->isEnabled());
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("2"));
    // Steps go down with false and up with true: from 2 to 1 here, then to entry 0, which shows as
    // "Preview", and with two steps up back to 2.
    w.BilderS->step(false);
    EXPECT_EQ(ScanBitmapList->Current, 1);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("1"));
    EXPECT_EQ(w.HelligkeitS->value(), 80);
    w.BilderS->step(false);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("Preview"));
    w.BilderS->step(true);
    w.BilderS->step(true);
    EXPECT_EQ(w.HelligkeitS->value(), 20);
    // Moving through the pages sets the slider in code; that must not be written back to a page as
    // if the user had moved it.
    EXPECT_EQ(ScanBitmapList->Pictures[1]->GetBrightness(), 80) << "looking changes nothing";
}

TEST_F(JobCommandsTest, ZoomTypedAndStepped)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    w.ProzentClick();
    ASSERT_TRUE(w.ProzentE->isVisible());
    EXPECT_FALSE(w.Prozent->isVisible());
    EXPECT_EQ(w.ProzentE->text(), QStringLiteral("100"));
    EXPECT_TRUE(w.DisplayTimer->enabled());
    struct Case {
        const char* typed;
        // "3" is expected as 0.05, because the editor takes nothing below 5 percent. The job's own
        // limits are applied on top in the check, which allows about one percent for rounding.
        double asked;  // the job clamps to its own limits
    } cases[] = {{"80", 0.80}, {"3", 0.05}, {"150", 1.5}};
    for (const Case& c : cases) {
        w.ProzentE->setText(QLatin1String(c.typed));
        EXPECT_NEAR(job.GetScale(), std::clamp(c.asked, job.MinScale(), job.MaxScale()), 0.011) << c.typed;
    }
    w.ProzentE->setText(QString());
    EXPECT_EQ(job.GetScale(), 1.0) << "an emptied field leaves the scale the editor opened with";
    w.ProzentE->setText(QStringLiteral("150"));
    const double before = job.GetScale();
    // A step closes the editor first.
    w.SCMClick();
    EXPECT_FALSE(w.ProzentE->isVisible());
    EXPECT_TRUE(w.Prozent->isVisible());
    // The minus lowers the scale by one percent from what the editor had set. Closing the editor
    // must not change the scale again.
    EXPECT_NEAR(job.GetScale(), before - 0.01, 1e-9);
    w.ProzentCClick();
    EXPECT_DOUBLE_EQ(job.GetScale(), 1.0);
    // At the lowest step the minus does nothing.
    job.SetScale(0.05);
    // The job may have a higher minimum and clamp the 0.05. The lowest step isn't reached then,
    // and there is nothing to check.
    if (job.GetScale() == 0.05) {
        w.SCMClick();
        EXPECT_DOUBLE_EQ(job.GetScale(), 0.05);
    }
}

// The zoom editor as a user works it: digits taken away one by one pass
// through small scales, but an emptied field leaves the scale the editor
// opened with; Enter on a scale the job cannot take says which it takes and
// which it now has.
TEST_F(JobCommandsTest, AnEmptiedZoomIsNoChangeAndAClampedOneIsSaid)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    // Not 100 percent, so that going back to the opening scale can be told from a reset to 1.0.
    job.SetScale(0.8);
    const auto edit = [&w] {
        QTest::mouseClick(w.Prozent, Qt::LeftButton);
        EXPECT_TRUE(w.ProzentE->isVisible());
    };
    edit();
    ASSERT_EQ(w.ProzentE->text(), QStringLiteral("80"));
    // Puts the cursor at the end without a selection, so each Backspace takes one digit: "80",
    // "8", empty. With the text selected, the first would clear it all.
    w.ProzentE->end(false);
    QTest::keyClick(w.ProzentE, Qt::Key_Backspace);
    EXPECT_NE(job.GetScale(), 0.8) << "the scale follows the digits";
    QTest::keyClick(w.ProzentE, Qt::Key_Backspace);
    EXPECT_EQ(w.ProzentE->text(), QString());
    EXPECT_DOUBLE_EQ(job.GetScale(), 0.8) << "no digits, no change";
    QTest::keyClick(w.ProzentE, Qt::Key_Return);
    EXPECT_FALSE(w.ProzentE->isVisible());
    EXPECT_DOUBLE_EQ(job.GetScale(), 0.8);
    EXPECT_TRUE(boxes->shown().empty());

    // The lower limit is the higher of 5 percent and the job's minimum: 0.02 gives 5, 0.12 gives
    // 12.
    const int low = std::max(5, static_cast<int>(std::lround(job.MinScale() * 100)));
    const int high = static_cast<int>(std::lround(job.MaxScale() * 100));
    struct Case {
        const char* typed;
        int now;  // percent
        bool said;
    } cases[] = {{"0", low, true}, {"3", low, true}, {"5000", high, true}, {"50", 50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Boxes add up over the cases, so each case counts from the number shown before it.
        const std::size_t shown = boxes->shown().size();
        if (c.said)
            boxes->answer(win::IDOK);
        edit();
        w.ProzentE->selectAll();
        QTest::keyClicks(w.ProzentE, QLatin1String(c.typed));
        QTest::keyClick(w.ProzentE, Qt::Key_Return);
        EXPECT_FALSE(w.ProzentE->isVisible());
        // Compared as whole percent, because a scale such as 0.07 times 100 isn't exactly 7 in
        // floating point.
        EXPECT_EQ(std::lround(job.GetScale() * 100), c.now);
        ASSERT_EQ(boxes->shown().size(), shown + (c.said ? 1 : 0));
        if (c.said) {
            EXPECT_EQ(boxes->shown().back().text,
                      QStringLiteral("The scale can be set from %1 % to %2 %; it is now %3 %.").arg(low).arg(high).arg(c.now));
        }
    }
}

TEST_F(JobCommandsTest, CopyCountTypedShowsAtOnceAndIsNeverAppliedAgainLater)
{
    TTessolanF& w = open();
    TScanBitmapList& job = *ScanBitmapList;
    w.AnzahlClick();
    ASSERT_TRUE(w.AnzahlE->isVisible());
    EXPECT_EQ(w.AnzahlE->text(), QStringLiteral("1"));
    // The typed digits replace the "1" in the field; without the selection they would be added to
    // it.
    w.AnzahlE->selectAll();
    QTest::keyClicks(w.AnzahlE, QStringLiteral("12"));
    EXPECT_EQ(job.Copies, 12) << "the copy pane shows the count while it is typed";
    QTest::keyClick(w.AnzahlE, Qt::Key_Return);
    EXPECT_FALSE(w.AnzahlE->isVisible());
    EXPECT_EQ(job.Copies, 12);

    // A later change by other means is not undone by the old text.
    job.Copies = 3;
    // The closed editor still holds "12". Neither a late timer tick nor a second exit may put it
    // over the 3.
    w.DisplayTimerTimer();
    w.AnzahlEExit();
    EXPECT_EQ(job.Copies, 3);

    struct Case {
        const char* typed;
        // "0" becomes 1, as there is no job of no copies; 999 and 5 are taken as typed.
        int copies;
    } cases[] = {{"0", 1}, {"999", 999}, {"5", 5}};
    for (const Case& c : cases) {
        w.AnzahlClick();
        w.AnzahlE->setText(QLatin1String(c.typed));
        w.AnzahlEExit();
        EXPECT_EQ(job.Copies, c.copies) << c.typed;
    }
    w.AnzahlClick();
    // Clicked with the editor still open on 5: the count goes to 1 and the open text doesn't win.
    w.AnzahlCClick();
    EXPECT_EQ(job.Copies, 1);
}

TEST_F(JobCommandsTest, OnlyDigitsReachTheInlineEditors)
{
    TTessolanF& w = open();
    w.AnzahlClick();
    w.AnzahlE->clear();
    // Typed as keys, because setText isn't held back by a line edit's validator. The letter and
    // the minus are dropped and the digits close up.
    QTest::keyClicks(w.AnzahlE, QStringLiteral("4a-2"));
    EXPECT_EQ(w.AnzahlE->text(), QStringLiteral("42"));
}

TEST_F(JobCommandsTest, AProfileFromTheMenuAsksBeforeThrowingPagesAway)
{
    TTessolanF& w = open();
    ScanBitmapList->Copies = 9;
    TCopyOptions options;
    GetOptions(*ScanBitmapList, options);
    ASSERT_TRUE(SaveProfile(options, QStringLiteral("Neun & mehr"), *ScanBitmapList));
    // Set away from the 9 in the profile, so that a 9 below can only come from applying it.
    ScanBitmapList->Copies = 1;
    // Fills the profile menu, so it has to run before the entry is looked up.
    w.WMInitMenu();
    QAction* item = nullptr;
    // Found by its data, which holds the plain name. In a menu text an '&' marks the accelerator,
    // so the text needn't equal the name.
    for (QAction* a : w.ProfileM->actions())
        if (a->data().toString() == QStringLiteral("Neun & mehr"))
            item = a;
    ASSERT_TRUE(item);

    // Only the preview: applied without a question.
    item->trigger();
    EXPECT_EQ(ScanBitmapList->Copies, 9);

    // With a page: No keeps everything.
    ScanBitmapList->Copies = 2;
    const QString page = writeImage(QStringLiteral("s.bmp"), quarters(20, 20, Qt::red, Qt::white));
    ASSERT_TRUE(ScanBitmapList->AddPictureFromFile(w.ScannerPanel, w.KopiePanel, page));
    boxes->answer(win::IDNO);
    w.WMInitMenu();
    // The menu was filled again, so the action is looked up anew instead of using the earlier
    // pointer.
    for (QAction* a : w.ProfileM->actions())
        if (a->data().toString() == QStringLiteral("Neun & mehr"))
            item = a;
    item->trigger();
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 2u);
    EXPECT_EQ(ScanBitmapList->Copies, 2);
    // Yes discards the pages and applies the profile.
    boxes->answer(win::IDYES);
    item->trigger();
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    EXPECT_EQ(ScanBitmapList->Copies, 9);
}

TEST_F(JobCommandsTest, TheFeederChoiceIsTheEntrysValueNotItsText)
{
    TTessolanF& w = open();
    w.FeederC->clear();
    // The first string is the text shown, the second the entry's value. The two differ here, so
    // the check below tells which one was taken.
    w.FeederC->addItem(QStringLiteral("All pages"), QStringLiteral("Alle Seiten"));
    w.FeederC->addItem(QStringLiteral("1 page"), QStringLiteral("1 Seite"));
    w.FeederC->setCurrentIndex(1);
    w.FeederCChange();
    EXPECT_EQ(ScannerInfo->FeederChoice, QStringLiteral("1 Seite"));
}

TEST_F(JobCommandsTest, TheProgressBarIsAGreyBarOfItsPositionsWidth)
{
    TTessolanF& w = open();
    QImage img(200, 19, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    ProgressPosition = 37;
    w.TessolanStatusDrawPanel(*w.TessolanStatus, 2, QRect(10, 0, 150, 19), p);
    // The painter has to be finished before the image is read.
    p.end();
    // One pixel per position from the panel's left edge: position 37 from x = 10 covers 10 to 46,
    // so 47 is the first white pixel on the right and 9 the last on the left.
    EXPECT_EQ(img.pixelColor(10, 5), QColor(128, 128, 128));
    EXPECT_EQ(img.pixelColor(46, 5), QColor(128, 128, 128));
    EXPECT_EQ(img.pixelColor(47, 5), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(9, 5), QColor(Qt::white));
    // ProgressPosition is global; left at 37, it would show in later tests.
    ProgressPosition = 0;
}

TEST_F(JobCommandsTest, TheScannerPanesPopupFollowsTheJob)
{
    TTessolanF& w = open();
    w.VorschauMenuPPopup();
    EXPECT_FALSE(w.DruckenP->isEnabled());
    EXPECT_FALSE(w.BildspeichernP->isEnabled());
    EXPECT_FALSE(w.AktuellesBildloeschenP->isEnabled());
    EXPECT_TRUE(w.VorschauscannenP->isEnabled());
    // An empty picture put straight into the list is enough: the popup looks at the job's state
    // and needs no loaded file.
    ScanBitmapList->Pictures.push_back(ScanBitmapList->NewPicture());
    ScanBitmapList->Current = 1;
    w.VorschauMenuPPopup();
    EXPECT_TRUE(w.DruckenP->isEnabled());
    EXPECT_TRUE(w.BildspeichernP->isEnabled());
    // With a sheet feeder there is no preview scan to offer, whatever pages the job has.
    ScannerInfo->ScannerTyp = kSheetFeeder;
    w.VorschauMenuPPopup();
    EXPECT_FALSE(w.VorschauscannenP->isEnabled());
    ScannerInfo->ScannerTyp = kFlatbed;
}

}  // namespace
