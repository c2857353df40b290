// The tips window through the real window: the tip sequence across openings,
// the title, the stored values, a broken or empty tips file, placement, the
// window at start and from the Help menu, and the shipped tips.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/win/codepage.h"
#include "platform/win/registry.h"
#include "windows/tipf.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <optional>

namespace {

using windowtesting::MainWindowTest;

// Seven line ends of text and gaps but only five tips: the empty lines are there to be skipped,
// one line ends in CR LF, and the umlaut in the last tip tests the code page conversion.
const QString kFiveTips = QStringLiteral("Erster Tipp\nZweiter Tipp\n\nDritter Tipp\r\nVierter Tipp\n\n\nFünfter Tipp\n");

class Tips : public MainWindowTest {
protected:
    // The base fixture can skip the test, but a skip only leaves the base's own SetUp, so it is
    // checked here before anything is written. Deleting the key gives each test a start with no
    // stored values.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (IsSkipped())
            return;
        writeTips(kFiveTips);
        key().deleteKey();
    }

    // ASSERT_TRUE returns from the function it stands in, which must be void; on a failed write
    // this helper ends while the calling test runs on.
    void writeTips(const QString& text)
    {
        ASSERT_TRUE(testsupport::WriteFile(folders.programFolder() + kTipsFileName, win::ToCp1252(text)));
    }
    static win::RegistryKey key() { return win::RegistryKey(win::kProgramKey); }
    // An empty optional equals no number, so a comparison such as stored("AktTip") with 4 also
    // fails when the value is missing.
    static std::optional<std::int32_t> stored(const char* name) { return key().readInteger(QLatin1String(name)); }
    static void store(const char* name, std::int32_t v) { key().writeInteger(QLatin1String(name), v); }

    // A tips window as the main window opens it.
    QPointer<TTipF> openTips()
    {
        // The window has no parent, so nothing else deletes it. The QPointer turns null once it
        // has been freed, which is how the tests see that it is gone.
        QPointer<TTipF> tips = new TTipF(nullptr);
        tips->RegistryKey = QStringLiteral("\\Software\\Quorvex\\Tessolan 2.0");
        tips->show();
        pump(20);
        return tips;
    }
    void closeTips(QPointer<TTipF>& tips)
    {
        // The window may already have closed itself, for example after a failed read; the click is
        // then left out.
        if (tips)
            tips->SchliessenB->click();
        // Events must run before the check, as the window may be freed only after the click has
        // returned.
        pump(20);
        EXPECT_TRUE(tips.isNull()) << "a closed tips window is freed";
    }
    // The trailing space belongs to the title: tip 1 of 5 reads "Did you know? (1/5) " in English.
    static QString title(int n, int count) { return LoadText(136) + QStringLiteral(" (%1/%2) ").arg(n).arg(count); }
};

