// The main window's overlay commands through its menus, popups, shortcuts
// and tool buttons: covers, highlighters and texts inserted at their places,
// coloured, framed, aligned, edited and deleted; stamps saved, listed,
// inserted and deleted; the clipboard, the new copy, the colour presets, the
// free resolution and the web page.
#include "tests/windows/windowtesting.h"
#include "windows/webpages.h"

#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/profilestore.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "engine/textlayout.h"
#include "platform/print/printer.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/windowlayer.h"
#include "platform/ui/statusbar.h"
#include "platform/win/inifile.h"
#include "twain/twaincapabilities.h"
#include "twain/twainpanel.h"
#include "windows/stempeldelf.h"
#include "windows/stempelf.h"
#include "windows/textf.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include <cmath>

namespace {

using windowtesting::MainWindowTest;

// Dereferences the global job afresh at each call. Tests that close and reopen the window call it
// again afterwards and do not reuse a reference taken before the restart.
TRectList& copyList()
{
    return *ScanBitmapList->CopyList;
}

// The mouse moved over a control of the window, as the window sees it.
void moveMouse(QWidget* over, QPoint at)
{
    // The event carries the point twice, local to the control and global on the screen, because a
    // handler may read either. No button is given, so it counts as plain movement and not as a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(over->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(over, &move);
}

// Sends a context menu event after a move to the same point. The pane's inserts take their place
// from the last mouse position the window has seen, so without the move an object would land at an
// older point.
void rightClick(QWidget* over, QPoint at)
{
    moveMouse(over, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, over->mapToGlobal(at));
    // sendEvent returns only after the event has been handled, so popup and dialog handlers have
    // run and a test may check the result on its next line.
    QApplication::sendEvent(over, &menu);
}

// Answers every popup by its name: the action to trigger in it, or none.
ui::PopupHandler choosing(std::map<QString, QAction*> choices)
{
    // The map is moved into the handler and lives as long as it does. The actions in it are only
    // borrowed from the window, so the window must outlive the handler.
    return [choices = std::move(choices)](QMenu& menu) {
        const auto it = choices.find(menu.objectName());
        // A popup whose name is not in the map, or is mapped to null, gets no trigger and so
        // behaves as one closed without a choice. The pending insert test relies on this by
        // leaving out ColorMenuP.
        if (it != choices.end() && it->second)
            it->second->trigger();
    };
}

// A dialog of type D answered by f (which closes it or leaves it open).
template <class D>
ui::DialogHandler answering(std::function<void(D&)> f)
{
    // f is moved into the returned handler, so the lambda given by a test may be a temporary.
    // Anything that lambda captures by reference must still outlive the handler.
    return [f = std::move(f)](QDialog& d) {
        auto* dialog = qobject_cast<D*>(&d);
        // ASSERT_NE returns from this lambda only, which keeps the null pointer from being
        // dereferenced below. The test itself goes on and is marked as failed.
        ASSERT_NE(dialog, nullptr) << "unexpected dialog " << d.objectName().toStdString();
        f(*dialog);
    };
}

// The printer the window's copy side stands for, as monochrome.
class MonochromeSource : public print::PrinterSource {
public:
    // Takes the capabilities of the current printer and replaces the number of colours alone, so
    // the page measures stay the same and a difference in behaviour can only come from the 2.
    print::DeviceCaps caps() const override
    {
        print::DeviceCaps c = print::Printer::Instance().caps();
        c.NumColors = 2;
        return c;
    }
    // Passed through unchanged, so that paper and orientation agree with the capabilities above.
    print::DevMode devMode() const override { return print::Printer::Instance().devMode(); }
};

// Relies on AddObject selecting the object it adds: after two adds the items must act on index 1
// and leave index 0 alone. The text added later takes the selection over for the alignment items.
TEST_F(MainWindowTest, FillColourFrameAndAlignmentItemsChangeOnlyTheSelectedObject)
{
    TTessolanF& w = open();
    TRectList& copy = copyList();
    copy.AddObject(TRect{0, 0, 5000, 2000}, okCover);
    copy.AddObject(TRect{0, 3000, 5000, 5000}, okHighlighter);
    const struct {
        QAction* item;
        // An RGB value with red in the lowest byte, or -1 for no fill at all.
        std::int32_t colour;
    } colours[] = {
        {w.RotM, RGB(255, 0, 0)},       {w.GruenM, RGB(0, 255, 0)},     {w.GelbM, RGB(255, 255, 0)},
        {w.BlauM, RGB(0, 0, 255)},      {w.LilaM, RGB(255, 128, 255)},  {w.TuerkisM, RGB(128, 255, 255)},
        {w.WeissM, RGB(255, 255, 255)}, {w.GrauM, RGB(128, 128, 128)},  {w.SchwarzM, RGB(0, 0, 0)},
        {w.KeineM, -1},
    };
    for (const auto& c : colours) {
        c.item->trigger();
        EXPECT_EQ(copy.Objects[1].Color, c.colour) << c.item->objectName().toStdString();
        // Yellow was never set here, so it is the colour AddObject gives a cover.
        EXPECT_EQ(copy.Objects[0].Color, RGB(255, 255, 0)) << "the other object keeps its colour";
        // -1 has no red, green and blue parts to compare with a pixel, so the bitmap is looked at
        // for real colours only.
        if (c.colour != -1) {
            const QImage& bitmap = copy.Objects[1].ScreenBitmap;
            ASSERT_FALSE(bitmap.isNull()) << "the screen bitmap is rebuilt";
            // Takes the value apart from the lowest byte up. TuerkisM is 0xFFFF80: the low byte
            // gives red 128, the next green 255, the top one blue 255. Swapped red and blue would
            // show up here.
            EXPECT_EQ(QColor(bitmap.pixel(50, 50)), QColor(c.colour & 0xFF, (c.colour >> 8) & 0xFF, c.colour >> 16))
                << c.item->objectName().toStdString();
        }
    }
    const struct {
        QAction* item;
        std::int32_t border;
    } frames[] = {{w.N05mmM, 5}, {w.N10mmM, 10}, {w.N15mmM, 15}, {w.N20mmM, 20}, {w.KeinerM, 0}};
    // KeinerM stands last so that its 0 is a real change from 20 and not just the value the object
    // began with.
    for (const auto& f : frames) {
        f.item->trigger();
        EXPECT_EQ(copy.Objects[1].Border, f.border) << f.item->objectName().toStdString();
    }
    // The new text becomes the selected object, so the alignments below are expected at index 2.
    copy.AddObject(TRect{0, 6000, 5000, 8000}, okText);
    const struct {
        QAction* item;
        std::int32_t alignment;
    } alignments[] = {{w.ZentrierenM, 1}, {w.RechtsbuendigM, 2}, {w.LinksbuendigM, 0}};
    // The left alignment comes last for the same reason as the frame of 0: it has to bring a 2
    // back to 0.
    for (const auto& a : alignments) {
        a.item->trigger();
        EXPECT_EQ(copy.Objects[2].Alignment, a.alignment) << a.item->objectName().toStdString();
    }

    // Nothing selected: every item changes nothing and asks nothing.
    copy.ResetSelection();
    copy.ObjectSelected = false;
    // A full copy, not a reference, because the live objects are what the triggers might change.
    const std::vector<TOverlayObject> before = copy.Objects;
    // With an object selected, SchriftM, TextbearbeitenM and ObjektalsStempelspeichernM open a
    // dialog. No dialog handler is installed here, since without a selection they must return
    // before that.
    for (QAction* a : {w.RotM, w.KeineM, w.N20mmM, w.ZentrierenM, w.SchriftM, w.TextbearbeitenM, w.ObjektloeschenM,
                       w.ObjektalsStempelspeichernM})
        a->trigger();
    // Has to stop the test on a difference, because the loop indexes both vectors up to the old
    // size.
    ASSERT_EQ(copy.Objects.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(copy.Objects[i].Color, before[i].Color);
        EXPECT_EQ(copy.Objects[i].Border, before[i].Border);
        EXPECT_EQ(copy.Objects[i].Alignment, before[i].Alignment);
    }
}

// The same menu item is run three ways: accepted, cancelled, and reached through the pane's popup
// with nothing selected. The colour from the accepted run must survive the other two.
TEST_F(MainWindowTest, MoreColoursAsksTheColourDialogAndCancelChangesNothing)
{
    TTessolanF& w = open();
    TRectList& copy = copyList();
    copy.AddObject(TRect{0, 0, 5000, 2000}, okCover);
    {
        // The handler answers dialogs only while it is in scope. The block ends it before the next
        // one with a different answer is installed.
        ui::ScopedDialogHandler dialogs(answering<QColorDialog>([](QColorDialog& d) {
            EXPECT_EQ(d.objectName(), QStringLiteral("ColorDialog"));
            d.setCurrentColor(QColor(10, 20, 30));
            d.accept();
        }));
        w.WeitereM->trigger();
    }
    EXPECT_EQ(copy.Objects[0].Color, RGB(10, 20, 30));
    {
        ui::ScopedDialogHandler dialogs(answering<QColorDialog>([](QColorDialog& d) {
            // A different colour is picked before the reject. Otherwise a window that ignored
            // Cancel would still pass.
            d.setCurrentColor(QColor(200, 0, 0));
            d.reject();
        }));
        w.WeitereM->trigger();
    }
    EXPECT_EQ(copy.Objects[0].Color, RGB(10, 20, 30));

    // From the highlighter popup with nothing selected: no insert, no change.
    copy.ObjectSelected = false;
    // Accepts the dialog, so the missing insert below comes from the missing selection and not
    // from a cancel.
    ui::ScopedDialogHandler dialogs(answering<QColorDialog>([](QColorDialog& d) { d.accept(); }));
    // Two popups follow one another: the marker item in ToolsMenuP opens ColorMenuP, and Weitere1
    // in that one opens the colour dialog.
    ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ToolsMenuP"), w.TextmarkereinfuegenTM},
                                            {QStringLiteral("ColorMenuP"), w.Weitere1}}));
    rightClick(w.KopiePB, QPoint(20, 20));
    EXPECT_EQ(dialogs.shown(), QStringList{QStringLiteral("ColorDialog")});
    EXPECT_EQ(copy.ObjectCount(), 1);
    EXPECT_EQ(copy.Objects[0].Color, RGB(10, 20, 30));
    EXPECT_EQ(w.InsertAtMouse, 1) << "the pending insert stays";
}

