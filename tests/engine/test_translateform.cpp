// Window translation from the language file, on windows built offscreen, and
// the shipped language file checked against the real windows.
#include "engine/groesseu.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/radiogroup.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/codepage.h"
#include "platform/win/inifile.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

// A settings-dialog-like window with one component of every kind.
struct FixtureWindow {
    // Root of the Qt parent tree. The pointers below own nothing and are valid only as long as
    // this dialog lives.
    QDialog form;
    ui::RadioGroup* scannerTyp;
    QComboBox* masseinheit;
    QComboBox* hintCombo;
    ui::SpeedButton* quietButton;
    ui::SpeedButton* hintButton;
    QLabel* label;
    QLabel* untranslatedLabel;
    QCheckBox* check;
    QAction* menuItem;
    QWidget* sheet;
    QTabWidget* tabs;
    QGroupBox* group;
    QRadioButton* radio;
    QPushButton* button;
    QToolButton* toolButton;
    QLineEdit* edit;

    // Gives the component the object name from which its language file keys are formed, so a name
    // changed here must change in the test texts too. Returns the component with its own type, so
    // creation, naming and storing fit in one statement.
    template <class T>
    T* add(T* w, const char* name)
    {
        w->setObjectName(QString::fromLatin1(name));
        return ui::Own(&form, w);
    }

    // Builds the window with its German texts, so a text that is still German after TranslateForm
    // was left alone. The sheet has to exist before the components placed on it.
    FixtureWindow()
    {
        form.setObjectName(QStringLiteral("ScannerSetupF"));
        form.setWindowTitle(QStringLiteral("Programmeinstellungen"));
        tabs = add(new QTabWidget(&form), "SetupControl");
        sheet = add(new QWidget, "Tab1");
        // The sheet was created without a parent; adding it as a page hands it to the tab widget.
        // Its caption belongs to the tab, yet is translated under the sheet's name, Tab1.
        tabs->addTab(sheet, QStringLiteral("Scanner"));
        scannerTyp = add(new ui::RadioGroup(sheet), "ScannerTypR");
        scannerTyp->setTitle(QStringLiteral("Scannertyp"));
        scannerTyp->setItems({QStringLiteral("Flachbett"), QStringLiteral("Einzug"), QStringLiteral("Beides")});
        masseinheit = add(new QComboBox(sheet), "MasseinheitC");
        masseinheit->addItems({QStringLiteral("Zentimeter"), QStringLiteral("Zoll")});
        hintCombo = add(new QComboBox(sheet), "DatumC");
        ui::SetHint(hintCombo, QStringLiteral("Datumsformat"));
        // Hint translation depends on this switch, not on whether a hint text is present.
        ui::SetShowHint(hintCombo, true);
        quietButton = add(new ui::SpeedButton(&form), "FixS");
        // Hint display is deliberately not switched on here; this button is the counterpart to
        // hintButton.
        ui::SetHint(quietButton, QStringLiteral("Größe fixieren"));
        hintButton = add(new ui::SpeedButton(&form), "TextS");
        ui::SetHint(hintButton, QStringLiteral("Text einfügen"));
        ui::SetShowHint(hintButton, true);
        label = add(new QLabel(QStringLiteral("Auflösung:"), sheet), "AufloesungL");
        untranslatedLabel = add(new QLabel(QStringLiteral("Nur deutsch"), sheet), "NurL");
        check = add(new QCheckBox(QStringLiteral("Einzug benutzen"), sheet), "FeederC");
        // Has no field of its own; the test finds it again by its object name.
        QMenu* menu = add(new QMenu(QStringLiteral("&Datei"), &form), "DateiM");
        menuItem = add(menu->addAction(QStringLiteral("&Beenden")), "BeendenM");
        group = add(new QGroupBox(QStringLiteral("Servereinrichtung: "), sheet), "ServerG");
        radio = add(new QRadioButton(QStringLiteral("Zoll"), sheet), "ZollR");
        button = add(new QPushButton(QStringLiteral("Abbrechen"), &form), "AbbrechenB");
        toolButton = add(new QToolButton(&form), "DateiB");
        toolButton->setText(QStringLiteral("&Datei"));
        // Holds what a user typed, not a caption, so translation must not touch it.
        edit = add(new QLineEdit(QStringLiteral("Eingabe"), sheet), "MailNameE");
    }
};