TEST_F(Tips, StartsAtTheStoredTipStoresTheNextAndWrapsOnWeiter)
{
    // All four values are stored together because reading stops at the first missing one, and the
    // window would then start at tip 1 instead of 3.
    store("AktTip", 3);
    store("Tip_Left", -1);
    store("Tip_Top", -1);
    store("Tip_Off", 0);
    QPointer<TTipF> tips = openTips();
    ASSERT_TRUE(tips);
    EXPECT_TRUE(TipWindowOpen);
    EXPECT_EQ(tips->TipL->text(), QStringLiteral("Dritter Tipp")) << "empty lines do not count; CR LF ends a line";
    EXPECT_EQ(tips->TitelG->title(), title(3, 5));
    EXPECT_EQ(stored("AktTip"), 4);
    // Four clicks from tip 3 give 4, 5, 1, 2, so the wrap from the last tip to the first lies in
    // the middle of the run.
    const char* const next[] = {"Vierter Tipp", "Fünfter Tipp", "Erster Tipp", "Zweiter Tipp"};
    for (const char* text : next) {
        tips->WeiterB->click();
        EXPECT_EQ(tips->TipL->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(tips->TitelG->title(), title(2, 5));
    // The 4 was written on opening. The next opening therefore continues after the tip first
    // shown, however many tips were leafed through.
    EXPECT_EQ(stored("AktTip"), 4) << "Weiter stores nothing";
    closeTips(tips);
    EXPECT_FALSE(TipWindowOpen);
}

// The shown text and the title number are kept apart because they can disagree: a stored 9 gives
// no text but still the title number 9.
struct StartCase {
    std::optional<std::int32_t> aktTip;  // empty: not stored
    QString shown;
    int titleNumber;
    std::int32_t storedNext;
};

TEST_F(Tips, TheStartTipAndWhatIsStoredForTheNextOpening)
{
    // The stored successor is n + 1, but 5 of 5 goes back to 1. Zero and negative numbers are
    // raised to 1 before use, so both store 2.
    const StartCase cases[] = {
        {std::nullopt, QStringLiteral("Erster Tipp"), 1, 2},  // first run
        {1, QStringLiteral("Erster Tipp"), 1, 2},
        {5, QStringLiteral("Fünfter Tipp"), 5, 1},
        {9, QString(), 9, 1},  // beyond the tips: nothing shown, starts again
        {0, QStringLiteral("Erster Tipp"), 1, 2},
        {-7, QStringLiteral("Erster Tipp"), 1, 2},
    };
    for (const StartCase& c : cases) {
        // -999 only labels the case without a stored number in a failure message; it is never
        // written to the registry.
        SCOPED_TRACE(c.aktTip ? *c.aktTip : -999);
        // The window stores its place and switch when it closes, so without this the values of one
        // case would reach the next.
        key().deleteKey();
        if (c.aktTip) {
            store("AktTip", *c.aktTip);
            store("Tip_Left", -1);
            store("Tip_Top", -1);
            store("Tip_Off", 0);
        }
        QPointer<TTipF> tips = openTips();
        ASSERT_TRUE(tips);
        EXPECT_EQ(tips->TipL->text(), c.shown);
        EXPECT_EQ(tips->TitelG->title(), title(c.titleNumber, 5));
        EXPECT_EQ(stored("AktTip"), c.storedNext);
        closeTips(tips);
    }
}

TEST_F(Tips, ReadingStopsAtTheFirstMissingValueAndStartsAtTipOne)
{
    // Tip_Top missing: the left edge read before it stays, the tip is 1.
    store("AktTip", 4);
    store("Tip_Left", 120);
    QPointer<TTipF> tips = openTips();
    ASSERT_TRUE(tips);
    EXPECT_EQ(tips->TipL->text(), QStringLiteral("Erster Tipp"));
    EXPECT_EQ(tips->x(), 120);
    // Only the top edge falls back to the form's own place, which is (50, 60); the stored 120
    // remains as the left edge.
    EXPECT_EQ(tips->y(), 60);
    EXPECT_FALSE(tips->KeineAnzeige->isChecked());
    closeTips(tips);
}

TEST_F(Tips, PlaceAndSwitchAreStoredWhenTheWindowGoes)
{
    store("AktTip", 2);
    store("Tip_Left", 140);
    store("Tip_Top", 90);
    // The switch does not keep a window opened directly from showing; it only sets the check box.
    store("Tip_Off", 1);
    QPointer<TTipF> tips = openTips();
    ASSERT_TRUE(tips);
    EXPECT_EQ(tips->pos(), QPoint(140, 90));
    EXPECT_TRUE(tips->KeineAnzeige->isChecked());
    // Switch and place are both changed from what was stored, so the values checked after closing
    // can only come from the window itself.
    tips->KeineAnzeige->setChecked(false);
    tips->move(200, 150);
    closeTips(tips);
    EXPECT_EQ(stored("Tip_Left"), 200);
    EXPECT_EQ(stored("Tip_Top"), 150);
    EXPECT_EQ(stored("Tip_Off"), 0);

    tips = openTips();
    tips->KeineAnzeige->setChecked(true);
    // Escape closes it like the close button.
    QTest::keyClick(tips.data(), Qt::Key_Escape);
    pump(20);
    EXPECT_TRUE(tips.isNull());
    EXPECT_EQ(stored("Tip_Off"), 1);
}

TEST_F(Tips, APlaceOffEveryScreenGivesTheFormsPlace)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One place each to the right, above left and below the primary screen. On a screen 800 pixels
    // wide starting at 0, right() is 799 and the first x is 1299.
    const QPoint places[] = {QPoint(screen.right() + 500, 10), QPoint(-3000, -3000), QPoint(10, screen.bottom() + 5)};
    for (const QPoint p : places) {
        store("AktTip", 1);
        store("Tip_Left", p.x());
        store("Tip_Top", p.y());
        store("Tip_Off", 0);
        QPointer<TTipF> tips = openTips();
        ASSERT_TRUE(tips);
        EXPECT_EQ(tips->pos(), QPoint(50, 60)) << p.x() << "," << p.y();
        closeTips(tips);
    }
}

TEST_F(Tips, AMissingTipsFileIsShownInTheErrorBoxAndTheWindowGoes)
{
    store("AktTip", 2);
    store("Tip_Left", -1);
    store("Tip_Top", -1);
    store("Tip_Off", 0);
    QFile::remove(folders.programFolder() + kTipsFileName);
    // The answer has to be waiting before the window opens, as the box comes up while openTips or
    // the pump after it runs.
    boxes->answer(win::IDOK);
    QPointer<TTipF> tips = openTips();
    pump(50);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.contains(kTipsFileName)) << boxes->shown()[0].text.toStdString();
    EXPECT_TRUE(tips.isNull()) << "no empty window stays behind";
    EXPECT_FALSE(TipWindowOpen);
    // A successful opening would have stored 3. After a failed one the number stays, so the same
    // tip comes next time.
    EXPECT_EQ(stored("AktTip"), 2) << "not written";
}

