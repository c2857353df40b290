// The profile dialog and the two stamp dialogs through their buttons: what
// they store and delete in the per-user files, what they ask, and how their
// buttons follow the lists.
#include "tests/windows/windowtesting.h"

#include "engine/jobcommands.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/ui/updown.h"
#include "platform/win/inifile.h"
#include "windows/profilm.h"
#include "windows/stempeldelf.h"
#include "windows/stempelf.h"
#include "windows/textf.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

// Opens the file anew on each call, so a check after a click sees what was written to it, not the
// lists in memory such as ProfileNames and StampNames.
QStringList sections(const QString& path)
{
    return win::IniFile(path).readSections();
}

// Exactly one entry must carry the whole text, so a duplicate or a missing entry fails here. The
// assertion leaves only this helper: the calling test goes on with the selection as it was.
void select(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.front());
}

TEST_F(MainWindowTest, TheProfileDialogStoresTheJobUnderATypedNameAndDeletes)
{
    open();
    TCopyOptions options;
    // Starting from the job's own options, two values are changed to ones that can be recognised
    // after the way through the file, 7 and 80.
    GetOptions(*ScanBitmapList, options);
    options.Copies = 7;
    options.BrightnessValue = 80;

    TProfilM dialog(window.get());
    dialog.Options = options;
    EXPECT_FALSE(dialog.SpeichernB->isEnabled());
    EXPECT_FALSE(dialog.LoeschenB->isEnabled()) << "nothing to delete yet";
    // Typed as key events, so the button has to follow the field by itself. The "&" in the name
    // matters further down, where the menu shows it.
    QTest::keyClicks(dialog.ProfilnameE, QStringLiteral("Brief & Fax"));
    EXPECT_TRUE(dialog.SpeichernB->isEnabled());
    dialog.ProfilnameE->clear();
    EXPECT_FALSE(dialog.SpeichernB->isEnabled()) << "an empty name cannot be stored";
    QTest::keyClicks(dialog.ProfilnameE, QStringLiteral("Brief & Fax"));
    QTest::mouseClick(dialog.SpeichernB, Qt::LeftButton);

    EXPECT_EQ(ProfileNames, QStringList{QStringLiteral("Brief & Fax")});
    EXPECT_TRUE(sections(ProfileFilePath()).contains(QStringLiteral("Brief & Fax")));
    // The default of 0 differs from the 7 stored, so a missing section or key cannot pass.
    EXPECT_EQ(win::IniFile(ProfileFilePath()).readInteger(QStringLiteral("Brief & Fax"), QStringLiteral("Kopien"), 0), 7);
    ASSERT_EQ(dialog.ProfilL->count(), 1);
    EXPECT_EQ(dialog.ProfilL->item(0)->text(), QStringLiteral("Brief & Fax"));
    EXPECT_TRUE(dialog.LoeschenB->isEnabled());

    // The menu lists it by its name, whatever its caption shows.
    window->WMInitMenu();
    QAction* item = window->ProfileM->actions().front();
    // Qt takes a single "&" in an action's text as the mark of a shortcut letter, so the caption
    // doubles it. The item's data keeps the plain name, which is the one that finds the profile.
    EXPECT_EQ(item->text(), QStringLiteral("Brief && Fax"));
    EXPECT_EQ(item->data().toString(), QStringLiteral("Brief & Fax"));
    // Applied as the menu applies it: by the name in the item.
    TCopyOptions applied;
    ::LoadProfile(item->data().toString(), applied, *ScanBitmapList);
    EXPECT_EQ(applied.Copies, 7);
    EXPECT_EQ(applied.BrightnessValue, 80);

    // Deleting needs a selection and asks nothing.
    dialog.ProfilL->setCurrentItem(nullptr);
    // A Qt list keeps its current item and its selection apart; both are cleared so that the click
    // finds neither.
    dialog.ProfilL->clearSelection();
    QTest::mouseClick(dialog.LoeschenB, Qt::LeftButton);
    EXPECT_EQ(ProfileNames.size(), 1);
    select(dialog.ProfilL, QStringLiteral("Brief & Fax"));
    QTest::mouseClick(dialog.LoeschenB, Qt::LeftButton);
    EXPECT_TRUE(ProfileNames.isEmpty());
    EXPECT_FALSE(sections(ProfileFilePath()).contains(QStringLiteral("Brief & Fax")));
    EXPECT_EQ(dialog.ProfilL->count(), 0);
    EXPECT_FALSE(dialog.LoeschenB->isEnabled());
    // Covers the whole test: neither storing under a new name nor deleting showed a message.
    EXPECT_TRUE(boxes->shown().empty());
}

