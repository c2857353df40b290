// The road of one copy with the main window on a real X server: the copy
// button clicked by a synthetic mouse event of the X server at its place on
// the screen (xdotool), the SANE test scanner, and the cups-pdf queue "PDF".
#include "tests/windows/copytesting.h"
#include "tests/windows/windowtesting.h"

#include "engine/scanbitmaplist.h"
#include "platform/print/printer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

// The PDFs of the program's print jobs ("Tessolan 2000") in cups-pdf's folder.
QSet<QString> ProgramPdfs()
{
    QSet<QString> files;
    for (const QString& f : QDir(printpdf::CupsPdfFolder())
                                .entryList({QStringLiteral("Tessolan_2000*.pdf")}, QDir::Files))
        files.insert(f);
    return files;
}

TEST_F(MainWindowTest, TheCopyButtonClickedOnTheScreenPrintsThroughThePdfQueue)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (!print::InstalledPrinters().contains(QStringLiteral("PDF")))
        GTEST_SKIP() << "no CUPS queue \"PDF\" (tools/test-services.sh sets it up)";
    if (copytesting::RunTool(QStringLiteral("xdotool"), {QStringLiteral("version")}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    QDir().mkpath(printpdf::CupsPdfFolder());
    copytesting::ScopedPrinter onPdf(QStringLiteral("PDF"));
    ASSERT_TRUE(onPdf.ok());

    TTessolanF& w = open();
    w.resize(1000, 760);
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    pump(500);
    const QSet<QString> before = ProgramPdfs();
    QSignalSpy clicks(w.KopierenB, &QPushButton::clicked);

    // The X server's pointer goes to the button's middle and clicks there.
    const QPoint at = w.KopierenB->mapToGlobal(w.KopierenB->rect().center());
    ASSERT_EQ(copytesting::RunTool(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("click"), QStringLiteral("1")}),
              0);
    // The click arrives through the event loop; the copy runs inside it.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && clicks.count() == 0)
        pump(100);
    ASSERT_EQ(clicks.count(), 1) << "the X server's click reached the button";
    pump(100);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u) << "after the copy the job holds only the preview";

    QStringList fresh;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 60000) {
        fresh.clear();
        for (const QString& f : ProgramPdfs() - before)
            fresh << QDir(printpdf::CupsPdfFolder()).filePath(f);
        if (!fresh.isEmpty() && printpdf::PageCount(fresh.front()) > 0)
            break;
        QThread::msleep(300);
    }
    ASSERT_EQ(fresh.size(), 1) << "one job in " << printpdf::CupsPdfFolder().toStdString();
    EXPECT_EQ(printpdf::PageCount(fresh.front()), 1);
    EXPECT_EQ(printpdf::PageSize(fresh.front()).toStdString(), "595 x 842");
    const auto images = printpdf::Images(fresh.front());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].xppi, 100, 2) << "the scanned page at its size";
    QFile::remove(fresh.front());
}

}  // namespace
