// The road of one copy with the main window on a real X server: the copy
// button clicked by a synthetic mouse event of the X server at its place on
// the screen (xdotool), the SANE test scanner, and a cups-pdf queue. The
// queue is one of the test's own with the PPD of the queue "PDF": every copy
// the program prints has the same title, so in the shared queue's folder a
// copy of another test running beside this one could not be told apart. The
// copy is found by its own CUPS job.
#include "tests/windows/copytesting.h"
#include "tests/windows/windowtesting.h"

#include "engine/scanbitmaplist.h"
#include "platform/print/printer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

// Where the X server has the window: "x y width height".
QString ServerGeometry(const QWidget& w)
{
    QString out;
    copytesting::RunTool(QStringLiteral("xdotool"),
                         {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(w.winId())},
                         &out);
    const auto value = [&out](const char* key) {
        const auto m = QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                          QRegularExpression::MultilineOption)
                           .match(out);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("?");
    };
    return value("X") + u' ' + value("Y") + u' ' + value("WIDTH") + u' ' + value("HEIGHT");
}

TEST_F(MainWindowTest, TheCopyButtonClickedOnTheScreenPrintsThroughThePdfQueue)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TESS_NEED_SERVICE(print::InstalledPrinters().contains(QStringLiteral("PDF")),
                      "the CUPS queue \"PDF\" (tools/test-services.sh sets it up)");
    TESS_NEED_SERVICE(copytesting::RunTool(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0,
                      "xdotool");
    copytesting::PrivatePdfQueue queue;
    ASSERT_TRUE(queue.ok()) << queue.error();
    copytesting::ScopedPrinter onQueue(queue.name());
    ASSERT_TRUE(onQueue.ok());

    TTessolanF& w = open();
    w.resize(1000, 760);
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    // The click goes to where the X server has the button: the window must
    // stand there first.
    const QString placed = QStringLiteral("0 0 1000 760");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServerGeometry(w) == placed; }, 20000))
        << "the X server has the window at " << ServerGeometry(w).toStdString();
    QSignalSpy clicks(w.KopierenB, &QPushButton::clicked);

    // The X server's pointer goes to the button's middle and clicks there.
    const QPoint at = w.KopierenB->mapToGlobal(w.KopierenB->rect().center());
    ASSERT_EQ(copytesting::RunTool(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("click"), QStringLiteral("1")}),
              0);
    // The click arrives through the event loop; the copy runs inside it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks.count() > 0; }, 60000)) << "the X server's click reached the button";
    ASSERT_EQ(clicks.count(), 1) << "the X server's click reached the button";
    pump(100);
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u) << "after the copy the job holds only the preview";

    // The copy is the one job of the test's queue; its PDF carries the job's id.
    QList<int> done;
    QElapsedTimer waited;
    waited.start();
    const auto completed = [&] { return copytesting::JobsOf(queue.name(), QStringLiteral("completed")); };
    while ((done = completed()).isEmpty() && waited.elapsed() < 90000)
        QTest::qWait(250);
    EXPECT_FALSE(done.isEmpty()) << "no completed job on " << queue.name().toStdString() << " after 90 s";
    ASSERT_EQ(copytesting::JobsOf(queue.name(), QStringLiteral("all")).size(), 1) << "one job for one copy";
    ASSERT_EQ(done.size(), 1);
    const QString suffix = QStringLiteral("job_%1.pdf").arg(done.front());
    QStringList pdfs;
    for (const QString& f : copytesting::PdfsIn(queue.folder()))
        if (f.endsWith(suffix))
            pdfs << f;
    ASSERT_EQ(pdfs.size(), 1) << "the PDF of job " << done.front() << " in " << queue.folder().toStdString();
    EXPECT_EQ(printpdf::PageCount(pdfs.front()), 1);
    EXPECT_EQ(printpdf::PageSize(pdfs.front()).toStdString(), "595 x 842");
    const auto images = printpdf::Images(pdfs.front());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].xppi, 100, 2) << "the scanned page at its size";
}

}  // namespace