// With no insert pending at the mouse, a tool button places its object at the top left, half the
// page wide and 1000 units high. All four objects therefore share one rectangle and differ in kind
// and colour.
TEST_F(MainWindowTest, HighlightersAndCoversFromTheToolButtonsGoToTheDefaultPlace)
{
    TTessolanF& w = open();
    const std::int32_t width = DruckerInfo->GetWidth();
    struct Case {
        ui::SpeedButton* button;
        const char* popup;
        QAction* colour;
        std::uint8_t kind;
        std::int32_t value;
    } cases[] = {
        {w.MarkerS, "ColorMenuP", w.GelbPM, okHighlighter, RGB(255, 255, 0)},
        {w.MarkerS, "ColorMenuP", w.LilaPM, okHighlighter, RGB(255, 128, 255)},
        {w.TippExS, "AbdeckungMenuP", w.GrauPM, okCover, RGB(128, 128, 128)},
        {w.TippExS, "AbdeckungMenuP", w.SchwarzPM, okCover, RGB(0, 0, 0)},
    };
    // Each turn is a complete insert: button, popup, colour item, then a look at the newest
    // object.
    for (const Case& c : cases) {
        // Goes back to the original sheet in each turn, so that the check for KopieS at the end
        // proves a switch and not a leftover from the turn before.
        w.OriginalKopie->setActivePage(w.OriginalS);
        // The click below names no point, so Qt aims it at the middle of the button. Expecting the
        // popup at (4, 5) shows that its place comes from the last mouse move.
        moveMouse(c.button, QPoint(4, 5));
        QPoint shownAt;
        // The position is read while the popup is open. shownAt is captured by reference and
        // declared before the handler, so it outlives it.
        ui::ScopedPopupHandler popups([&](QMenu& m) {
            shownAt = m.pos();
            if (m.objectName() == QLatin1String(c.popup))
                c.colour->trigger();
        });
        QTest::mouseClick(c.button, Qt::LeftButton);
        ASSERT_EQ(popups.shown(), QStringList{QString::fromLatin1(c.popup)});
        // manhattanLength adds the distances of both axes: one pixel off in x and y gives 2 and
        // passes, two and one give 3 and fail.
        EXPECT_LE((shownAt - c.button->mapToGlobal(QPoint(4, 5))).manhattanLength(), 2)
            << "the popup opens at the mouse on the button";
        // Fetched anew in each turn, because Objects is a vector and adding an element may move
        // the ones before it.
        const TOverlayObject& o = copyList().Objects.back();
        EXPECT_EQ(o.Kind, c.kind);
        EXPECT_EQ(o.Color, c.value);
        EXPECT_EQ(o.Rect, (TRect{0, 0, width / 2, 1000}));
        EXPECT_TRUE(copyList().IsObjectSelected());
        // The selected object must be the newest one, so that a following colour or frame command
        // acts on what was just inserted.
        EXPECT_EQ(copyList().Index, copyList().ObjectCount() - 1);
        EXPECT_EQ(w.OriginalKopie->activePage(), w.KopieS) << "the copy sheet shows what was inserted";
    }
    EXPECT_EQ(copyList().ObjectCount(), 4);
}

// Swaps the global printer info for one that reports two colours. The marker command must then
// offer GrayMenuP, while the pane's own popup still leads to ColorMenuP and its blue is stored
// unchanged.
TEST_F(MainWindowTest, AMonochromePrinterOffersGreysAtTheButtonButColoursOnThePane)
{
    TTessolanF& w = open();
    MonochromeSource source;
    // Built on the same frame and pane as the window's own info, so both describe the same layout.
    // The source is passed by address and has to outlive it, which its earlier declaration
    // ensures.
    TDruckerInfo monochrome(w.KopieFrame, w.KopiePB, &source);
    monochrome.Relayout();
    // Keeps the window's own printer info, so the global can be pointed back at it once the popups
    // have been tried.
    TDruckerInfo* const colour = DruckerInfo;
    DruckerInfo = &monochrome;
    const struct {
        QAction* item;
        // The item's number is the share of black: G20P leaves 80 percent of 255, which is 204,
        // and G80P leaves 20 percent, which is 51.
        std::int32_t grey;
    } greys[] = {{w.G20P, 204}, {w.G40P, 153}, {w.G60P, 102}, {w.G80P, 51}};
    for (const auto& g : greys) {
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("GrayMenuP"), g.item}}));
        w.MarkerEinfuegenM->trigger();  // Ctrl+M
        ASSERT_EQ(popups.shown(), QStringList{QStringLiteral("GrayMenuP")});
        // Red, green and blue must be equal, otherwise the fill would not be a grey.
        EXPECT_EQ(copyList().Objects.back().Color, RGB(g.grey, g.grey, g.grey));
        EXPECT_EQ(copyList().Objects.back().Kind, okHighlighter);
    }
    {
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ToolsMenuP"), w.TextmarkereinfuegenTM},
                                                {QStringLiteral("ColorMenuP"), w.BlauPM}}));
        rightClick(w.KopiePB, QPoint(30, 40));
        // The order matters: the tools popup first, then the colours, with no grey popup in
        // between.
        EXPECT_EQ(popups.shown(), (QStringList{QStringLiteral("ToolsMenuP"), QStringLiteral("ColorMenuP")}));
    }
    // monochrome is a local object, so the global must point elsewhere before the test ends.
    DruckerInfo = colour;
    EXPECT_EQ(copyList().Objects.back().Color, RGB(0, 0, 255));
}

