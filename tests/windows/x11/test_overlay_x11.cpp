// Overlay and clipboard commands on a real X server: the picture copied to
// the clipboard read by another program, pictures another program put on the
// clipboard pasted, and an insert popup worked with the real mouse.
#include "tests/windows/windowtesting.h"

#include "engine/pagepicture.h"
#include "engine/rectlist.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using windowtesting::MainWindowTest;

// Runs a program to its end while this program keeps serving its own
// clipboard (the other program asks us for the data).
QByteArray runPumping(const QString& program, const QStringList& args, int* exitCode = nullptr,
                      const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(20);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// Another program that owns the clipboard with data of one type until it is
// stopped (xclip stays in the foreground with -quiet).
class ClipboardOwner {
public:
    ClipboardOwner(const QString& type, const QString& file)
    {
        process_.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard"), QStringLiteral("-t"), type,
                                                  QStringLiteral("-i"), file});
        process_.waitForStarted(10000);
        // Until the other program owns the selection.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            const QByteArray targets =
                runPumping(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                     QStringLiteral("-t"), QStringLiteral("TARGETS"),
                                                     QStringLiteral("-o")});
            if (targets.contains(type.toLatin1()))
                break;
        }
    }
    ~ClipboardOwner()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

private:
    QProcess process_;
};

// A picture made by another program (Pillow), as a file of the given format.
bool makePicture(const QString& file, const char* format, int w, int h, const char* colour)
{
    int code = -1;
    runPumping(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys; from PIL import Image; "
                               "Image.new('RGB', (int(sys.argv[2]), int(sys.argv[3])), sys.argv[4])"
                               ".save(sys.argv[1], sys.argv[5], dpi=(100, 100))"),
                file, QString::number(w), QString::number(h), QString::fromLatin1(colour),
                QString::fromLatin1(format)},
               &code);
    return code == 0;
}

bool haveTools()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty();
}

TEST_F(MainWindowTest, PicturesCrossTheClipboardToAndFromOtherPrograms)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (!haveTools())
        GTEST_SKIP() << "xclip is not installed";
    TTessolanF& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTemporaryDir dir;

    // Pasted from another program: a PNG and a BMP, each a page of its own.
    struct Case {
        const char* type;
        const char* format;
        const char* file;
        int width, height;
        const char* colour;
    } offered[] = {
        {"image/png", "PNG", "rot.png", 120, 80, "red"},
        {"image/bmp", "BMP", "blau.bmp", 90, 70, "blue"},
    };
    std::size_t pages = 1;
    for (const Case& c : offered) {
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(makePicture(file, c.format, c.width, c.height, c.colour)) << c.file;
        ClipboardOwner owner(QString::fromLatin1(c.type), file);
        w.EinfuegenM->trigger();
        ASSERT_EQ(ScanBitmapList->Pictures.size(), ++pages) << c.type;
        const TDIB& page = *ScanBitmapList->Pictures.back();
        EXPECT_EQ(page.PixelWidth(), c.width) << c.type;
        EXPECT_EQ(page.PixelHeight(), c.height) << c.type;
        EXPECT_EQ(ScanBitmapList->Current, static_cast<std::int32_t>(pages) - 1);
    }

    // A damaged bitmap from another program: the user is told, no page.
    {
        const QString file = dir.filePath(QStringLiteral("kaputt.bmp"));
        ASSERT_TRUE(makePicture(file, "BMP", 50, 50, "green"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.resize(80);  // the header says more than there is
        f.close();
        ClipboardOwner owner(QStringLiteral("image/bmp"), file);
        boxes->answer(win::IDOK);
        w.EinfuegenM->trigger();
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_EQ(ScanBitmapList->Pictures.size(), pages);
    }

    // Copied out (the blue page is shown) and read by another program.
    w.KopierenM->trigger();
    int code = -1;
    const QByteArray targets =
        runPumping(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                             QStringLiteral("-t"), QStringLiteral("TARGETS"), QStringLiteral("-o")});
    EXPECT_TRUE(targets.contains("image/bmp")) << targets.toStdString();
    const QByteArray bmp =
        runPumping(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                             QStringLiteral("-t"), QStringLiteral("image/bmp"), QStringLiteral("-o")},
                   &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(bmp.startsWith("BM"));
    const QString out = dir.filePath(QStringLiteral("aus.bmp"));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bmp);
    f.close();
    const QByteArray seen = runPumping(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                        "print(im.size[0], im.size[1], *im.getpixel((im.size[0] // 2, im.size[1] // 2)))"),
         out},
        &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(seen.trimmed().toStdString(), "90 70 0 0 255") << "another program reads the blue page";
}

// The busy gate holds the window while the command runs, but the popup the
// command opened is the user's to answer.
TEST_F(MainWindowTest, AnInsertPopupFromTheButtonAnswersTheRealMouse)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    // No test seam: the popup runs as it does for the user.
    ui::SetPopupHandler({});
    TTessolanF& w = open();
    w.resize(900, 700);
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    pump(200);

    // Once the popup is up, the real mouse clicks its yellow entry.
    bool clicked = false;
    QTimer::singleShot(500, [&] {
        QMenu* menu = w.ColorMenuP;
        if (!menu->isVisible())
            return;
        const QPoint p = menu->mapToGlobal(menu->actionGeometry(w.GelbPM).center());
        runPumping(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()),
                                               QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
        clicked = true;
    });
    // Stops a popup that would not answer.
    QTimer::singleShot(8000, [&] { w.ColorMenuP->close(); });
    const QPoint button = w.MarkerS->mapToGlobal(w.MarkerS->rect().center());
    runPumping(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x()),
                                           QString::number(button.y()), QStringLiteral("click"), QStringLiteral("1")});
    QElapsedTimer t;
    t.start();
    while (ScanBitmapList->CopyList->ObjectCount() == 0 && t.elapsed() < 10000)
        pump(50);
    EXPECT_TRUE(clicked);
    ASSERT_EQ(ScanBitmapList->CopyList->ObjectCount(), 1) << "the chosen colour inserted a highlighter";
    EXPECT_EQ(ScanBitmapList->CopyList->Objects[0].Color, RGB(255, 255, 0));
}

}  // namespace
