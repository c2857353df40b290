// Overlay objects inserted and edited through the window's commands, then
// the copy printed to the cups-pdf queue as the print command prints it:
// every object lies on paper where the copy pane shows it, in the colour the
// pane shows.
#include "tests/windows/windowtesting.h"

#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/printcanvas.h"
#include "engine/printjob.h"
#include "engine/printpicture.h"
#include "engine/scannerinfo.h"
#include "platform/print/printer.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "windows/textf.h"

#include "tests/engine/printpdf.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTemporaryDir>

#include <cmath>
#include <optional>

namespace {

using windowtesting::MainWindowTest;

// The printer's resolution, and the page rasterised at it.
constexpr int kDpi = 300;
// How far a printed centre may lie from the object's, in printer pixels.
constexpr double kPlaceTolerance = 1.5;

// The printer's canvas under a title of the test's own, by which the
// queue's output is found.
class TitledCanvas : public TPrinterCanvas {
public:
    TitledCanvas(QPrinter& p, std::int32_t colours, QString title) : TPrinterCanvas(p, colours), title_(std::move(title))
    {
    }
    void SetTitle(const QString&) override { TPrinterCanvas::SetTitle(title_); }

private:
    QString title_;
};

void rightClickAt(QWidget* over, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(over->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(over, &move);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, over->mapToGlobal(at));
    QApplication::sendEvent(over, &menu);
}

ui::PopupHandler choosingEntries(std::map<QString, QAction*> choices)
{
    return [choices = std::move(choices)](QMenu& menu) {
        const auto it = choices.find(menu.objectName());
        if (it != choices.end())
            it->second->trigger();
    };
}

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    int count = 0;
    double cx() const { return (left + right) / 2; }
    double cy() const { return (top + bottom) / 2; }
};

// Bounding box of the pixels in area that match.
std::optional<Box> boundingBox(const QImage& image, QRect area, const std::function<bool(QRgb)>& match)
{
    area = area.intersected(image.rect());
    Box b{1e9, 1e9, -1e9, -1e9, 0};
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixel(x, y))) {
                b.left = std::min<double>(b.left, x);
                b.top = std::min<double>(b.top, y);
                b.right = std::max<double>(b.right, x + 1);
                b.bottom = std::max<double>(b.bottom, y + 1);
                ++b.count;
            }
    if (b.count == 0)
        return std::nullopt;
    return b;
}

