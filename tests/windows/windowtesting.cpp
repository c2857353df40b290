// Window test fixture. See windowtesting.h.
#include "tests/windows/windowtesting.h"

#include "engine/jpgdll.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/ui/paintbox.h"
#include "twain/twainsession.h"
#include "windows/tipf.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

namespace windowtesting {

// The environment object is made during static initialisation, but its configuration only here,
// when GoogleTest has started and before the first test runs.
void SaneEnvironment::SetUp()
{
    config_ = std::make_unique<dsmtesting::SaneTestConfig>();
}

void SaneEnvironment::TearDown()
{
    config_.reset();
}

// The variable exists so that the registration runs before main; GoogleTest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kSaneEnvironment =
    ::testing::AddGlobalTestEnvironment(new SaneEnvironment);

void AnswerFileDialog(QDialog& dialog, const QString& file, int filterIndex)
{
    // A failed ASSERT leaves only this function: the dialog then stays unaccepted and the caller
    // carries on.
    auto* fd = qobject_cast<QFileDialog*>(&dialog);
    ASSERT_TRUE(fd) << dialog.objectName().toStdString() << " is no file dialog";
    // With filterIndex 2 the entry filters[1] is selected; 0 leaves the dialog's own choice.
    if (filterIndex > 0) {
        const QStringList filters = fd->nameFilters();
        ASSERT_LE(filterIndex, filters.size());
        fd->selectNameFilter(filters[filterIndex - 1]);
    }
    // For /tmp/a/b.jpg the folder /tmp/a is set first and then the bare name b.jpg; a relative
    // path counts from the current folder.
    const QFileInfo info(file);
    fd->setDirectory(info.absolutePath());
    fd->selectFile(info.fileName());
    // The dialog's own name field takes no selection while it has the focus,
    // so type the name there as the user would.
    if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(info.fileName());
    dialog.accept();
}

bool HavePrinter()
{
    return !print::InstalledPrinters().isEmpty();
}

QStringList CutTexts(const QWidget& root)
{
    QStringList cut;
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        // Controls of other windows parented under root are passed over too, as findChildren also
        // returns those.
        if (!w->isVisible() || w->window() != root.window())
            continue;
        QString text;
        QSize need;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty())
                continue;
            text = label->text();
            // A wrapped label can trade width for height, so its width is left out with 0 and only
            // the height at its present width counts.
            need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            text = button->text();
            need = button->sizeHint();
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            if (combo->isEditable() || combo->count() == 0)
                continue;
            text = combo->currentText();
            // The height 0 switches the height test off. The width is comparable only under
            // AdjustToContents, where the size hint follows the entries; other policies are
            // skipped below.
            need = QSize(combo->sizeHint().width(), 0);
            if (combo->sizeAdjustPolicy() != QComboBox::AdjustToContents)
                continue;
        } else {
            continue;
        }
        // One short side is enough: a button of 60 x 20 that needs 75 x 18 is listed.
        if (w->width() < need.width() || w->height() < need.height())
            cut << QStringLiteral("%1 \"%2\" %3 x %4 of %5 x %6")
                       .arg(w->objectName(), text)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(need.width())
                       .arg(need.height());
    }
    return cut;
}

QStringList CutTextsOnEverySheet(QWidget& window)
{
    QStringList cut;
    for (QTabWidget* pages : window.findChildren<QTabWidget*>()) {
        if (!pages->isVisible())
            continue;
        // Remembered so that the window is left on the sheet it came with.
        const int was = pages->currentIndex();
        for (int i = 0; i < pages->count(); ++i) {
            if (!pages->isTabVisible(i))
                continue;
            pages->setCurrentIndex(i);
            // The new sheet's pending layout events must run before its controls are measured.
            // Controls outside the sheets turn up on every pass, hence the check for duplicates.
            QApplication::processEvents();
            for (const QString& c : CutTexts(window))
                if (!cut.contains(c))
                    cut << c;
        }
        pages->setCurrentIndex(was);
    }
    return cut;
}