// A tips file that is a FIFO, a link to a device or far too large is not
// read: the window shows why and goes, and the program never waits on it
// or fills its memory with it.
TEST_F(Tips, ATipsFileThatIsNoOrdinaryFileOrTooLargeIsRefusedWithItsReason)
{
    store("AktTip", 2);
    store("Tip_Left", -1);
    store("Tip_Top", -1);
    store("Tip_Off", 0);
    const QString path = folders.programFolder() + kTipsFileName;
    const struct {
        const char* kind;
        const char* reason;
    } cases[] = {
        {"fifo", "sie ist keine gewöhnliche Datei"},
        {"device", "sie ist keine gewöhnliche Datei"},
        {"huge", "sie ist größer als 64 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears what the case before left at this path; for the device case that removes the
        // link, not the device.
        QFile::remove(path);
        // Declared inside the loop, so the guard lasts through the checks of its own case and is
        // gone before the next.
        std::optional<testsupport::FifoGuard> fifo;
        if (std::string(c.kind) == "fifo") {
            fifo.emplace(path);
            ASSERT_TRUE(fifo->made());
        } else if (std::string(c.kind) == "device") {
            // Reading /dev/zero never reaches an end, so the refusal has to come before the
            // contents are read.
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QFile f(path);
            // One byte over the limit: 64 << 20 is 67,108,864, and the file is 67,108,865 bytes
            // long.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize((qint64{64} << 20) + 1));
        }
        // The list of boxes grows over the three cases, so each case checks for exactly one more.
        const std::size_t shownBefore = boxes->shown().size();
        boxes->answer(win::IDOK);
        QPointer<TTipF> tips = openTips();
        pump(50);
        ASSERT_EQ(boxes->shown().size(), shownBefore + 1);
        EXPECT_EQ(boxes->shown().back().text,
                  QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden: %2").arg(path, QString::fromUtf8(c.reason)));
        EXPECT_TRUE(tips.isNull()) << "no empty window stays behind";
        EXPECT_FALSE(TipWindowOpen);
        EXPECT_EQ(stored("AktTip"), 2) << "not written";
        if (fifo) {
            // Opening a FIFO for reading normally blocks until something opens it for writing, so
            // the window has to recognise it without such an open.
            EXPECT_FALSE(fifo->releasedAReader()) << "the window waited for a writer";
        }
    }
}

TEST_F(Tips, AFileWithoutTipsShowsNoneAndStartsAgainAtOne)
{
    writeTips(QStringLiteral("\n\r\n\n"));
    store("AktTip", 3);
    store("Tip_Left", -1);
    store("Tip_Top", -1);
    store("Tip_Off", 0);
    QPointer<TTipF> tips = openTips();
    ASSERT_TRUE(tips);
    EXPECT_EQ(tips->TipL->text(), QString());
    // The stored 3 stays in the title though there are no tips. As it lies beyond the count of 0,
    // 1 is stored for the next opening.
    EXPECT_EQ(tips->TitelG->title(), title(3, 0));
    EXPECT_EQ(stored("AktTip"), 1);
    tips->WeiterB->click();
    EXPECT_EQ(tips->TitelG->title(), title(1, 0));
    closeTips(tips);
}

TEST_F(Tips, ATipIsShownAsWrittenInItsCodePage)
{
    writeTips(QStringLiteral("<b>Fett?</b> Größe & Maße\n"));
    QPointer<TTipF> tips = openTips();
    ASSERT_TRUE(tips);
    EXPECT_EQ(tips->TipL->text(), QStringLiteral("<b>Fett?</b> Größe & Maße"));
    EXPECT_EQ(tips->TipL->textFormat(), Qt::PlainText);
    closeTips(tips);
}

TEST_F(Tips, TheMainWindowShowsTipsAtStartUnlessSwitchedOff)
{
    open({}, true);
    pump(50);
    TTipF* shown = nullptr;
    // The main window creates the tips window itself, so the test has to search the top-level
    // windows for it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<TTipF*>(w); t && t->isVisible())
            shown = t;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->TipL->text(), QStringLiteral("Erster Tipp"));
    // In English, as the program runs.
    EXPECT_EQ(shown->WeiterB->text(), QStringLiteral("&Next"));
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Tips & Tricks"));
    EXPECT_EQ(shown->TitelG->title(), QStringLiteral("Did you know? (1/5) "));
    shown->KeineAnzeige->setChecked(true);
    shown->close();
    pump(20);
    EXPECT_EQ(stored("Tip_Off"), 1);
    close();

    open();  // the fixture's open reads Tip_Off as the window does
    pump(50);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<TTipF*>(w) && w->isVisible()) << "switched off";
}

