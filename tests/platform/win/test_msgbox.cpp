/*
 * Tests message boxes in two ways: through a handler that answers and records them without a
 * window, and through the real QMessageBox. A real box runs its own event loop until it is closed,
 * so a zero timer is queued beforehand and clicks a button from inside that loop. The handler and
 * the language query are shared by the whole program, so a test that replaces one keeps the former
 * value and puts it back.
 */
#include "platform/win/msgbox.h"
#include "platform/win/uilanguage.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(MessageBox, SeamAnswersAndRecords)
{
    // The list holds the answer the box will get, so no window has to be clicked.
    testsupport::ScopedMessageBoxes boxes({win::IDNO});
    EXPECT_EQ(win::MessageBox(nullptr, "Text", "Title", win::MB_YESNO | win::MB_ICONQUESTION), win::IDNO);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Text");
    EXPECT_EQ(boxes.shown()[0].caption, "Title");
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_YESNO | win::MB_ICONQUESTION);
}

TEST(MessageBox, ButtonsAndDefaultsByStyle)
{
    // The default flag counts along the buttons in the order listed: the second of Yes and No is
    // No. A third default in a box of two buttons falls back to the first.
    const struct {
        unsigned flags;
        QList<int> buttons;
        int def;
    } cases[] = {
        {win::MB_OK, {win::IDOK}, win::IDOK},
        {win::MB_OKCANCEL | win::MB_DEFBUTTON2, {win::IDOK, win::IDCANCEL}, win::IDCANCEL},
        {win::MB_YESNOCANCEL, {win::IDYES, win::IDNO, win::IDCANCEL}, win::IDYES},
        {win::MB_YESNO | win::MB_DEFBUTTON2, {win::IDYES, win::IDNO}, win::IDNO},
        {win::MB_ABORTRETRYIGNORE | win::MB_DEFBUTTON3, {win::IDABORT, win::IDRETRY, win::IDIGNORE}, win::IDIGNORE},
        {win::MB_RETRYCANCEL, {win::IDRETRY, win::IDCANCEL}, win::IDRETRY},
        {win::MB_YESNO | win::MB_DEFBUTTON3, {win::IDYES, win::IDNO}, win::IDYES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::ButtonsOf(c.flags), c.buttons) << c.flags;
        EXPECT_EQ(win::DefaultButtonOf(c.flags), c.def) << c.flags;
    }
}

TEST(MessageBox, RealBoxReturnsTheButtonPressed)
{
    // The test main answers boxes itself; this test wants the real one.
    const win::MessageBoxHandler saved = win::SetMessageBoxHandler({});
    // Press "Nein" in the real box once it is up.
    QTimer::singleShot(0, [] {
        // MessageBox hands out no pointer to its box, so the box is looked up among the top-level
        // windows.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == "Nein")
                        b->click();
            }
        }
    });
    // Returns once the timer has clicked. The caption searched for is German and the test sets no
    // language, so it relies on the one in force; with no matching button the call would keep
    // waiting.
    EXPECT_EQ(win::MessageBox(nullptr, "Wirklich?", "Tessolan 2000", win::MB_YESNO), win::IDNO);
    win::SetMessageBoxHandler(saved);
}

// The standard buttons stand in for the platform's own, which speak the
// program's language: the real box shows each style's captions in it.
TEST(MessageBox, RealBoxShowsItsButtonsInTheProgramsLanguage)
{
    const win::MessageBoxHandler saved = win::SetMessageBoxHandler({});
    const struct {
        win::UiLanguage language;
        unsigned flags;
        QStringList captions;
    } cases[] = {
        {win::UiLanguage::English, win::MB_YESNO, {"Yes", "No"}},
        {win::UiLanguage::English, win::MB_YESNOCANCEL, {"Yes", "No", "Cancel"}},
        {win::UiLanguage::English, win::MB_OKCANCEL, {"OK", "Cancel"}},
        {win::UiLanguage::English, win::MB_ABORTRETRYIGNORE, {"Abort", "Retry", "Ignore"}},
        {win::UiLanguage::German, win::MB_YESNO, {"Ja", "Nein"}},
        {win::UiLanguage::German, win::MB_RETRYCANCEL, {"Wiederholen", "Abbrechen"}},
    };
    for (const auto& c : cases) {
        // The query refers to the loop's current case, so it must be replaced before that case
        // goes out of scope.
        const win::UiLanguageQuery before = win::SetUiLanguageQuery([&] { return c.language; });
        QStringList shown;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Boxes that exist but are not on screen are passed over, so that their captions
                // do not mix with this case's.
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    for (QAbstractButton* b : box->buttons())
                        shown << b->text();
                    // Which button is clicked does not matter, as the result is not looked at; the
                    // click is what lets the call below return.
                    box->buttons().front()->click();
                }
            }
        });
        win::MessageBox(nullptr, "?", "Tessolan 2000", c.flags);
        win::SetUiLanguageQuery(before);
        QStringList sortedShown = shown, sortedWanted = c.captions;
        // Qt orders the buttons by the platform's style, so both lists are sorted and the captions
        // alone are compared.
        sortedShown.sort();
        sortedWanted.sort();
        EXPECT_EQ(sortedShown, sortedWanted) << c.captions.join(u',').toStdString();
    }
    win::SetMessageBoxHandler(saved);
}