class TranslateFormTest : public ::testing::Test {
protected:
    // Writes the file in code page 1252, with the name and folder where TranslateForm looks for
    // it. It returns void because ASSERT_TRUE can only be used in such functions.
    void writeLanguageFile(const QString& text)
    {
        ASSERT_TRUE(testsupport::WriteFile(folders.programFolder() + kLanguageFileName, win::ToCp1252(text)));
    }
    testsupport::ScopedFolders folders;
};

// Shows the key forms: the bare name for a caption, name + Hint for a hint, name + Items + number
// from 1 for radio entries, and name + Item + number from 0 for combo box entries. The keys stand
// in a section named after the window, and the window's title uses that same name as its key.
TEST_F(TranslateFormTest, EveryKindOfComponent)
{
    writeLanguageFile(QStringLiteral(
        "[ScannerSetupF]\r\n"
        "ScannerSetupF=Program settings\r\n"
        "Tab1=Scanner\r\n"
        "ScannerTypR=Scanner type\r\n"
        "ScannerTypRItems1=Flatbed\r\n"
        "ScannerTypRItems3=Both\r\n"
        "MasseinheitCItem0=\r\n"
        "MasseinheitCItem1=Inch\r\n"
        "DatumCHint=Date format\r\n"
        "FixSHint=Fix size\r\n"
        "TextSHint=Insert text\r\n"
        "AufloesungL=Resolution:\r\n"
        "FeederC=Use feeder\r\n"
        "DateiM=&File\r\n"
        "BeendenM=E&xit\r\n"
        "ServerG=Server set-up:\r\n"
        "ZollR=Inches\r\n"
        "AbbrechenB=Cancel\r\n"
        "DateiB=&File\r\n"
        "MailNameE=not an edit field's text\r\n"));
    FixtureWindow w;
    TranslateForm(&w.form, kLanguageFileName);

    EXPECT_EQ(w.form.windowTitle(), QStringLiteral("Program settings"));
    EXPECT_EQ(w.tabs->tabText(0), QStringLiteral("Scanner"));
    EXPECT_EQ(w.scannerTyp->title(), QStringLiteral("Scanner type"));
    // Items2 is absent from the file, and a radio entry without a translation becomes blank rather
    // than staying German. Combo box entries behave the other way, as the next check shows.
    EXPECT_EQ(w.scannerTyp->items(), (QStringList{"Flatbed", "", "Both"}));
    EXPECT_EQ(w.masseinheit->itemText(0), QStringLiteral("Zentimeter"));  // empty value keeps it
    EXPECT_EQ(w.masseinheit->itemText(1), QStringLiteral("Inch"));
    EXPECT_EQ(ui::Hint(w.hintCombo), QStringLiteral("Date format"));
    EXPECT_EQ(ui::Hint(w.quietButton), QStringLiteral("Größe fixieren"));  // hint display off
    EXPECT_EQ(ui::Hint(w.hintButton), QStringLiteral("Insert text"));
    // The tool tip has to follow the hint, since that is what Qt displays.
    EXPECT_EQ(w.hintButton->toolTip(), QStringLiteral("Insert text"));
    EXPECT_EQ(w.label->text(), QStringLiteral("Resolution:"));
    EXPECT_EQ(w.untranslatedLabel->text(), QStringLiteral("Nur deutsch"));
    EXPECT_EQ(w.check->text(), QStringLiteral("Use feeder"));
    EXPECT_EQ(w.form.findChild<QMenu*>(QStringLiteral("DateiM"))->title(), QStringLiteral("&File"));
    EXPECT_EQ(w.menuItem->text(), QStringLiteral("E&xit"));
    EXPECT_EQ(w.group->title(), QStringLiteral("Server set-up:"));
    EXPECT_EQ(w.radio->text(), QStringLiteral("Inches"));
    EXPECT_EQ(w.button->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(w.toolButton->text(), QStringLiteral("&File"));
    // The file does contain a MailNameE key, so this proves that edit fields are skipped, not
    // merely untranslated.
    EXPECT_EQ(w.edit->text(), QStringLiteral("Eingabe"));
}

TEST_F(TranslateFormTest, SectionAndKeysInAnotherLetterCase)
{
    writeLanguageFile(QStringLiteral("[scannersetupf]\r\nSCANNERTYPRITEMS2=Feeder\r\naufloesungl=Resolution:\r\n"));
    FixtureWindow w;
    TranslateForm(&w.form, kLanguageFileName);
    // ITEMS2 counts from 1 and so fills index 1; the entries beside it have no key and go blank.
    EXPECT_EQ(w.scannerTyp->items(), (QStringList{"", "Feeder", ""}));
    EXPECT_EQ(w.label->text(), QStringLiteral("Resolution:"));
    // The section was found, but it has no key for the title, so the title stays German.
    EXPECT_EQ(w.form.windowTitle(), QStringLiteral("Programmeinstellungen"));
}

// The file exists but has no section for this window, so every lookup comes back empty. Displayed
// hints and radio entries take over that empty text, while captions and combo box entries keep
// their German one.
TEST_F(TranslateFormTest, MissingSectionClearsHintsAndRadioEntriesOnly)
{
    writeLanguageFile(QStringLiteral("[AndereF]\r\nAufloesungL=Resolution:\r\n"));
    FixtureWindow w;
    TranslateForm(&w.form, kLanguageFileName);
    EXPECT_EQ(w.scannerTyp->items(), (QStringList{"", "", ""}));
    EXPECT_EQ(ui::Hint(w.hintButton), QString());
    EXPECT_EQ(ui::Hint(w.hintCombo), QString());
    // Survives because its display is off, so its hint is never looked up.
    EXPECT_EQ(ui::Hint(w.quietButton), QStringLiteral("Größe fixieren"));
    EXPECT_EQ(w.label->text(), QStringLiteral("Auflösung:"));
    EXPECT_EQ(w.masseinheit->itemText(0), QStringLiteral("Zentimeter"));
}

// No file is written here. Unlike a missing section, a missing file must stop the translation
// before anything is cleared, or the radio group would lose its entries.
TEST_F(TranslateFormTest, MissingLanguageFileLeavesTheGermanWindowWhole)
{
    FixtureWindow w;
    TranslateForm(&w.form, kLanguageFileName);
    EXPECT_EQ(w.scannerTyp->items(), (QStringList{"Flachbett", "Einzug", "Beides"}));
    EXPECT_EQ(ui::Hint(w.hintButton), QStringLiteral("Text einfügen"));
    EXPECT_EQ(w.form.windowTitle(), QStringLiteral("Programmeinstellungen"));
}

// TranslationKeys returns the keys in capitals and works from the window alone, without a language
// file. It has to follow the same rules as TranslateForm, so a change to one needs the matching
// change to the other.
TEST_F(TranslateFormTest, KeysTheWindowUnderstands)
{
    FixtureWindow w;
    const QSet<QString> keys = TranslationKeys(&w.form);
    for (const char* k : {"SCANNERSETUPF", "SCANNERTYPR", "SCANNERTYPRITEMS1", "SCANNERTYPRITEMS3", "MASSEINHEITCITEM0",
                          "MASSEINHEITCITEM1", "DATUMCHINT", "TEXTSHINT", "AUFLOESUNGL", "BEENDENM", "TAB1"})
        EXPECT_TRUE(keys.contains(QString::fromLatin1(k))) << k;
    // In turn: radio numbers before 1 and after 3, a combo box number past its two entries, a hint
    // that is not displayed, an edit field, and two components that have no caption of their own.
    for (const char* k : {"SCANNERTYPRITEMS0", "SCANNERTYPRITEMS4", "MASSEINHEITCITEM2", "FIXSHINT", "MAILNAMEE",
                          "MASSEINHEITC", "SETUPCONTROL"})
        EXPECT_FALSE(keys.contains(QString::fromLatin1(k))) << k;
}

TEST(ShippedLanguageFile, TranslatesThePictureSizeQuestion)
{
    testsupport::ScopedFolders folders;
    // QFile::copy does not overwrite, so this also requires that the folder holds no language file
    // yet.
    ASSERT_TRUE(QFile::copy(testsupport::SourceDir() + QStringLiteral("/programfolder/") + kLanguageFileName,
                            folders.programFolder() + kLanguageFileName));
    const std::uint8_t savedFlag = LanguageFlag;
    // Must be set, and the file must be in place, before the dialog is built: nothing here calls
    // TranslateForm, so the texts checked below have to come from the constructor.
    LanguageFlag = 1;
    TGroesseF dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Missing information..."));
    EXPECT_EQ(dialog.MassE->itemText(1), QStringLiteral("Inch"));
    EXPECT_EQ(dialog.OKB->text(), QStringLiteral("&OK"));
    // The flag is a global that other tests read as well.
    LanguageFlag = savedFlag;
}

}  // namespace