// Follows the insert rectangle from a pane point to page units. It is normally 100 by 50 pixels,
// it is cut at the page's edge when the point is near it, and it is pulled back onto the page when
// the point lies outside.
TEST_F(MainWindowTest, ThePanePopupPlacesObjectsAtTheMouseAndAlwaysOnThePage)
{
    TTessolanF& w = open();
    const TDruckerInfo& d = *DruckerInfo;
    const std::int32_t width = d.GetWidth();
    const std::int32_t height = d.GetHeight();
    // The pane's popup opens on the copy sheet, where the pane is laid out.
    w.OriginalKopie->setActivePage(w.KopieS);
    // Runs the event loop so that the sheet just shown gets its layout. The width and height read
    // next would otherwise not be the final ones.
    pump(50);
    const int paneW = w.KopiePB->width();
    const int paneH = w.KopiePB->height();
    // The first object reaches from (20, 30) to (120, 80). A pane larger than 150 by 100 makes
    // sure that it is not cut.
    ASSERT_GT(paneW, 150);
    ASSERT_GT(paneH, 100);

    // Well inside: 100 x 50 pane pixels from the point.
    {
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ToolsMenuP"), w.AbdeckungeinfuegenTM},
                                                {QStringLiteral("AbdeckungMenuP"), w.SchwarzPM}}));
        rightClick(w.KopiePB, QPoint(20, 30));
        ASSERT_EQ(popups.shown(), (QStringList{QStringLiteral("ToolsMenuP"), QStringLiteral("AbdeckungMenuP")}));
    }
    // Such references into Objects hold only until the next insert, so the checks on each one are
    // finished before another object is added.
    const TOverlayObject& inside = copyList().Objects.back();
    EXPECT_EQ(inside.Kind, okCover);
    EXPECT_EQ(inside.Color, RGB(0, 0, 0));
    // The corners are converted one by one, 20 + 100 and 30 + 50, and not as a converted width and
    // height. Rounding could make the two ways differ by a unit.
    EXPECT_EQ(inside.Rect, (TRect{d.ScreenToUnitsX(20), d.ScreenToUnitsY(30), d.ScreenToUnitsX(120),
                                  d.ScreenToUnitsY(80)}));
    // The insert has used up the pending mouse point, so a later tool button insert goes to the
    // default place again.
    EXPECT_EQ(w.InsertAtMouse, 0);

    // 30 pixels from the right edge: the object ends at the page's edge and
    // starts at the point.
    {
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ToolsMenuP"), w.TextmarkereinfuegenTM},
                                                {QStringLiteral("ColorMenuP"), w.GruenPM}}));
        rightClick(w.KopiePB, QPoint(paneW - 30, 10));
    }
    const TOverlayObject& edge = copyList().Objects.back();
    EXPECT_EQ(edge.Kind, okHighlighter);
    EXPECT_EQ(edge.Rect.Left, d.ScreenToUnitsX(paneW - 30));
    // From 30 pixels before the edge, a width of 100 would reach 70 pixels too far. The right side
    // is held at the page width and the left side is not moved.
    EXPECT_EQ(edge.Rect.Right, width);
    EXPECT_EQ(edge.Rect.Top, d.ScreenToUnitsY(10));

    // Remembered points beyond the page (a position left by another control,
    // a pane since made smaller): on the page, never empty or inverted.
    const QPoint outside[] = {{paneW + 60, paneH + 40}, {paneW + 5000, 20}, {-50, -20}, {20, paneH + 1}};
    // The four points lie beyond the corner, far off to the right, above and left of the pane, and
    // a single pixel below it.
    for (const QPoint p : outside) {
        // Sets the state by hand that a right click and a choice in ToolsMenuP would leave, then
        // calls the colour item's slot directly. A real mouse event could not easily be sent for a
        // point outside the pane.
        w.LastMouseX = p.x();
        w.LastMouseY = p.y();
        w.InsertKind = okCover;
        w.InsertAtMouse = 1;
        w.WeissPMClick();
        const TRect r = copyList().Objects.back().Rect;
        EXPECT_GE(r.Left, 0) << p.x() << "," << p.y();
        EXPECT_GE(r.Top, 0) << p.x() << "," << p.y();
        EXPECT_LE(r.Right, width) << p.x() << "," << p.y();
        EXPECT_LE(r.Bottom, height) << p.x() << "," << p.y();
        // A point off the page must still give an object large enough to see and grab, more than
        // 50 by 20 pane pixels, and not a sliver at the edge.
        EXPECT_GT(r.Right - r.Left, d.ScreenToUnitsX(50)) << p.x() << "," << p.y();
        EXPECT_GT(r.Bottom - r.Top, d.ScreenToUnitsY(20)) << p.x() << "," << p.y();
    }

    // Two pixels above the bottom: starts at the point, ends at the page's edge.
    w.LastMouseX = 20;
    // Still inside the pane, so here the start is kept and the object may be only about two pixels
    // high, unlike the points outside.
    w.LastMouseY = paneH - 2;
    w.InsertKind = okCover;
    w.InsertAtMouse = 1;
    w.WeissPMClick();
    EXPECT_EQ(copyList().Objects.back().Rect.Top, d.ScreenToUnitsY(paneH - 2));
    EXPECT_EQ(copyList().Objects.back().Rect.Bottom, height);

    // Ctrl+A is the pane's cover command: at the last mouse point.
    moveMouse(w.KopiePB, QPoint(40, 60));
    {
        // The shortcut skips ToolsMenuP and goes straight to the popup with the fills, so only
        // that one may be listed.
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("AbdeckungMenuP"), w.WeissPM}}));
        w.AbdeckungeinfuegenA->trigger();
        EXPECT_EQ(popups.shown(), QStringList{QStringLiteral("AbdeckungMenuP")});
    }
    EXPECT_EQ(copyList().Objects.back().Rect.Left, d.ScreenToUnitsX(40));
    EXPECT_EQ(copyList().Objects.back().Rect.Top, d.ScreenToUnitsY(60));
}

// Shows that InsertAtMouse outlives a popup closed without a choice. The next insert takes the
// remembered point, even when it is started from a tool button.
TEST_F(MainWindowTest, APopupClosedWithoutChoiceLeavesTheInsertPending)
{
    TTessolanF& w = open();
    const TDruckerInfo& d = *DruckerInfo;
    w.OriginalKopie->setActivePage(w.KopieS);
    pump(50);
    {
        // ColorMenuP is left out on purpose: it opens after the marker item and gets no answer.
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ToolsMenuP"), w.TextmarkereinfuegenTM}}));
        rightClick(w.KopiePB, QPoint(50, 70));
    }
    EXPECT_EQ(copyList().ObjectCount(), 0);
    EXPECT_EQ(w.InsertAtMouse, 1);
    // The tool button's insert now goes to the point on the pane.
    ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ColorMenuP"), w.RotPM}}));
    // No mouse move is sent before this click, so the last position is still (50, 70) on the pane.
    QTest::mouseClick(w.MarkerS, Qt::LeftButton);
    ASSERT_EQ(copyList().ObjectCount(), 1);
    EXPECT_EQ(copyList().Objects[0].Rect.Left, d.ScreenToUnitsX(50));
    EXPECT_EQ(copyList().Objects[0].Rect.Top, d.ScreenToUnitsY(70));
    // Cleared by the insert that used it, so the point does not apply to a further one.
    EXPECT_EQ(w.InsertAtMouse, 0);
}

// A text is added as an object first and edited in the dialog afterwards. That is why a cancelled
// or empty edit has to delete it again, and why the count is checked after each way out of the
// editor.
TEST_F(MainWindowTest, TextsAreInsertedThroughTheEditorAndRemovedWhenItIsCancelled)
{
    TTessolanF& w = open();
    const TDruckerInfo& d = *DruckerInfo;
    auto typing = [](const QString& text) {
        // The text is captured by value, because the handler runs later, when the argument of
        // typing is gone.
        return answering<TTextF>([text](TTextF& editor) {
            EXPECT_EQ(editor.FontSize->text(), QStringLiteral("24")) << "a first text is Arial 24";
            editor.TextE->setPlainText(text);
            QTest::mouseClick(editor.OKB, Qt::LeftButton);
        });
    };
    // From the menu (Ctrl+T): at the top of the page, then fitted to its text.
    w.OriginalKopie->setActivePage(w.OriginalS);
    {
        ui::ScopedDialogHandler dialogs(typing(QStringLiteral("Hallo\nWelt")));
        w.TextEinfuegenA->trigger();
        EXPECT_EQ(dialogs.shown(), QStringList{QStringLiteral("TextF")});
    }
    ASSERT_EQ(copyList().ObjectCount(), 1);
    const TOverlayObject& text = copyList().Objects[0];
    EXPECT_EQ(text.Kind, okText);
    EXPECT_EQ(text.Lines, (QStringList{QStringLiteral("Hallo"), QStringLiteral("Welt")}));
    // Fitting to the text changes the size only. The corner stays where the insert put it, here
    // the top left of the page.
    EXPECT_EQ(text.Rect.Left, 0);
    EXPECT_EQ(text.Rect.Top, 0);
    EXPECT_LT(text.Rect.Right, d.GetWidth() / 2) << "fitted to the text's width";
    EXPECT_GT(text.Rect.Bottom, 1000) << "two lines of 24 points are higher than 1 cm";
    EXPECT_EQ(w.OriginalKopie->activePage(), w.KopieS);

    // Cancelled, and left empty: the new object goes again.
    for (bool cancel : {true, false}) {
        // The first turn types a word and cancels, the second confirms an empty text. Both must
        // leave only the object from before.
        ui::ScopedDialogHandler dialogs(answering<TTextF>([cancel](TTextF& editor) {
            editor.TextE->setPlainText(cancel ? QStringLiteral("weg") : QString());
            QTest::mouseClick(cancel ? editor.AbbruchB : editor.OKB, Qt::LeftButton);
        }));
        w.TexteinfuegenM->trigger();
        EXPECT_EQ(copyList().ObjectCount(), 1);
        // The removed object was the selected one. Nothing may stay selected, or the next command
        // would act on an object the user did not choose.
        EXPECT_FALSE(copyList().IsObjectSelected());
    }

    // From the pane's popup: at the mouse, the sheet stays as it is.
    w.OriginalKopie->setActivePage(w.OriginalS);
    {
        ui::ScopedDialogHandler dialogs(answering<TTextF>([](TTextF& editor) {
            editor.TextE->setPlainText(QStringLiteral("Hier"));
            editor.OKBClick();
        }));
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("ToolsMenuP"), w.TexteinfuegenTM}}));
        rightClick(w.KopiePB, QPoint(60, 90));
    }
    ASSERT_EQ(copyList().ObjectCount(), 2);
    EXPECT_EQ(copyList().Objects[1].Rect.Left, d.ScreenToUnitsX(60));
    EXPECT_EQ(copyList().Objects[1].Rect.Top, d.ScreenToUnitsY(90));
    // An insert from the menu switches to the copy sheet, one from the pane's popup does not.
    // Starting from the original sheet makes the difference visible.
    EXPECT_EQ(w.OriginalKopie->activePage(), w.OriginalS);

    // From the text button's popup.
    {
        ui::ScopedDialogHandler dialogs(answering<TTextF>([](TTextF& editor) {
            editor.TextE->setPlainText(QStringLiteral("Drei"));
            editor.OKBClick();
        }));
        // This popup of the text button holds the plain text item and the saved stamps. Here the
        // plain one is taken.
        ui::ScopedPopupHandler popups(choosing({{QStringLiteral("StempelM"), w.TexteinfuegenP}}));
        QTest::mouseClick(w.TextS, Qt::LeftButton);
    }
    ASSERT_EQ(copyList().ObjectCount(), 3);
    EXPECT_EQ(copyList().Objects[2].Lines, QStringList{QStringLiteral("Drei")});
}