// The order of the cases matters. The file starts with 2 copies and each dialog offers 5: "No"
// must leave the 2, then "Yes" puts the 5 in its place. The other way round, the "No" case would
// find 5 already stored.
TEST_F(MainWindowTest, StoringUnderAnExistingNameAsksInGermanAndNeedsYes)
{
    open();
    TCopyOptions options;
    GetOptions(*ScanBitmapList, options);
    options.Copies = 2;
    // Stored without the dialog, so that the name is already taken when the first dialog is built.
    ASSERT_TRUE(::SaveProfile(options, QStringLiteral("Foto"), *ScanBitmapList));

    struct Case {
        int answer;
        std::int32_t stored;
    } cases[] = {{win::IDNO, 2}, {win::IDYES, 5}};
    for (const Case& c : cases) {
        TProfilM dialog(window.get());
        options.Copies = 5;
        dialog.Options = options;
        QTest::keyClicks(dialog.ProfilnameE, QStringLiteral("FOTO"));  // letter case does not count
        // The answer has to be there before the click, because the question comes up while the
        // click is being handled.
        boxes->answer(c.answer);
        // The boxes of both cases gather in one list, so each case counts from where it began: 0
        // to 1, then 1 to 2.
        const std::size_t before = boxes->shown().size();
        QTest::mouseClick(dialog.SpeichernB, Qt::LeftButton);
        ASSERT_EQ(boxes->shown().size(), before + 1);
        const win::MessageBoxCall& box = boxes->shown().back();
        EXPECT_EQ(box.text, QStringLiteral("Ein Profil mit diesem Namen existiert bereits! Überschreiben?"))
            << "a fixed German text also in the English program";
        EXPECT_EQ(box.caption, QStringLiteral("Tessolan 2000"));
        // The low byte holds the button set (lowest four bits) and the icon (next four); higher
        // flags are not compared.
        EXPECT_EQ(box.flags & 0xFF, win::MB_YESNO | win::MB_ICONQUESTION);
        EXPECT_EQ(win::IniFile(ProfileFilePath()).readInteger(QStringLiteral("Foto"), QStringLiteral("Kopien"), 0),
                  c.stored);
        // "FOTO" must not become a second entry beside "Foto".
        EXPECT_EQ(dialog.ProfilL->count(), 1);
    }
}

TEST_F(MainWindowTest, TheReservedNameIsRefusedAndOkStoresNothing)
{
    open();
    {
        TProfilM dialog(window.get());
        GetOptions(*ScanBitmapList, dialog.Options);
        QTest::keyClicks(dialog.ProfilnameE, QStringLiteral("Actual"));
        boxes->answer(win::IDOK);
        QTest::mouseClick(dialog.SpeichernB, Qt::LeftButton);
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("Actual")));
        EXPECT_TRUE(ProfileNames.isEmpty());
        EXPECT_EQ(dialog.ProfilL->count(), 0);
    }
    {
        TProfilM dialog(window.get());
        GetOptions(*ScanBitmapList, dialog.Options);
        QTest::keyClicks(dialog.ProfilnameE, QStringLiteral("Nie gespeichert"));
        QTest::mouseClick(dialog.OKB, Qt::LeftButton);
        // The form's own Result and the dialog code of Qt are two separate values; OK has to set
        // both.
        EXPECT_TRUE(dialog.Result);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(ProfileNames.isEmpty()) << "a name typed but not stored is lost";
    // Nothing was stored in this test, so the file may not exist at all; its sections are read
    // only if it does.
    EXPECT_FALSE(QFile::exists(ProfileFilePath()) && sections(ProfileFilePath()).contains(QStringLiteral("Nie gespeichert")));
    TProfilM dialog(window.get());
    QTest::mouseClick(dialog.AbbruchB, Qt::LeftButton);
    EXPECT_FALSE(dialog.Result);
}

TEST_F(MainWindowTest, TheStampNameDialogReportsWhatWasTyped)
{
    open();
    {
        TStempelF dialog(window.get());
        // False before any click, so the true below can only come from OK.
        EXPECT_FALSE(dialog.Result);
        QTest::keyClicks(dialog.NameE, QStringLiteral("Eingang"));
        QTest::mouseClick(dialog.OKB, Qt::LeftButton);
        EXPECT_TRUE(dialog.Result);
        EXPECT_EQ(dialog.NameE->text(), QStringLiteral("Eingang"));
    }
    {
        TStempelF dialog(window.get());
        QTest::mouseClick(dialog.AbbruchB, Qt::LeftButton);
        EXPECT_FALSE(dialog.Result);
    }
    {
        TStempelF dialog(window.get());
        QTest::mouseClick(dialog.OKB, Qt::LeftButton);
        EXPECT_TRUE(dialog.Result) << "an empty name too: the caller decides";
    }
}