QColor colourOfRef(std::int32_t ref)
{
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

TEST_F(MainWindowTest, ThePrintedCopyShowsEveryObjectWhereThePaneShowsIt)
{
    if (!print::InstalledPrinters().contains(QStringLiteral("PDF")))
        GTEST_SKIP() << "no CUPS queue \"PDF\" (tools/test-services.sh)";
    if (!QDir(printpdf::CupsPdfFolder()).exists() && !QDir().mkpath(printpdf::CupsPdfFolder()))
        GTEST_SKIP() << "cups-pdf's output folder is missing: " << printpdf::CupsPdfFolder().toStdString();

    print::Printer& printer = print::Printer::Instance();
    const QString savedName = printer.printerName();
    const int savedResolution = printer.qprinter().resolution();
    ASSERT_TRUE(printer.setPrinterName(QStringLiteral("PDF")));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.qprinter().setResolution(kDpi);
    struct Restore {
        print::Printer& p;
        QString name;
        int resolution;
        ~Restore()
        {
            if (!name.isEmpty())
                p.setPrinterName(name);
            p.qprinter().setResolution(resolution);
        }
    } restore{printer, savedName, savedResolution};

    TTessolanF& w = open();
    w.OriginalKopie->setActivePage(w.KopieS);
    pump(50);

    // A white A4 page at 50 dpi, pasted.
    QImage page(413, 585, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setDotsPerMeterX(1969);
    page.setDotsPerMeterY(1969);
    QGuiApplication::clipboard()->setImage(page);
    w.EinfuegenM->trigger();
    ASSERT_EQ(ScanBitmapList->Pictures.size(), 2u);

    TRectList& copy = *ScanBitmapList->CopyList;
    const int paneW = w.KopiePB->width();
    const int paneH = w.KopiePB->height();
    auto at = [&](double fx, double fy) {
        return QPoint(static_cast<int>(paneW * fx), static_cast<int>(paneH * fy));
    };

    // A cover, made blue and framed.
    {
        ui::ScopedPopupHandler popups(choosingEntries({{QStringLiteral("ToolsMenuP"), w.AbdeckungeinfuegenTM},
                                                {QStringLiteral("AbdeckungMenuP"), w.SchwarzPM}}));
        rightClickAt(w.KopiePB, at(0.05, 0.08));
    }
    w.BlauM->trigger();
    w.N05mmM->trigger();
    // A highlighter, made green and framed.
    {
        ui::ScopedPopupHandler popups(choosingEntries({{QStringLiteral("ToolsMenuP"), w.TextmarkereinfuegenTM},
                                                {QStringLiteral("ColorMenuP"), w.GelbPM}}));
        rightClickAt(w.KopiePB, at(0.5, 0.3));
    }
    w.GruenM->trigger();
    w.N10mmM->trigger();
    // A text with empty middle lines (its centre shows the background),
    // filled, centred.
    auto typing = [](const QString& text) {
        return [text](QDialog& d) {
            auto* editor = qobject_cast<TTextF*>(&d);
            ASSERT_NE(editor, nullptr);
            editor->TextE->setPlainText(text);
            editor->OKBClick();
        };
    };
    {
        ui::ScopedDialogHandler dialogs(typing(QStringLiteral("Kopf\n\n\n\n\nFuss")));
        ui::ScopedPopupHandler popups(choosingEntries({{QStringLiteral("ToolsMenuP"), w.TexteinfuegenTM}}));
        rightClickAt(w.KopiePB, at(0.1, 0.55));
    }
    w.LilaM->trigger();
    w.ZentrierenM->trigger();
    // A text turned a quarter, as a stored job may carry it, without fill.
    {
        ui::ScopedDialogHandler dialogs(typing(QStringLiteral("MMMMM")));
        ui::ScopedPopupHandler popups(choosingEntries({{QStringLiteral("ToolsMenuP"), w.TexteinfuegenTM}}));
        rightClickAt(w.KopiePB, at(0.55, 0.6));
    }
    copy.SetObjectRotation(90);
    w.KopiePB->update();
    // A red cover inserted and deleted again: not on paper.
    {
        ui::ScopedPopupHandler popups(choosingEntries({{QStringLiteral("ToolsMenuP"), w.AbdeckungeinfuegenTM},
                                                {QStringLiteral("AbdeckungMenuP"), w.WeissPM}}));
        rightClickAt(w.KopiePB, at(0.4, 0.8));
    }
    w.RotM->trigger();
    w.ObjektloeschenM->trigger();
    ASSERT_EQ(copy.ObjectCount(), 4);
    ASSERT_EQ(copy.Objects[3].Rotation, 90);

    // The pane as the user sees it, nothing selected.
    copy.ObjectSelected = false;
    const QImage pane = canvasOf(w.KopiePB);

    // Printed as the print command prints: every picture rendered for the
    // printer, then the job with its objects.
    const std::uint8_t grey = DruckerInfo->NumColors() == 2 ? 1 : 0;
    for (const auto& p : ScanBitmapList->Pictures)
        ASSERT_TRUE(p->Render(w.ScannerPanel, *ScannerInfo, grey, 0));
    ScanBitmapList->BuildPrinterObjectBitmaps();
    std::vector<std::unique_ptr<TDibPrintPicture>> views;
    TPrintJob job;
    for (const auto& p : ScanBitmapList->Pictures) {
        views.push_back(std::make_unique<TDibPrintPicture>(*p));
        job.Pictures.push_back(views.back().get());
    }
    job.OriginalList = ScanBitmapList->OriginalList.get();
    job.CopyList = &copy;
    const QString title = QStringLiteral("tessoverlay_%1_%2")
                              .arg(QCoreApplication::applicationPid())
                              .arg(QDateTime::currentMSecsSinceEpoch());
    {
        TitledCanvas canvas(printer.qprinter(), DruckerInfo->NumColors(), title);
        QString reason;
        bool ok = PrintCopyJob(job, *DruckerInfo, canvas, {}, &reason);
        ok = ok && canvas.Finish(reason);
        ASSERT_TRUE(ok) << reason.toStdString();
    }
    const QStringList files = printpdf::WaitForCupsPdfs(title, 1);
    ASSERT_EQ(files.size(), 1) << "in " << printpdf::CupsPdfFolder().toStdString();
    EXPECT_EQ(printpdf::PageCount(files[0]), 1);
    QTemporaryDir raster;
    const auto sheets = printpdf::Rasterise(files[0], kDpi, raster.path());
    ASSERT_EQ(sheets.size(), 1u);
    const QImage& sheet = sheets[0];
    ASSERT_NEAR(sheet.width(), 2480, 2) << "A4 at " << kDpi << " dpi";
    QFile::remove(files[0]);

    const double pixelsPerUnit = kDpi / 2540.0;
    auto onPaper = [&](double units) { return units * pixelsPerUnit; };
    int compared = 0;
    for (int i = 0; i < 3; ++i) {
        const TOverlayObject& o = copy.Objects[static_cast<std::size_t>(i)];
        const QColor fill = colourOfRef(o.Color);
        // Where the object lies on paper, from its rectangle.
        const double cx = onPaper((o.Rect.Left + o.Rect.Right) / 2.0);
        const double cy = onPaper((o.Rect.Top + o.Rect.Bottom) / 2.0);
        const QRect search(static_cast<int>(onPaper(o.Rect.Left)) - 40, static_cast<int>(onPaper(o.Rect.Top)) - 40,
                           static_cast<int>(onPaper(o.Rect.Right - o.Rect.Left)) + 80,
                           static_cast<int>(onPaper(o.Rect.Bottom - o.Rect.Top)) + 80);
        const auto printed = boundingBox(sheet, search, [&](QRgb p) { return printpdf::Near(p, fill, 30); });
        ASSERT_TRUE(printed.has_value()) << "object " << i << " is not on paper";
        // Borders and text eat into the fill symmetrically: the centre stays.
        // Each edge lands on a whole printer pixel and the rasteriser puts a
        // fractional edge on one side or the other: half a pixel each.
        EXPECT_NEAR(printed->cx(), cx, kPlaceTolerance) << "object " << i;
        EXPECT_NEAR(printed->cy(), cy, kPlaceTolerance) << "object " << i;

        // The pane shows the same colour at the same place.
        const TRect r = copy.ToScreen(o.Rect);
        const QPoint paneCentre((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
        const QPoint paperCentre(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)));
        const QColor onPane(pane.pixel(paneCentre));
        const QColor printedColour(sheet.pixel(paperCentre));
        EXPECT_TRUE(printpdf::Near(pane.pixel(paneCentre), fill, 30))
            << "object " << i << " on the pane: " << onPane.name().toStdString();
        EXPECT_TRUE(printpdf::Near(sheet.pixel(paperCentre), onPane, 30))
            << "object " << i << " printed " << printedColour.name().toStdString() << ", shown "
            << onPane.name().toStdString();
        // The pane's centre, taken back to paper, is within a pane pixel of it.
        const double paneToPaperX = onPaper(DruckerInfo->ScreenToUnitsX(paneCentre.x()));
        EXPECT_NEAR(paneToPaperX, cx, onPaper(1 / DruckerInfo->ScaleX) + 1) << "object " << i;
        ++compared;
    }
    EXPECT_EQ(compared, 3);

    // The turned text: its ink where the pane has it, within a pane pixel.
    const TOverlayObject& turned = copy.Objects[3];
    const TRect paneRect = copy.ToScreen(turned.Rect);
    auto dark = [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) < 250; };
    const auto inkOnPane = boundingBox(
        pane, QRect(QPoint(paneRect.Left + 2, paneRect.Top + 2), QPoint(paneRect.Right - 3, paneRect.Bottom - 3)), dark);
    const auto inkOnPaper = boundingBox(sheet,
                                        QRect(QPoint(static_cast<int>(onPaper(turned.Rect.Left)) - 60,
                                                     static_cast<int>(onPaper(turned.Rect.Top)) - 60),
                                              QPoint(static_cast<int>(onPaper(turned.Rect.Right)) + 60,
                                                     static_cast<int>(onPaper(turned.Rect.Bottom)) + 60)),
                                        dark);
    ASSERT_TRUE(inkOnPane.has_value());
    ASSERT_TRUE(inkOnPaper.has_value());
    const double unitsPerPanePixel = 1 / DruckerInfo->ScaleX;
    auto paneToPaper = [&](double panePixels) { return onPaper(panePixels * unitsPerPanePixel); };
    EXPECT_GT(inkOnPaper->bottom - inkOnPaper->top, inkOnPaper->right - inkOnPaper->left) << "turned upright";
    EXPECT_NEAR(paneToPaper(inkOnPane->cx()), inkOnPaper->cx(), paneToPaper(2));
    EXPECT_NEAR(paneToPaper(inkOnPane->cy()), inkOnPaper->cy(), paneToPaper(2));

    // The deleted cover printed nowhere.
    EXPECT_FALSE(boundingBox(sheet, sheet.rect(), [](QRgb p) { return printpdf::Near(p, Qt::red, 40); }).has_value());
}

}  // namespace