TEST_F(Tips, TheHelpMenuOpensOneTipsWindowAndFocusesItWhenOpen)
{
    TTessolanF& w = open();
    // Hidden windows count too, so a closed one that was not freed would raise the number.
    auto tipsWindows = [] {
        QList<TTipF*> found;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* tips = qobject_cast<TTipF*>(t))
                found << tips;
        return found;
    };
    ASSERT_TRUE(tipsWindows().isEmpty());
    w.TipsundTricksM->trigger();
    pump(20);
    ASSERT_EQ(tipsWindows().size(), 1);
    QPointer<TTipF> first = tipsWindows().front();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(stored("AktTip"), 2);
    // Takes the focus away from the tips window first; otherwise the later focus check could pass
    // without the menu doing anything.
    w.activateWindow();
    pump(20);
    w.TipsundTricksM->trigger();
    pump(20);
    EXPECT_EQ(tipsWindows().size(), 1) << "the open one is focused, no second one";
    // Activation may arrive only with later events, so the check is repeated until it holds or
    // times out.
    QTRY_VERIFY(first->isActiveWindow());
    // Still 2: focusing the open window does not use up a tip, while a second opening would have
    // stored 3.
    EXPECT_EQ(stored("AktTip"), 2);
    closeTips(first);
    w.TipsundTricksM->trigger();
    pump(20);
    ASSERT_EQ(tipsWindows().size(), 1);
    EXPECT_EQ(tipsWindows().front()->TipL->text(), QStringLiteral("Zweiter Tipp"));
}

TEST_F(Tips, EveryShippedTipIsBilingualAndFitsTheWindow)
{
    // QFile::copy does not overwrite an existing file, so the one written by SetUp has to go
    // first.
    QFile::remove(folders.programFolder() + kTipsFileName);
    ASSERT_TRUE(QFile::copy(testsupport::SourceDir() + QStringLiteral("/programfolder/") + kTipsFileName,
                            folders.programFolder() + kTipsFileName));
    QPointer<TTipF> tips = openTips();
    ASSERT_TRUE(tips);
    const int count = tips->TipCount();
    // Without a lower bound, a file read as empty would pass, as the loop would check nothing.
    EXPECT_GE(count, 15);
    for (int n = 1; n <= count; ++n) {
        tips->ShowTip(n);
        const QString tip = tips->TipL->text();
        // German first, then English, on one line.
        EXPECT_EQ(tip.count(QStringLiteral(" — ")), 1) << n;
        const QRect room = tips->TipL->contentsRect();
        // The text is wrapped at the label's width, so a tip that is too long shows up as extra
        // height.
        const QRect needed = QFontMetrics(tips->TipL->font()).boundingRect(room, Qt::TextWordWrap, tip);
        EXPECT_LE(needed.height(), room.height()) << "tip " << n << " is cut off";
    }
    closeTips(tips);
}

}  // namespace
