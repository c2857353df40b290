// The shipped language file against the program's windows: every section
// names a window, every key a component of it, and the English program
// shows no German caption where the file has the English one.
#include "tests/windows/windowtesting.h"

#include "engine/groesseu.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/inifile.h"
#include "twain/twainu.h"
#include "windows/aboutf.h"
#include "windows/mailf.h"
#include "windows/profilm.h"
#include "windows/scannersetupf.h"
#include "windows/stempeldelf.h"
#include "windows/stempelf.h"
#include "windows/textf.h"
#include "windows/tipf.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QComboBox>
#include "platform/ui/pagecontrol.h"

#include <functional>
#include <map>
#include <memory>

namespace {

using windowtesting::MainWindowTest;

QString shippedFile()
{
    return testsupport::SourceDir() + QStringLiteral("/programfolder/") + kLanguageFileName;
}

// The program's windows by form name, built as the program builds them; the
// main window is the fixture's.
using WindowFactory = std::function<std::unique_ptr<QWidget>()>;
const std::map<QString, WindowFactory>& dialogWindows()
{
    static const std::map<QString, WindowFactory> windows = {
        {QStringLiteral("GroesseF"), [] { return std::make_unique<TGroesseF>(); }},
        {QStringLiteral("TwainF"), [] { return std::make_unique<TTwainF>(); }},
        {QStringLiteral("TextF"), [] { return std::make_unique<TTextF>(); }},
        {QStringLiteral("MailF"), [] { return std::make_unique<TMailF>(); }},
        {QStringLiteral("ProfilM"), [] { return std::make_unique<TProfilM>(); }},
        {QStringLiteral("StempelF"), [] { return std::make_unique<TStempelF>(); }},
        {QStringLiteral("StempelDelF"), [] { return std::make_unique<TStempelDelF>(); }},
        {QStringLiteral("TipF"), [] { return std::make_unique<TTipF>(); }},
        {QStringLiteral("AboutF"), [] { return std::make_unique<TAboutF>(); }},
        {QStringLiteral("ScannerSetupF"), [] { return std::make_unique<TScannerSetupF>(); }},
    };
    return windows;
}

TEST_F(MainWindowTest, EverySectionAndKeyOfTheShippedFileNamesAWindowAndComponent)
{
    const win::IniFile ini(shippedFile());
    // Built in German, as the program builds them before translating.
    LanguageFlag = 0;
    InitDeviceTables();
    TTessolanF& main = open();
    int checked = 0;
    for (const QString& section : ini.readSections()) {
        std::unique_ptr<QWidget> dialog;
        QWidget* form = nullptr;
        if (section.compare(QStringLiteral("TessolanF"), Qt::CaseInsensitive) == 0) {
            form = &main;
        } else {
            const auto it = std::find_if(dialogWindows().begin(), dialogWindows().end(), [&](const auto& w) {
                return w.first.compare(section, Qt::CaseInsensitive) == 0;
            });
            if (it == dialogWindows().end()) {
                ADD_FAILURE() << "section [" << qPrintable(section) << "] names no window";
                continue;
            }
            dialog = it->second();
            form = dialog.get();
        }
        const QSet<QString> keys = TranslationKeys(form);
        for (const QString& key : ini.readSection(section)) {
            EXPECT_TRUE(keys.contains(key.toUpper()))
                << "[" << qPrintable(section) << "] " << qPrintable(key) << " names no component";
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(MainWindowTest, TheEnglishMainWindowShowsNoGermanCaption)
{
    TTessolanF& w = open();
    // Shown once: the window has translated itself from the shipped file.
    const win::IniFile ini(shippedFile());
    const QStringList keys = ini.readSection(QStringLiteral("TessolanF"));
    ASSERT_FALSE(keys.isEmpty());
    int compared = 0;
    for (QObject* c : ui::Components(&w)) {
        const QString caption = ui::Caption(c);
        if (caption.isEmpty() || ui::KindOf(c) == ui::ComponentKind::Other)
            continue;
        // Value labels and the like show numbers; everything with words must
        // have come from the file.
        bool words = false;
        for (const QChar ch : caption)
            words = words || ch.isLetter();
        if (!words || caption == QStringLiteral("dpi") || caption == QStringLiteral("C"))
            continue;
        EXPECT_TRUE(keys.contains(c->objectName(), Qt::CaseInsensitive))
            << c->objectName().toStdString() << " keeps its German caption \"" << caption.toStdString() << "\"";
        ++compared;
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(w.DateiB->text(), QStringLiteral("&File"));
    EXPECT_EQ(w.DruckenM->text(), QStringLiteral("P&rint...\tCtrl+D")) << "the shortcut stays beside the caption";
    EXPECT_EQ(w.OriginalKopie->tabText(1), QStringLiteral("Copy"));
    EXPECT_EQ(w.KopierenB->accessibleName(), QStringLiteral("Copy"));
    // The tables of the English program.
    EXPECT_EQ(w.FarbStandardC->itemText(0), ColorPresets[0].Name);
}

TEST_F(MainWindowTest, TheGermanCaptionsStayWithoutALanguageFile)
{
    QFile::remove(folders.programFolder() + kLanguageFileName);
    TTessolanF& w = open();
    EXPECT_EQ(w.DateiB->text(), QStringLiteral("&Datei"));
    EXPECT_EQ(w.KopierenB->accessibleName(), QStringLiteral("Kopieren"));
}

}  // namespace
