// Shared by the window tests: the real main window on Qt's offscreen platform
// (or on a real X server under Xvfb), with the program folder holding the
// shipped files, the Source Manager of the build over SANE's test backend,
// the CUPS queue of the machine, private settings and per-user folders, and
// every message box and dialog answered by the test or failing it.
#pragma once

#include "engine/globalobjects.h"
#include "engine/scanbitmaplist.h"
#include "platform/ui/modal.h"
#include "platform/ui/popup.h"
#include "tests/platform/twaindsm/dsmtesting.h"
#include "tests/support/testsupport.h"
#include "windows/tessolanf.h"

#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace windowtesting {

// SANE's test backend for the whole test program, set up before anything
// starts SANE.
class SaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<dsmtesting::SaneTestConfig> config_;
};

// Works a file dialog of the program as a user would: chooses file (and
// the filter entry, 1-based, when given) and presses its OK button.
void AnswerFileDialog(QDialog& dialog, const QString& file, int filterIndex = 0);

// True when CUPS lists a print queue.
bool HavePrinter();

// The text controls under root, shown on the screen, that show less than
// their text needs at the font in use: a label, button, check or radio
// button smaller than its size hint (a wrapped label lower than its text at
// its width), a combo box narrower than its longest entry. Each as its name
// and text.
QStringList CutTexts(const QWidget& root);
// The same on every sheet of the window's page controls, each shown in turn.
QStringList CutTextsOnEverySheet(QWidget& window);

// True when the window, its frame included, lies wholly on the available
// area of one screen.
bool WhollyOnAScreen(const QWidget& window);

// Copies the files that ship beside the program into folder.
void CopyShippedFiles(const QString& programFolder);
// Puts the build's TWAIN system files into the folder standing for the
// Windows folder.
void InstallSourceManager(const QString& windowsFolder);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the main window with these arguments and shows it; the tips
    // window stays off unless showTips.
    TTessolanF& open(const QStringList& arguments = {}, bool showTips = false);
    void close();
    // Runs pending events for about ms milliseconds.
    static void pump(int ms = 50);
    // Runs events until done() holds (true) or timeoutMs have passed: for a
    // state that comes in its own time, which a loaded machine may delay.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000);

    // The pane's canvas as last painted.
    static QImage canvasOf(ui::PaintBox* box);

    testsupport::ScopedFolders folders;
    std::unique_ptr<testsupport::ScopedMessageBoxes> boxes;
    // A dialog or popup the test does not expect fails it (the test installs
    // its own handler on top for the ones it answers).
    ui::ScopedDialogHandler unexpectedDialogs{
        [](QDialog& d) { ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString(); }};
    ui::ScopedPopupHandler unexpectedPopups{
        [](QMenu& m) { ADD_FAILURE() << "unexpected popup " << m.objectName().toStdString(); }};
    std::unique_ptr<TTessolanF> window;

private:
    QString savedCurrent_;
    std::unique_ptr<QTemporaryDir> current_;
    std::uint8_t savedLanguage_ = 1;
};

}  // namespace windowtesting