// Compares the pane's pixels before and after an accepted edit, then checks that a cancelled one
// leaves lines and rectangle alone.
TEST_F(MainWindowTest, EditingATextShowsOnThePaneAndCancelKeepsIt)
{
    TTessolanF& w = open();
    w.OriginalKopie->setActivePage(w.KopieS);
    pump(50);
    TRectList& copy = copyList();
    copy.AddObject(TRect{1000, 1000, 15000, 6000}, okText);
    // SetObjectLines and SetObjectColor work on the selected object, which is the one just added.
    copy.SetObjectLines({QStringLiteral("I")});
    copy.SetObjectColor(RGB(255, 255, 255));
    const QImage before = canvasOf(w.KopiePB);

    {
        ui::ScopedDialogHandler dialogs(answering<TTextF>([](TTextF& editor) {
            EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("I"));
            editor.TextE->setPlainText(QStringLiteral("WWWWWWWW WWWWWWWW"));
            QTest::mouseClick(editor.BoldButton, Qt::LeftButton);
            QTest::mouseClick(editor.OKB, Qt::LeftButton);
        }));
        w.Textbearbeiten->trigger();  // Ctrl+B
    }
    EXPECT_EQ(copy.Objects[0].Lines, QStringList{QStringLiteral("WWWWWWWW WWWWWWWW")});
    EXPECT_EQ(copy.Objects[0].Font.Style, fsBold);
    pump(400);  // no explicit repaint: the window has asked for one
    // Read directly from the canvas and copied, so the image holds what the window itself has
    // painted by now.
    const QImage after = w.KopiePB->canvas().copy();
    EXPECT_NE(before, after) << "the pane shows the new text";

    // Taken by value, because the editor works on the object in the list and a reference would
    // show its changes too.
    const TOverlayObject kept = copy.Objects[0];
    {
        ui::ScopedDialogHandler dialogs(answering<TTextF>([](TTextF& editor) {
            editor.TextE->setPlainText(QStringLiteral("nicht"));
            QTest::mouseClick(editor.AbbruchB, Qt::LeftButton);
        }));
        w.TextbearbeitenM->trigger();
    }
    EXPECT_EQ(copy.Objects[0].Lines, kept.Lines);
    // Accepting a text fits the frame to it, so a cancelled edit must not have refitted the frame
    // to the shorter word either.
    EXPECT_EQ(copy.Objects[0].Rect, kept.Rect);
}

// Runs the font dialog three times on one text: accepted with a new font, cancelled after a
// change, and accepted untouched with a colour outside the list.
TEST_F(MainWindowTest, TheFontDialogSetsTheFontAndColourOfTheSelectedObject)
{
    TTessolanF& w = open();
    TRectList& copy = copyList();
    copy.AddObject(TRect{0, 0, 8000, 2000}, okText);
    // RGB(0, 128, 0) is the value that the dialog's list calls Green, so the box has an entry to
    // start on.
    copy.Objects[0].Font.Color = RGB(0, 128, 0);
    {
        ui::ScopedDialogHandler dialogs(answering<QFontDialog>([](QFontDialog& d) {
            EXPECT_EQ(d.objectName(), QStringLiteral("FontDialog"));
            EXPECT_EQ(d.currentFont().pointSize(), 24) << "starts with the object's font";
            // The colour box is looked up by its object name among the dialog's children, because
            // QFontDialog itself has no colour choice.
            auto* colour = d.findChild<QComboBox*>(QStringLiteral("Color"));
            ASSERT_TRUE(colour);
            EXPECT_EQ(colour->currentText(), QStringLiteral("Green")) << "and its colour";
            EXPECT_EQ(colour->count(), 16);
            EXPECT_FALSE(colour->accessibleName().isEmpty());
            QFont f(QStringLiteral("DejaVu Serif"));
            f.setPointSize(30);
            f.setItalic(true);
            d.setCurrentFont(f);
            // Fuchsia must come back as RGB(255, 0, 255), which is checked once the dialog is
            // closed.
            colour->setCurrentIndex(colour->findText(QStringLiteral("Fuchsia")));
            d.accept();
        }));
        w.SchriftA->trigger();  // Ctrl+S
    }
    EXPECT_EQ(copy.Objects[0].Font.Name, QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(copy.Objects[0].Font.Size, 30);
    EXPECT_EQ(copy.Objects[0].Font.Style, fsItalic);
    EXPECT_EQ(copy.Objects[0].Font.Color, RGB(255, 0, 255));
    {
        ui::ScopedDialogHandler dialogs(answering<QFontDialog>([](QFontDialog& d) {
            auto* colour = d.findChild<QComboBox*>(QStringLiteral("Color"));
            // Picks another colour before the reject, so that the check on the old colour means
            // something.
            if (colour)
                colour->setCurrentIndex(0);
            d.reject();
        }));
        w.SchriftM->trigger();
    }
    EXPECT_EQ(copy.Objects[0].Font.Size, 30);
    EXPECT_EQ(copy.Objects[0].Font.Color, RGB(255, 0, 255)) << "Cancel changes nothing";

    // A colour that is none of the sixteen is offered as it is and kept.
    copy.Objects[0].Font.Color = RGB(12, 34, 56);
    {
        ui::ScopedDialogHandler dialogs(answering<QFontDialog>([](QFontDialog& d) {
            auto* colour = d.findChild<QComboBox*>(QStringLiteral("Color"));
            ASSERT_TRUE(colour);
            // Sixteen named colours plus one entry for RGB(12, 34, 56). Without the extra entry an
            // untouched OK would replace the text's colour by one from the list.
            EXPECT_EQ(colour->count(), 17);
            // The colour is stored as the entry's data, so it is compared directly and not by its
            // caption.
            EXPECT_EQ(colour->currentData().value<QColor>(), QColor(12, 34, 56));
            d.accept();
        }));
        w.SchriftM->trigger();
    }
    EXPECT_EQ(copy.Objects[0].Font.Color, RGB(12, 34, 56));
}

// The text editor chooses the text's colour; the pane draws the text in it,
// and a stamp and a job file keep it.
TEST_F(MainWindowTest, TheTextEditorsColourIsDrawnAndKeptByStampsAndJobFiles)
{
    TTessolanF& w = open();
    {
        // One handler serves two nested dialogs. The click on ColorButton opens the colour dialog
        // while the text editor is still being answered, so the handler is entered a second time
        // and tells them apart by type.
        ui::ScopedDialogHandler dialogs([](QDialog& d) {
            if (auto* colours = qobject_cast<QColorDialog*>(&d)) {
                EXPECT_EQ(colours->objectName(), QStringLiteral("FontColorDialog"));
                EXPECT_EQ(colours->currentColor(), QColor(Qt::black)) << "a new text is black";
                colours->setCurrentColor(QColor(255, 0, 255));
                colours->accept();
                return;
            }
            // The cast to a reference throws for any other dialog, so an unexpected one cannot
            // pass unnoticed.
            auto& editor = dynamic_cast<TTextF&>(d);
            EXPECT_FALSE(editor.ColorButton->accessibleName().isEmpty());
            editor.TextE->setPlainText(QStringLiteral("Farbe"));
            // Returns only when the colour dialog has been closed, which is why the memo's text
            // colour can be checked right after it.
            QTest::mouseClick(editor.ColorButton, Qt::LeftButton);
            EXPECT_EQ(editor.TextE->palette().color(QPalette::Text), QColor(255, 0, 255)) << "the memo shows it";
            QTest::mouseClick(editor.OKB, Qt::LeftButton);
        });
        w.TextEinfuegenA->trigger();
    }
    ASSERT_EQ(copyList().ObjectCount(), 1);
    EXPECT_EQ(copyList().Objects[0].Font.Color, RGB(255, 0, 255));
    // Converts the object's page units into pane pixels, the coordinates of the picture taken
    // next.
    const TRect box = copyList().ToScreen(copyList().Objects[0].Rect);
    const QImage pane = canvasOf(w.KopiePB);
    int ink = 0;
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x) {
            const QColor c = pane.pixelColor(x, y);
            // Adds 1 for a pixel close to magenta. Pure (255, 0, 255) counts, while an edge half
            // blended with white, about (255, 128, 255), does not.
            ink += c.red() > 200 && c.green() < 60 && c.blue() > 200;
        }
    EXPECT_GT(ink, 20) << "the text is drawn in its colour";

    // A stamp of it, inserted again.
    {
        ui::ScopedDialogHandler dialogs(answering<TStempelF>([](TStempelF& d) {
            QTest::keyClicks(d.NameE, QStringLiteral("Pink"));
            QTest::mouseClick(d.OKB, Qt::LeftButton);
        }));
        w.ObjektalsStempelspeichernM->trigger();
    }
    {
        // The stamps stand at the end of this popup and only one has been saved, so the last
        // action is that stamp.
        ui::ScopedPopupHandler popups([](QMenu& m) { m.actions().back()->trigger(); });
        QTest::mouseClick(w.TextS, Qt::LeftButton);
    }
    ASSERT_EQ(copyList().ObjectCount(), 2);
    EXPECT_EQ(copyList().Objects[1].Font.Color, RGB(255, 0, 255));

    // A job file with both, loaded after a restart.
    const QString job = folders.userFolder() + QStringLiteral("farbe.vxz");
    {
        ui::ScopedDialogHandler dialogs([&](QDialog& d) { windowtesting::AnswerFileDialog(d, job); });
        w.KopiespeichernM->trigger();
    }
    ASSERT_TRUE(QFile::exists(job));
    // Closing and opening again makes sure the colours below come from the job file and not from
    // the objects still in memory.
    close();
    TTessolanF& again = open();
    {
        ui::ScopedDialogHandler dialogs([&](QDialog& d) { windowtesting::AnswerFileDialog(d, job); });
        again.KopieladenM->trigger();
    }
    ASSERT_EQ(copyList().ObjectCount(), 2);
    for (const TOverlayObject& o : copyList().Objects)
        EXPECT_EQ(o.Font.Color, RGB(255, 0, 255));
}

