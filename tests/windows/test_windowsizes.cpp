// Windows that fit their texts at the font in use: the main window's first
// size and minimum, the displays and the status bar, the text editor's tool
// bar, the settings dialog's notes and the tips text. Here at the desktop's
// font and a larger one on the offscreen screen; tests/windows/screens runs
// them on real screens with a large font and a small screen.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"
#include "windows/artwork.h"
#include "windows/scannersetupf.h"
#include "windows/textf.h"
#include "windows/tipf.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

namespace {

using windowtesting::CutTexts;
using windowtesting::MainWindowTest;

// The desktop's font for a test, restored after it.
class ScopedAppFont {
public:
    explicit ScopedAppFont(double scale) : saved_(QApplication::font())
    {
        QFont f = saved_;
        f.setPointSizeF(saved_.pointSizeF() * scale);
        QApplication::setFont(f);
    }
    ~ScopedAppFont() { QApplication::setFont(saved_); }

private:
    QFont saved_;
};

// The blue digits of a display: the rectangle they cover on its canvas.
QRect inkOf(const QImage& display)
{
    QRect ink;
    for (int y = 0; y < display.height(); ++y)
        for (int x = 0; x < display.width(); ++x) {
            const QColor c = display.pixelColor(x, y);
            if (c.blue() > 150 && c.red() < 120)
                ink = ink.united(QRect(x, y, 1, 1));
        }
    return ink;
}

class Fonts : public MainWindowTest, public ::testing::WithParamInterface<double> {};

TEST_P(Fonts, TheMainWindowComesUpLargeEnoughForItsTextsAndCannotBeMadeSmaller)
{
    const ScopedAppFont font(GetParam());
    TTessolanF& w = open();
    pump(50);
    EXPECT_TRUE(windowtesting::WhollyOnAScreen(w));
    EXPECT_GE(w.width(), 640);
    EXPECT_GE(w.height(), 480);
    {
        const QStringList cut = windowtesting::CutTextsOnEverySheet(w);
        EXPECT_TRUE(cut.isEmpty()) << "at the first size" << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
    // As small as the user can make it.
    w.resize(200, 150);
    pump(50);
    EXPECT_EQ(w.size(), w.minimumSize());
    {
        const QStringList cut = windowtesting::CutTextsOnEverySheet(w);
        EXPECT_TRUE(cut.isEmpty()) << "at the smallest size" << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
}

TEST_P(Fonts, TheDisplaysAndTheStatusBarShowTheirTextsWhole)
{
    const ScopedAppFont font(GetParam());
    TTessolanF& w = open();
    MeasurementUnit = 0;
    w.UpdateStatusSizes();
    const QFontMetrics fm(w.TessolanStatus->font());
    for (int panel : {0, 1}) {
        const QString text = w.TessolanStatus->panelText(panel);
        EXPECT_TRUE(text.endsWith(QStringLiteral(" cm"))) << text.toStdString();
        EXPECT_LE(fm.horizontalAdvance(text) + 4, w.TessolanStatus->panelRect(panel).width()) << text.toStdString();
    }
    EXPECT_GE(w.TessolanStatus->height(), fm.height());

    // The zoom display with three and four digits, the count with one and three.
    const struct {
        ui::PaintBox* display;
        std::int32_t value;
    } cases[] = {{w.Prozent, 100}, {w.Prozent, 1000}, {w.Anzahl, 1}, {w.Anzahl, 999}};
    for (const auto& c : cases) {
        if (c.display == w.Prozent)
            ScanBitmapList->SetScale(c.value / 100.0);
        else
            ScanBitmapList->Copies = c.value;
        const QImage canvas = canvasOf(c.display);
        const QRect ink = inkOf(canvas);
        const QRect area = artwork::DisplayTextArea(canvas.size());
        EXPECT_FALSE(ink.isEmpty()) << c.value;
        EXPECT_TRUE(area.contains(ink)) << c.value << ": digits at " << ink.x() << "," << ink.y() << " "
                                        << ink.width() << " x " << ink.height();
        // Large enough to read: most of the display's height.
        EXPECT_GT(ink.height(), area.height() / 2) << c.value;
    }
}

TEST_P(Fonts, TheTextEditorShowsEveryToolAndItsStampList)
{
    const ScopedAppFont font(GetParam());
    TTextF editor;
    editor.show();
    pump(20);
    auto* overflow = editor.StandardToolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    EXPECT_TRUE(!overflow || !overflow->isVisible()) << "tools hidden behind the tool bar's overflow";
    EXPECT_TRUE(editor.StempelC->isVisible());
    EXPECT_TRUE(editor.RightAlign->isVisible());
    EXPECT_TRUE(windowtesting::WhollyOnAScreen(editor));
    // The font list shows each name whole when it drops down.
    const QFontMetrics fm(editor.FontName->view()->font());
    int widest = 0;
    for (int i = 0; i < editor.FontName->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(editor.FontName->itemText(i)));
    EXPECT_GE(editor.FontName->view()->minimumWidth(), widest);
}

TEST_P(Fonts, TheSettingsDialogShowsItsNotesWhole)
{
    const ScopedAppFont font(GetParam());
    TTessolanF& w = open();
    TScannerSetupF setup(&w);
    setup.show();
    pump(20);
    {
        const QStringList cut = windowtesting::CutTextsOnEverySheet(setup);
        EXPECT_TRUE(cut.isEmpty()) << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
    EXPECT_TRUE(windowtesting::WhollyOnAScreen(setup));
}

TEST_P(Fonts, TheTipsWindowGrowsToALongTip)
{
    const ScopedAppFont font(GetParam());
    const QString longTip = QStringLiteral(
        "Drag the frame on the scanner pane around what you want to copy: the copy follows the frame, and the "
        "size on the copy pane follows the scale you choose. Texts, highlighters and covers are placed on the "
        "copy pane and printed with every copy, and the whole job can be stored as a job file for later.");
    testsupport::WriteFile(folders.programFolder() + QStringLiteral("TIPS.TXT"), longTip.toLatin1() + "\nShort.\n");
    auto* tips = new TTipF(nullptr);
    tips->setAttribute(Qt::WA_DeleteOnClose, false);
    tips->show();
    pump(20);
    EXPECT_EQ(tips->TipL->text(), longTip);
    {
        const QStringList cut = CutTexts(*tips);
        EXPECT_TRUE(cut.isEmpty()) << ": " << cut.join(QStringLiteral("; ")).toStdString();
    }
    EXPECT_TRUE(windowtesting::WhollyOnAScreen(*tips));
    delete tips;
}

INSTANTIATE_TEST_SUITE_P(DesktopAndLarger, Fonts, ::testing::Values(1.0, 1.25));

}  // namespace