TEST_F(MainWindowTest, TheDeleteStampsDialogDeletesTheChosenStampsUntilNoneIsLeft)
{
    // One stamp is stored under three names, before the dialog is built, since its list is checked
    // right after that.
    TOverlayObject stamp;
    stamp.Lines = {QStringLiteral("x")};
    for (const char* name : {"Eingang", "Kopie & Co", "Vertraulich"})
        ASSERT_TRUE(SaveStamp(QString::fromUtf8(name), stamp));
    open();
    TStempelDelF dialog(window.get());
    ASSERT_EQ(dialog.StempelL->count(), 3);
    EXPECT_EQ(dialog.StempelL->item(1)->text(), QStringLiteral("Kopie & Co"));
    EXPECT_TRUE(dialog.LoeschenB->isEnabled());

    QTest::mouseClick(dialog.LoeschenB, Qt::LeftButton);
    EXPECT_EQ(StampNames.size(), 3) << "nothing without a selection";

    // Deletes the middle entry first, so the remaining rows shift; each stamp is therefore
    // selected by its text, not by its row. After each click the names in memory, the file and the
    // list must agree, with 2, 1 and then 0 left.
    for (const char* name : {"Kopie & Co", "Eingang", "Vertraulich"}) {
        select(dialog.StempelL, QString::fromUtf8(name));
        QTest::mouseClick(dialog.LoeschenB, Qt::LeftButton);
        EXPECT_FALSE(StampNames.contains(QString::fromUtf8(name)));
        EXPECT_FALSE(sections(StampFilePath()).contains(QString::fromUtf8(name)));
        EXPECT_EQ(dialog.StempelL->count(), StampNames.size());
    }
    EXPECT_FALSE(dialog.LoeschenB->isEnabled()) << "the last one deleted";
    EXPECT_TRUE(boxes->shown().empty());

    // "Schließen" is the default and the cancel button.
    dialog.show();
    // The dialog is shown first, as otherwise its being invisible afterwards would prove nothing.
    // Escape gives a Result of true here, unlike the cancel buttons of the other two dialogs.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.Result);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(MainWindowTest, TheDialogsSpeakTheProgramsLanguage)
{
    open();
    TProfilM profile(window.get());
    EXPECT_EQ(profile.windowTitle(), QStringLiteral("Save new profile"));
    EXPECT_EQ(profile.SpeichernB->text(), QStringLiteral("&Save"));
    TStempelF name(window.get());
    EXPECT_EQ(name.windowTitle(), QStringLiteral("Save stamp"));
    EXPECT_EQ(name.AbbruchB->text(), QStringLiteral("&Cancel"));
    TStempelDelF del(window.get());
    EXPECT_EQ(del.OKB->text(), QStringLiteral("&Close"));
    TTextF editor(window.get());
    // The list's type is spelled out because the four pointers have different types, from which
    // none could be deduced.
    for (QWidget* form : std::initializer_list<QWidget*>{&profile, &name, &del, &editor}) {
        for (QWidget* c : form->findChildren<QWidget*>()) {
            // Skips unnamed widgets and the helpers that Qt puts inside its own controls, whose
            // names start with "qt_".
            if (c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
                continue;
            const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c)
                                 || qobject_cast<QLineEdit*>(c) || qobject_cast<QListWidget*>(c)
                                 || qobject_cast<QPlainTextEdit*>(c) || qobject_cast<ui::UpDown*>(c);
            const auto* b = qobject_cast<QAbstractButton*>(c);
            // A button with a caption already tells what it is. A button without one, like a field
            // or a list, goes on to the check below.
            if (!control || (b && !b->text().isEmpty()))
                continue;
            bool labelled = false;
            // A label names a control only when it is tied to it as its buddy; standing beside it
            // is not enough. Without such a label the control needs an accessible name of its own.
            for (QLabel* l : form->findChildren<QLabel*>())
                labelled = labelled || l->buddy() == c;
            EXPECT_TRUE(labelled || !c->accessibleName().isEmpty())
                << form->objectName().toStdString() << "." << c->objectName().toStdString();
        }
    }
}

}  // namespace