// Fitting a text to its frame measures it as it is drawn: in its style,
// with the margins, wrapped at the frame's width on the pane. Nothing of it
// is cut: the pane shows as much of the text's colour as the text drawn
// on one line without a frame.
TEST_F(MainWindowTest, ATextsFrameHoldsTheWholeTextInEveryStyle)
{
    TTessolanF& w = open();
    // A fixed window size fixes the pane's scale, so that sizes and line breaks do not depend on
    // the screen the test runs on.
    w.resize(1000, 760);
    pump(100);
    struct Case {
        const char* name;
        bool bold, italic;
        int size;
    } cases[] = {{"regular", false, false, 36}, {"bold", true, false, 36}, {"bold italic", true, true, 36},
                 {"bold small", true, false, 11}};
    const QColor magenta(255, 0, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Answers the text editor and the colour dialog opened from within it, told apart by
            // type.
            ui::ScopedDialogHandler dialogs([&](QDialog& d) {
                if (auto* colours = qobject_cast<QColorDialog*>(&d)) {
                    colours->setCurrentColor(magenta);
                    colours->accept();
                    return;
                }
                auto& editor = dynamic_cast<TTextF&>(d);
                editor.TextE->setPlainText(QStringLiteral("Walk two TEXT"));
                const int face = editor.FontName->findText(QStringLiteral("DejaVu Serif"));
                ASSERT_GE(face, 0);
                editor.FontName->setCurrentIndex(face);
                // QComboBox emits activated only for a choice made by the user, not for
                // setCurrentIndex. It is sent by hand so that the editor takes the font over.
                emit editor.FontName->activated(face);
                editor.FontSize->setText(QString::number(c.size));
                if (c.bold)
                    QTest::mouseClick(editor.BoldButton, Qt::LeftButton);
                if (c.italic)
                    QTest::mouseClick(editor.ItalicButton, Qt::LeftButton);
                QTest::mouseClick(editor.ColorButton, Qt::LeftButton);
                QTest::mouseClick(editor.OKB, Qt::LeftButton);
            });
            w.TextEinfuegenA->trigger();
        }
        TRectList& copy = copyList();
        ASSERT_TRUE(copy.IsObjectSelected());
        // A copy of the object, so that the same lines, font and colour can be drawn a second time
        // outside the window.
        TOverlayObject o = copy.Objects[static_cast<std::size_t>(copy.Index)];
        ASSERT_EQ(o.Font.Name, QStringLiteral("DejaVu Serif"));
        ASSERT_EQ((o.Font.Style & fsBold) != 0, c.bold);
        const TRect box = copy.ToScreen(o.Rect);
        const QImage pane = canvasOf(w.KopiePB);
        auto inkIn = [&](const QImage& image, const QRect& r) {
            int n = 0;
            // The range is cut to the image, since reading a pixel outside it gives no valid
            // colour. QRect's bottom and right are the last pixels inside, hence the <= in both
            // loops.
            for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
                for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) {
                    const QColor p = image.pixelColor(x, y);
                    n += p.red() > 200 && p.green() < 80 && p.blue() > 200;
                }
            return n;
        };
        // Counts the text's colour inside the object's box only. Right and Bottom lie just past
        // the box, so the differences are its width and height.
        const int shown = inkIn(pane, QRect(box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top));
        // The same text at the pane's scale on one line, nothing around it.
        QImage free(4000, 400, QImage::Format_RGB32);
        free.fill(Qt::white);
        {
            QPainter p(&free);
            // Uses the window's own drawing routine and the pane's scale, so the glyphs have the
            // same size. The area is 4000 pixels wide, so the text does not need to wrap.
            DrawObjectText(p, o, o.Lines.join(u'\n'), QRect(0, 0, free.width(), free.height()), DruckerInfo->ScaleY, 4);
        }
        const int whole = inkIn(free, free.rect());
        // Without enough ink in the comparison picture the next check would be met by an empty
        // pane: nine tenths of 0 is 0.
        ASSERT_GT(whole, 50);
        // A tenth may be missing, because edge pixels are blended differently when the glyphs lie
        // elsewhere. With whole = 200 at least 180 must show, and a cut line or letter would take
        // away more.
        EXPECT_GE(shown, whole * 9 / 10) << "shown " << shown << " of " << whole << " in a box of "
                                          << box.Right - box.Left << " x " << box.Bottom - box.Top;
        // Leaves the page empty for the next case, so that its pixels are not mixed with this
        // text.
        copy.DeleteSelectedObject();
    }
}

// Works down from three covers with tops at 0, 2000 and 4000: the menu item takes the last, the
// shortcut the first, and the pane's popup the one left over.
TEST_F(MainWindowTest, DeletingTheSelectedObjectFromMenuShortcutAndPanePopup)
{
    TTessolanF& w = open();
    TRectList& copy = copyList();
    for (int i = 0; i < 3; ++i)
        copy.AddObject(TRect{0, i * 2000, 5000, i * 2000 + 1000}, okCover);
    QAction* ways[] = {w.ObjektloeschenM, w.ObjektLoeschenA};
    for (QAction* a : ways) {
        a->trigger();
        EXPECT_FALSE(copy.IsObjectSelected());
        // A deletion leaves nothing selected, so the first object is selected by hand. After the
        // second turn this prepares the remaining object for the popup below.
        copy.Index = 0;
        copy.ObjectSelected = true;
    }
    ASSERT_EQ(copy.ObjectCount(), 1);
    EXPECT_EQ(copy.Objects[0].Rect.Top, 2000) << "the last, then the first were deleted";

    bool enabledWhileSelected = false;
    {
        ui::ScopedPopupHandler popups([&](QMenu& m) {
            // Read while the popup is open, because the item is enabled or disabled to fit the
            // selection at that moment.
            enabledWhileSelected = w.ObjektloeschenTM->isEnabled();
            if (m.objectName() == QLatin1String("ToolsMenuP"))
                w.ObjektloeschenTM->trigger();
        });
        rightClick(w.KopiePB, QPoint(5, 5));
    }
    EXPECT_TRUE(enabledWhileSelected);
    EXPECT_EQ(copy.ObjectCount(), 0);
    bool enabledWithout = true;
    {
        // Nothing is triggered this time. The popup is opened only to see the item disabled
        // without a selection.
        ui::ScopedPopupHandler popups([&](QMenu&) { enabledWithout = w.ObjektloeschenTM->isEnabled(); });
        rightClick(w.KopiePB, QPoint(5, 5));
    }
    EXPECT_FALSE(enabledWithout);
}

// ---- Stamps ------------------------------------------------------------------------