bool WhollyOnAScreen(const QWidget& window)
{
    // A frame from x 1000 and 300 wide ends at 1299, so it fails on an area 1280 wide, even if a
    // second screen shows the rest.
    const QRect frame = window.frameGeometry();
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().contains(frame))
            return true;
    return false;
}

void CopyShippedFiles(const QString& programFolder)
{
    const QString from = testsupport::SourceDir() + QStringLiteral("/programfolder");
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QDir(from).relativeFilePath(file);
        // The path is relative to the source folder, so only the CMakeLists.txt at its top is left
        // out.
        if (relative == QStringLiteral("CMakeLists.txt"))
            continue;
        // Joined without a separator: programFolder must end with a slash.
        const QString target = programFolder + relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy refuses to overwrite, so an older copy has to go first.
        QFile::remove(target);
        QFile::copy(file, target);
    }
}

void InstallSourceManager(const QString& windowsFolder)
{
    const QString system = testsupport::BinDir() + QStringLiteral("/system/");
    for (const char* name : {"TWAIN_32.DLL", "TWAIN.DLL", "TWUNK_16.EXE", "TWUNK_32.EXE"}) {
        const QString target = windowsFolder + QLatin1String(name);
        // QFile::link fails on an existing name as well. The entries are links, so the build's
        // files themselves are used.
        QFile::remove(target);
        QFile::link(system + QLatin1String(name), target);
    }
}

void MainWindowTest::SetUp()
{
    TESS_NEED_SERVICE(HavePrinter(), "a CUPS queue (tools/test-services.sh starts one)");
    boxes = std::make_unique<testsupport::ScopedMessageBoxes>();
    current_ = std::make_unique<QTemporaryDir>();
    savedCurrent_ = QDir::currentPath();
    QDir::setCurrent(current_->path());
    CopyShippedFiles(folders.programFolder());
    InstallSourceManager(folders.windowsFolder());
    // Noted before the set-up calls below, so that TearDown can put back the value from before the
    // test.
    savedLanguage_ = LanguageFlag;
    InitSharedTools();
    TwainLogEnabled = false;
    InitDeviceTables();
    InitPictureFormats();
    InitProfileStore();
    TipWindowOpen = false;
}

void MainWindowTest::TearDown()
{
    // The main window goes first, while the message box handler and the test's folders still
    // stand.
    close();
    // topLevelWidgets returns a list of its own, so deleting a window does not upset the loop.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("TipF") || w->objectName() == QStringLiteral("HelpF"))
            delete w;
    }
    LanguageFlag = savedLanguage_;
    InitDeviceTables();
    // Empty when SetUp ended early, since GoogleTest calls TearDown even then. Going back here
    // also leaves the temporary folder before its member deletes it.
    if (!savedCurrent_.isEmpty())
        QDir::setCurrent(savedCurrent_);
    boxes.reset();
}

TTessolanF& MainWindowTest::open(const QStringList& arguments, bool showTips)
{
    // The setting is a negative: 1 keeps the tips away. It is written before the window is
    // constructed.
    WriteRegInteger(QStringLiteral("Tip_Off"), showTips ? 0 : 1);
    // On a second call the new window is constructed before the old one is destroyed; call close()
    // first where the two must not overlap. The returned reference ends with the window.
    window = std::make_unique<TTessolanF>(arguments);
    window->show();
    pump(100);
    return *window;
}

void MainWindowTest::close()
{
    window.reset();
    pump(10);
}

void MainWindowTest::pump(int ms)
{
    testsupport::Pump(ms);
}

bool MainWindowTest::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return testsupport::WaitFor(done, timeoutMs);
}

QImage MainWindowTest::canvasOf(ui::PaintBox* box)
{
    // repaint() paints at once, where update() would only queue it; the copy then stays unchanged
    // by later painting.
    box->repaint();
    return box->canvas().copy();
}

}  // namespace windowtesting