TEST_F(MainWindowTest, AnObjectSavedAsAStampIsListedAfterARestartAndInsertedWithTodaysDate)
{
    TTessolanF& w = open();
    TRectList& copy = copyList();
    copy.AddObject(TRect{500, 500, 9000, 2500}, okText);
    // Two kinds of placeholder: <DATE> is replaced when the stamp is inserted, <ATIME> stays in
    // the text and is replaced only when it is drawn.
    copy.SetObjectLines({QStringLiteral("Eingang <DATE>"), QStringLiteral("Ablage <ATIME>")});
    copy.SetObjectColor(RGB(255, 255, 0));
    copy.SetObjectBorder(10);
    {
        ui::ScopedDialogHandler dialogs(answering<TStempelF>([](TStempelF& d) {
            QTest::keyClicks(d.NameE, QStringLiteral("Eingang & Post"));
            QTest::mouseClick(d.OKB, Qt::LeftButton);
        }));
        w.ObjektalsStempelspeichernM->trigger();
    }
    EXPECT_EQ(StampNames, QStringList{QStringLiteral("Eingang & Post")});
    const win::IniFile ini(StampFilePath());
    // The lines are joined into one value with a bar after each one, the last included. The
    // placeholders are stored unreplaced, otherwise the stamp would keep the day it was saved on.
    EXPECT_EQ(ini.readString(QStringLiteral("Eingang & Post"), QStringLiteral("Text"), QString()),
              QStringLiteral("Eingang <DATE>|Ablage <ATIME>|"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("Eingang & Post"), QStringLiteral("Rahmen"), 0), 10);

    // A restart of the window: the stamp is read from the file again.
    close();
    // The list is a global that outlives the window. Emptying it proves that the names seen later
    // were read from the file.
    StampNames.clear();
    InitProfileStore();
    TTessolanF& again = open();
    // Runs through the date formats 0 to 2. The popup is opened anew each time, which also shows
    // that its stamp items are replaced and not added again.
    for (int format = 0; format <= 2; ++format) {
        DateFormatIndex = format;
        QStringList captions;
        ui::ScopedPopupHandler popups([&](QMenu& m) {
            for (QAction* a : m.actions())
                captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
            const QList<QAction*> items = m.actions();
            // The text item, the separator and one stamp make three entries, so index 2 is the
            // stamp. With another count nothing is triggered and the comparison of the captions
            // reports it.
            if (items.size() == 3)
                items[2]->trigger();
        });
        QTest::mouseClick(again.TextS, Qt::LeftButton);
        // The & of the name is doubled in the caption, because Qt would otherwise take it as the
        // mark of a shortcut letter and not show it.
        EXPECT_EQ(captions, (QStringList{again.TexteinfuegenP->text(), QStringLiteral("-"),
                                         QStringLiteral("Eingang && Post")}))
            << "the popup never doubles its stamp items";
        const TOverlayObject& o = copyList().Objects.back();
        // The expected date comes from the same function and the same format setting, so the
        // comparison fits all three formats.
        const QString today = ReplacePlaceholders(QStringLiteral("<DATE>"), false);
        ASSERT_FALSE(today.isEmpty());
        // Looks for the day without a leading zero, which is also found in a padded one: 7 is
        // contained in 07.
        EXPECT_TRUE(today.contains(QString::number(QDate::currentDate().day()))) << today.toStdString();
        EXPECT_EQ(o.Lines, (QStringList{QStringLiteral("Eingang ") + today, QStringLiteral("Ablage <ATIME>")}))
            << "format " << format << ": the live time stays for drawing";
        EXPECT_EQ(o.Kind, okText);
        EXPECT_EQ(o.Color, RGB(255, 255, 0));
        EXPECT_EQ(o.Border, 10);
        EXPECT_TRUE(copyList().IsObjectSelected());
    }
    // The format is a global setting, so it is put back for the tests that follow.
    DateFormatIndex = 0;
    // The Objects menu lists it too and inserts it by its name.
    again.WMInitMenu();
    // WMInitMenu has just filled the submenu. The action's data holds the real name with a single
    // &, and this is what the insert looks up, not the caption with the doubled one.
    QAction* item = again.StempeleinfuegenM->actions().front();
    EXPECT_EQ(item->data().toString(), QStringLiteral("Eingang & Post"));
    const int before = copyList().ObjectCount();
    item->trigger();
    EXPECT_EQ(copyList().ObjectCount(), before + 1);
}

// Stores a stamp, then saves another object under the same name in capitals. No must leave the
// file as it was byte for byte, Yes must replace the text, and Cancel in the name dialog must not
// even ask.
TEST_F(MainWindowTest, SavingAStampUnderAnExistingNameNeedsYes)
{
    TTessolanF& w = open();
    TOverlayObject stored;
    stored.Lines = {QStringLiteral("alt")};
    ASSERT_TRUE(SaveStamp(QStringLiteral("Vermerk"), stored));
    // The whole file is kept, so that any write after a No would be noticed, even one that leaves
    // the text value alone.
    const QByteArray file = testsupport::ReadFile(StampFilePath());
    copyList().AddObject(TRect{0, 0, 4000, 1000}, okText);
    copyList().SetObjectLines({QStringLiteral("neu")});
    struct Case {
        int answer;
        const char* text;
    } cases[] = {{win::IDNO, "alt|"}, {win::IDYES, "neu|"}};
    for (const Case& c : cases) {
        ui::ScopedDialogHandler dialogs(answering<TStempelF>([](TStempelF& d) {
            // Differs from the stored name in case only, so the question that follows shows that
            // names are compared without regard to case.
            d.NameE->setText(QStringLiteral("VERMERK"));
            d.OKBClick();
        }));
        // The answer is put in before the command runs, because the message box is shown and
        // answered while trigger is still busy.
        boxes->answer(c.answer);
        w.ObjektalsStempelspeichernM->trigger();
        ASSERT_FALSE(boxes->shown().empty());
        EXPECT_EQ(boxes->shown().back().text, QStringLiteral("There is already a stamp with this name. Overwrite?"));
        // In the Win32 flags the buttons take the lowest four bits and the icon the next four. A
        // yes and no box with a question mark is 0x24, and the mask leaves the icon's 0x20.
        EXPECT_EQ(boxes->shown().back().flags & 0xF0, win::MB_ICONQUESTION);
        EXPECT_EQ(win::IniFile(StampFilePath()).readString(QStringLiteral("Vermerk"), QStringLiteral("Text"), QString()),
                  QString::fromLatin1(c.text));
        if (c.answer == win::IDNO) {
            EXPECT_EQ(testsupport::ReadFile(StampFilePath()), file) << "the file stays as it was";
        }
    }
    // Overwriting must replace the entry: still one name, although the new spelling differs.
    EXPECT_EQ(StampNames.size(), 1);
    // Cancelled: nothing asked, nothing stored.
    ui::ScopedDialogHandler dialogs(answering<TStempelF>([](TStempelF& d) {
        d.NameE->setText(QStringLiteral("Anderer"));
        d.AbbruchBClick();
    }));
    w.ObjektalsStempelspeichernM->trigger();
    EXPECT_EQ(StampNames.size(), 1);
}

// A menu item carries both the stamp's name and its index. The name decides when there is one, so
// a list that changed after the menu was built cannot make an item insert the wrong stamp.
TEST_F(MainWindowTest, StampItemsInsertByTheNameTheyWereBuiltWithOrNothing)
{
    TOverlayObject stamp;
    // Saved before the window is opened, in the order in which they are expected in the popup.
    for (const char* name : {"A & B", "Zweiter"}) {
        stamp.Lines = {QString::fromUtf8(name)};
        ASSERT_TRUE(SaveStamp(QString::fromUtf8(name), stamp));
    }
    TTessolanF& w = open();
    w.StempelMPopup();
    QList<QAction*> items = w.StempelM->actions();
    // The text item and the separator come first, so the stamps begin at index 2.
    ASSERT_EQ(items.size(), 4);
    QAction* first = items[2];
    QAction* second = items[3];
    EXPECT_EQ(first->text(), QStringLiteral("A && B"));
    EXPECT_EQ(ui::Tag(second), 1);

    // The list changed since the menu was built: the first stamp is gone,
    // the second moved to index 0.
    DeleteStamp(QStringLiteral("A & B"));
    ASSERT_EQ(StampNames, QStringList{QStringLiteral("Zweiter")});
    // Its tag is still 1, which is past the end of the shortened list. The insert succeeds only by
    // the name.
    second->trigger();
    ASSERT_EQ(copyList().ObjectCount(), 1);
    EXPECT_EQ(copyList().Objects[0].Lines, QStringList{QStringLiteral("Zweiter")});
    // Its tag 0 now points at the other stamp. Falling back to the index would insert the wrong
    // one, so a name that is no longer found must end the command.
    first->trigger();
    EXPECT_EQ(copyList().ObjectCount(), 1) << "a stamp deleted meanwhile inserts nothing";

    // Items without a name: by their index, when it is still in the list.
    QAction byIndex(QStringLiteral("x"));
    // The bare action has no data, so the tag is all the window can go by. 0 is the one index
    // left.
    ui::SetTag(&byIndex, 0);
    w.StampMenuClick(&byIndex);
    EXPECT_EQ(copyList().ObjectCount(), 2);
    // Just past the end of a list of one, far past it, and negative.
    for (int tag : {1, 7, -3}) {
        ui::SetTag(&byIndex, tag);
        w.StampMenuClick(&byIndex);
        EXPECT_EQ(copyList().ObjectCount(), 2) << tag;
    }
    w.StampMenuClick(w.KopiePB);  // not a menu item
    EXPECT_EQ(copyList().ObjectCount(), 2);
}

// Opens the dialog from the menu, deletes the second row and checks the global list of names. The
// stamps appear in the order they were saved, so row 1 is Zwei.
TEST_F(MainWindowTest, TheDeleteStampsCommandShowsTheDialog)
{
    TOverlayObject stamp;
    stamp.Lines = {QStringLiteral("x")};
    ASSERT_TRUE(SaveStamp(QStringLiteral("Eins"), stamp));
    ASSERT_TRUE(SaveStamp(QStringLiteral("Zwei"), stamp));
    TTessolanF& w = open();
    ui::ScopedDialogHandler dialogs(answering<TStempelDelF>([](TStempelDelF& d) {
        d.StempelL->setCurrentRow(1);
        QTest::mouseClick(d.LoeschenB, Qt::LeftButton);
        QTest::mouseClick(d.OKB, Qt::LeftButton);
    }));
    w.StempelbearbeitenM->trigger();
    EXPECT_EQ(dialogs.shown(), QStringList{QStringLiteral("StempelDelF")});
    EXPECT_EQ(StampNames, QStringList{QStringLiteral("Eins")});
}

// ---- Clipboard, new copy, presets, free resolution, web page ----------------------------

QByteArray bmpFile(int width, int height, std::uint32_t claimedWidth = 0)
{
    // A plain blue picture written as BMP into memory. The byte array it returns serves as it is,
    // cut off, or with a false width.
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(0, 0, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    // Writes the width over the real one with the lowest byte first, as BMP stores it. 100000 is
    // 0x000186A0 and becomes A0 86 01 00, while the pixel data stays as short as before. 0 leaves
    // the file correct.
    if (claimedWidth != 0) {
        // BITMAPINFOHEADER.biWidth at offset 14 + 4.
        for (int i = 0; i < 4; ++i)
            bytes[18 + i] = static_cast<char>((claimedWidth >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Covers both directions: copying with no picture, pasting an image, copying it out as BMP, and
// pasting damaged data, which must give one message and leave the list of pictures alone.
TEST_F(MainWindowTest, ThePictureGoesToTheClipboardAndPicturesComeBack)
{
    TTessolanF& w = open();
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Nothing scanned: message 116, the clipboard as it was.
    clipboard->setText(QStringLiteral("vorher"));
    // The answer is set before the command, since the message box is shown and closed inside
    // trigger.
    boxes->answer(win::IDOK);
    w.KopierenC->trigger();  // Ctrl+C
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, QStringLiteral("You have not yet scanned any pictures!"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("vorher"));

    // A picture pasted (Ctrl+V) becomes a page and is shown.
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    // 3937 dots per metre are 100 dpi: 3937 times 0.0254 is just under 100.
    red.setDotsPerMeterX(3937);
    red.setDotsPerMeterY(3937);
    clipboard->setImage(red);
    w.EinfuegenA->trigger();
    // The list starts with one entry before any picture is there, so the first page sits at index
    // 1 and BilderE shows 1.
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 2u);
    EXPECT_EQ(ScanBitmapList->Current, 1);
    EXPECT_EQ(ScanBitmapList->Pictures[1]->PixelWidth(), 64);
    EXPECT_EQ(w.BilderE->text(), QStringLiteral("1"));
    EXPECT_TRUE(clipboard->mimeData()->hasImage()) << "the clipboard keeps its picture";

    // Copied out again: a BMP file another program reads.
    w.KopierenM->trigger();
    // Read under its MIME type and not as an image, so that the bytes themselves can be tested as
    // a BMP file.
    const QByteArray bmp = clipboard->mimeData()->data(QStringLiteral("image/bmp"));
    ASSERT_TRUE(bmp.startsWith("BM"));
    const QImage back = QImage::fromData(bmp, "BMP");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(64, 48));
    EXPECT_EQ(QColor(back.pixel(10, 10)), QColor(Qt::red));

    // Refused pictures: the user is told, the job stays.
    struct Case {
        const char* what;
        QByteArray bytes;
    } refused[] = {
        {"cut short", bmpFile(40, 30).left(60)},
        {"header claims more than there is", bmpFile(40, 30, 100000)},
        {"not a bitmap", QByteArray("BMthis is no picture at all")},
    };
    for (const Case& c : refused) {
        // Not deleted here, because the clipboard takes over the object with setMimeData. Each
        // turn therefore needs a new one.
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/bmp"), c.bytes);
        clipboard->setMimeData(mime);
        boxes->answer(win::IDOK);
        // Counted before the command, so that exactly one more message per refused picture can be
        // asserted.
        const std::size_t shown = boxes->shown().size();
        w.EinfuegenM->trigger();
        ASSERT_EQ(boxes->shown().size(), shown + 1) << c.what;
        EXPECT_TRUE(boxes->shown().back().text.contains(QStringLiteral("clipboard"))) << c.what;
        EXPECT_EQ(ScanBitmapList->Pictures.size(), 2u) << c.what;
        EXPECT_EQ(ScanBitmapList->Current, 1) << c.what;
    }
    // Nothing on the clipboard: nothing happens, nothing is said.
    clipboard->clear();
    // Counted again after the refusals, as an empty clipboard must not add a message.
    const std::size_t shown = boxes->shown().size();
    w.EinfuegenM->trigger();
    EXPECT_EQ(boxes->shown().size(), shown);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 2u);
}

// Changes pictures, overlay objects, number of copies and copy format first, so that each reset is
// a visible change. Then it starts a new copy, first from the button and then from the menu.
TEST_F(MainWindowTest, ANewCopyStartsAFreshJob)
{
    TTessolanF& w = open();
    QImage page(80, 60, QImage::Format_RGB32);
    page.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(page);
    w.EinfuegenM->trigger();
    w.EinfuegenM->trigger();
    // The entry present from the start and two pasted pages.
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 3u);
    copyList().AddObject(TRect{0, 0, 3000, 1000}, okCover);
    ScanBitmapList->Copies = 4;
    ScanBitmapList->SetCopyFormat(PaperFormats[1]);
    QTest::mouseClick(w.NeuKopieS, Qt::LeftButton);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
    EXPECT_EQ(ScanBitmapList->Current, 0);
    EXPECT_EQ(copyList().ObjectCount(), 0);
    EXPECT_EQ(ScanBitmapList->Copies, 1);
    // PaperFormats[0] is the format of a fresh job. The copy format was set to entry 1 before, so
    // this shows the reset.
    EXPECT_EQ(ScanBitmapList->CopyFormat.name(), PaperFormats[0].name());
    EXPECT_EQ(ScanBitmapList->OriginalFormat.name(), PaperFormats[0].name());
    EXPECT_EQ(w.BilderE->text(), LoadText(101));
    // Pastes once more, because the menu item could not show an effect on a job that is already
    // empty.
    w.EinfuegenM->trigger();
    w.NeueKopieM->trigger();
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u);
}

// Compares the sliders with the preset table itself, so that a changed table does not break the
// test. The last part sets Updating to show that the handler then leaves the sliders alone.
TEST_F(MainWindowTest, AColourPresetSetsTheFiveSliders)
{
    TTessolanF& w = open();
    ASSERT_EQ(w.FarbStandardC->count(), kColorPresetCount);
    for (int i : {2, 0, 4}) {
        // Setting the index from code does not emit activated, so the signal a user's choice would
        // send follows by hand.
        w.FarbStandardC->setCurrentIndex(i);
        emit w.FarbStandardC->activated(i);
        const TColorPreset& p = ColorPresets[static_cast<std::size_t>(i)];
        EXPECT_EQ(w.HelligkeitS->value(), p.Brightness) << i;
        EXPECT_EQ(w.KontrastS->value(), p.Contrast) << i;
        EXPECT_EQ(w.FarbenS->value(), p.Colors) << i;
        EXPECT_EQ(w.GammaS->value(), p.Gamma) << i;
        EXPECT_EQ(w.SchaerfeS->value(), p.Sharpness) << i;
    }
    // While the window updates its controls the preset does nothing.
    w.HelligkeitS->setValue(ColorPresets[4].Brightness == 13 ? 14 : 13);
    // Read back and not assumed, since a slider keeps its value within its own range.
    const int kept = w.HelligkeitS->value();
    w.Updating = 1;
    w.FarbStandardC->setCurrentIndex(1);
    emit w.FarbStandardC->activated(1);
    w.Updating = 0;
    EXPECT_EQ(w.HelligkeitS->value(), kept);
}

// Sets the field's text row by row and reads the stored value after each. A value that cannot be
// used must leave the last good one in force.
TEST_F(MainWindowTest, TheFreeResolutionTakesOnlyWhatTheScannerTakes)
{
    TTessolanF& w = open();
    // Picks row 4 of Resolutions, the row read by freeEntry below. Column 3 in it is the free
    // resolution.
    ScanBitmapList->SetColorDepth(4);
    w.FreiE->setEnabled(true);
    // The test scanner's resolutions are a range.
    const TTwainRange range = ScannerInfo->TwainPanel->Capabilities().GetXResolutionRange();
    // The limits are rounded inwards to whole numbers: a range from 49.5 to 1200.7 would give 50
    // and 1200. The lower bound is at least 1, and the upper one at most 32767, as TWAIN carries
    // resolutions with a signed 16 bit whole part.
    const int low = static_cast<int>(std::ceil(std::max(1.0, range.MinValue)));
    const int high = static_cast<int>(std::floor(std::min(32767.0, range.MaxValue)));
    ASSERT_LT(high, 32767) << "the test needs a scanner that takes less than TWAIN can carry";
    // A function and not a variable, because the entry has to be read again after each change of
    // the field.
    auto freeEntry = [] { return ScannerInfo->Resolutions[4][3]; };
    struct Case {
        QString text;
        // The same number for x and y, as the single field sets both.
        TResolution expected;  // after the previous row's value of 300
    } cases[] = {
        {QStringLiteral("300"), {300, 300}},
        {QString(), {300, 300}},  // deleting all text changes nothing
        {QStringLiteral("0"), {300, 300}},
        {QStringLiteral("40000"), {300, 300}},  // beyond what TWAIN can carry
        {QStringLiteral("99999"), {300, 300}},
        {QString::number(high + 1), {300, 300}},  // beyond what the scanner takes
        {QString::number(high), {high, high}},
        {QString::number(low), {low, low}},
    };
    // The order counts: 300 is stored first, the refused rows must leave it there, and only the
    // last two replace it.
    for (const Case& c : cases) {
        w.FreiE->setText(c.text);
        EXPECT_EQ(freeEntry(), c.expected) << c.text.toStdString();
    }
    // Typed: only digits reach the field.
    w.FreiE->clear();
    // Typed with real key events, because setText would bypass the filtering of the keys. The x
    // and the dash drop out, and 600 is left.
    w.FreiE->setFocus();
    QTest::keyClicks(w.FreiE, QStringLiteral("6x0-0"));
    EXPECT_EQ(w.FreiE->text(), QStringLiteral("600"));
    EXPECT_EQ(freeEntry(), (TResolution{600, 600}));
    // Other colour depths keep theirs; a disabled field changes nothing.
    EXPECT_NE(ScannerInfo->Resolutions[1][3], (TResolution{600, 600}));
    // The window also fills this field itself, so a change of its text counts only while the field
    // is enabled.
    w.FreiE->setEnabled(false);
    w.FreiE->setText(QStringLiteral("450"));
    EXPECT_EQ(freeEntry(), (TResolution{600, 600}));
}

// The free resolution as the user types it on the colour sheet: the estimate
// follows what is taken; a value the scanner does not take is refused with a
// word when Enter is pressed or the field is left, and the field shows the
// value in force again.
TEST_F(MainWindowTest, AFreeResolutionTheScannerDoesNotTakeIsRefusedWithAWord)
{
    TTessolanF& w = open();
    w.FormatC->setActivePage(w.TabSheet1);
    // These two clicks choose the colour mode whose resolutions are row 4 and then its free entry,
    // which enables the field.
    w.EchtfarbenR->click();
    w.Frei->click();
    ASSERT_TRUE(w.FreiE->isEnabled());
    const TTwainRange range = ScannerInfo->TwainPanel->Capabilities().GetXResolutionRange();
    const int high = static_cast<int>(std::floor(std::min(32767.0, range.MaxValue)));
    const int low = static_cast<int>(std::ceil(std::max(1.0, range.MinValue)));
    const QString refusal = QStringLiteral("The scanner takes free resolutions from %1 to %2 dpi.").arg(low).arg(high);
    // Reads the status bar's panel with the estimated size at each call, so it can be compared
    // before and after a change.
    auto estimate = [&w] { return w.TessolanStatus->panelText(2); };

    w.FreiE->setFocus();
    // The text is selected first so that the keys replace the old number and are not added to it.
    w.FreiE->selectAll();
    QTest::keyClicks(w.FreiE, QStringLiteral("100"));
    ASSERT_EQ(ScannerInfo->Resolutions[4][3], (TResolution{100, 100}));
    const QString at100 = estimate();
    w.FreiE->selectAll();
    QTest::keyClicks(w.FreiE, QStringLiteral("200"));
    EXPECT_EQ(ScannerInfo->Resolutions[4][3], (TResolution{200, 200}));
    const QString at200 = estimate();
    EXPECT_NE(at200, at100) << "the estimate follows";
    EXPECT_TRUE(at200.startsWith(QStringLiteral("Estimated file size: "))) << at200.toStdString();
    QTest::keyClick(w.FreiE, Qt::Key_Return);
    EXPECT_TRUE(boxes->shown().empty()) << "a value it takes says nothing";

    struct Case {
        QString typed;
        // Both ways of finishing an entry must check it, the Enter key and the loss of focus.
        bool enter;  // else the field is left
    } cases[] = {{QStringLiteral("0"), true}, {QString::number(high + 1), true}, {QStringLiteral("0"), false},
                 {QStringLiteral("9999"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const std::size_t shown = boxes->shown().size();
        boxes->answer(win::IDOK);
        // The field needs the focus before each case, otherwise the keys would not reach it and
        // clearFocus would not count as leaving it.
        w.FreiE->setFocus();
        w.FreiE->selectAll();
        QTest::keyClicks(w.FreiE, c.typed);
        if (c.enter)
            QTest::keyClick(w.FreiE, Qt::Key_Return);
        else
            w.FreiE->clearFocus();
        // Exactly one message per refused value. Pressing Enter must not cause a second one when
        // the field is put right.
        ASSERT_EQ(boxes->shown().size(), shown + 1);
        EXPECT_EQ(boxes->shown().back().text, refusal);
        // The value is taken over while typing, so 9999 passes through 9, 99 and 999, some of
        // which the scanner may accept. A refusal must go back to the 200 from before the typing,
        // not to the last number that fitted.
        EXPECT_EQ(ScannerInfo->Resolutions[4][3], (TResolution{200, 200})) << "not the digits on the way";
        EXPECT_EQ(w.FreiE->text(), QStringLiteral("200")) << "the value in force";
        EXPECT_EQ(estimate(), at200);
    }
    // An emptied field left says nothing and shows the value in force.
    w.FreiE->setFocus();
    w.FreiE->selectAll();
    QTest::keyClick(w.FreiE, Qt::Key_Backspace);
    w.FreiE->clearFocus();
    EXPECT_EQ(w.FreiE->text(), QStringLiteral("200"));
    // One message from each of the four cases and none for the emptied field.
    EXPECT_EQ(boxes->shown().size(), 4u);
}

// Stands in for the browser. QDesktopServices calls its handler by the slot's name, so the class
// needs Q_OBJECT, and the moc output is included at the end because the class is declared in a
// source file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Keeps the addresses in the order of the calls, so the two languages can be told apart by
    // index.
    QList<QUrl> opened;
public slots:
    // The name and the QUrl parameter must fit the string "open" given to setUrlHandler, or the
    // call does not arrive.
    void open(const QUrl& url) { opened << url; }
};

// Triggers the item twice, before and after LanguageFlag is set to 0, and compares the addresses
// caught with those MakerWebPage returns.
TEST_F(MainWindowTest, TheWebPageItemOpensThePageOfTheProgramsLanguage)
{
    TTessolanF& w = open();
    UrlCatcher catcher;
    // From here on https addresses go to the catcher, so the test does not start a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    w.InfozuTessolanM->trigger();
    LanguageFlag = 0;
    w.InfozuTessolanM->trigger();
    // Removed before the checks, because an ASSERT may leave the test early and the catcher is a
    // local object that Qt must not call afterwards.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 2);
    // The same pages as the about box's link.
    EXPECT_EQ(catcher.opened[0], MakerWebPage(true));
    EXPECT_EQ(catcher.opened[1], MakerWebPage(false));
    EXPECT_NE(catcher.opened[0], catcher.opened[1]) << "an English and a German page";
}

}  // namespace

#include "test_overlaycommands.moc"
