// Reading printed PDFs with poppler's tools, finding what the cups-pdf queue
// wrote, and page pictures made by the tests.
#pragma once

#include "engine/pagepicture.h"
#include "platform/corvanel/dibview.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace printpdf {

// Blocks until the program ends, for 60 seconds at most. A program that can't start, times out,
// crashes or exits non-zero sets ok to false, but whatever it printed is still returned. The
// callers below pass no ok, so to them a failed tool looks like empty or short output.
inline QString Run(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(60000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Gives -1 when the output holds no page count, which includes pdfinfo failing to run.
inline int PageCount(const QString& pdf)
{
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Page size in points, "595 x 842" style.
inline QString PageSize(const QString& pdf)
{
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    // The numbers stay as the text pdfinfo printed, decimals included, so compare them as strings.
    // Without a match the result is empty.
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
    return m.hasMatch() ? m.captured(1) + QStringLiteral(" x ") + m.captured(2) : QString();
}

// One row of the table that pdfimages -list prints.
struct PdfImage {
    int page = 0;
    QString type, color;
    int width = 0, height = 0, bpc = 0;
    QString enc;
    int object = 0;
    int xppi = 0, yppi = 0;
};

inline std::vector<PdfImage> Images(const QString& pdf)
{
    std::vector<PdfImage> out;
    const QStringList lines = Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split('\n');
    for (const QString& line : lines) {
        const QStringList f = line.simplified().split(' ');
        // Skips the heading, the dashed rule and blank lines. The size test must come first: a
        // blank line splits into one empty string, on which at(0) would be out of range.
        if (f.size() < 14 || !f[0].at(0).isDigit())
            continue;
        PdfImage i;
        i.page = f[0].toInt();
        i.type = f[2];
        i.width = f[3].toInt();
        i.height = f[4].toInt();
        i.color = f[5];
        i.bpc = f[7].toInt();
        i.enc = f[8];
        // Fields are picked by column position; 1, 6, 9 and 11 (image number, components,
        // interpolation, object generation) are passed over.
        i.object = f[10].toInt();
        i.xppi = f[12].toInt();
        i.yppi = f[13].toInt();
        out.push_back(i);
    }
    return out;
}

// Every page rasterised at dpi, in page order.
inline std::vector<QImage> Rasterise(const QString& pdf, int dpi, const QString& folder)
{
    const QString prefix = folder + QStringLiteral("/page");
    Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), pdf, prefix});
    std::vector<QImage> pages;
    QStringList names = QDir(folder).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    // Sorts by page number, since by name page-10.png would come before page-2.png. For
    // page-10.png the sections give "10.png", then "10".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.section('-', -1).section('.', 0, 0).toInt() < b.section('-', -1).section('.', 0, 0).toInt();
    });
    for (const QString& n : names) {
        pages.push_back(QImage(folder + '/' + n).convertToFormat(QImage::Format_RGB32));
        // Removing each page lets the next call use the same folder without picking up old pages.
        QFile::remove(folder + '/' + n);
    }
    return pages;
}

// Compares each channel by itself, limit included: at 24, a red of 200 matches 224 but not 225.
// Alpha is ignored.
inline bool Near(QRgb a, QColor b, int tolerance = 24)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Where the cups-pdf queue writes for this user: its configuration's Out.
inline QString CupsPdfFolder()
{
    const passwd* pw = getpwuid(getuid());
    const QString home = pw ? QString::fromLocal8Bit(pw->pw_dir) : QDir::homePath();
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    // Stands when the configuration can't be read or has no Out line.
    QString out = QStringLiteral("/var/spool/cups-pdf/${USER}");
    QFile conf(QStringLiteral("/etc/cups/cups-pdf.conf"));
    if (conf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : conf.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            // Commented-out lines don't match, and with several Out lines the last one wins.
            if (line.startsWith(QStringLiteral("Out ")))
                out = line.mid(4).trimmed();
        }
    }
    out.replace(QStringLiteral("${HOME}"), home);
    out.replace(QStringLiteral("${USER}"), user);
    return out;
}

// Waits (at most timeoutMs) until count PDFs whose names start with title
// are there and have stopped growing; their paths, oldest job first.
inline QStringList WaitForCupsPdfs(const QString& title, int count, int timeoutMs = 60000)
{
    const QDir folder(CupsPdfFolder());
    QElapsedTimer timer;
    timer.start();
    QStringList found;
    qint64 lastTotal = -1;
    while (timer.elapsed() < timeoutMs) {
        // The title is part of a wildcard pattern, so *, ? and [ in it would not be taken
        // literally. Time sorts newest first, hence Reversed.
        found = folder.entryList({title + QStringLiteral("*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed);
        qint64 total = 0;
        for (const QString& f : found)
            total += QFileInfo(folder.filePath(f)).size();
        // Needs the same total in two polls running; lastTotal starts at -1, so the first poll
        // never passes. After a timeout the list may be shorter than count, so callers must check
        // its size.
        if (found.size() >= count && total == lastTotal && total > 0)
            break;
        lastTotal = total;
        QThread::msleep(500);
    }
    QStringList paths;
    for (const QString& f : found)
        paths << folder.filePath(f);
    return paths;
}

// A page picture of w x h pixels at dpi from a DIB the test fills, rendered
// for printing.
inline std::unique_ptr<TDIB> MakePicture(int w, int h, int bits, int dpi,
                                         const std::function<void(corvanel::NewDib&)>& fill,
                                         std::uint8_t colorMode = 4)
{
    // Dots per inch to pixels per metre, rounded: 300 / 0.0254 is 11811.02, giving 11811.
    const std::int32_t pels = static_cast<std::int32_t>(dpi / 0.0254 + 0.5);
    corvanel::NewDib dib(w, h, bits, pels, pels);
    if (!dib.ok())
        return nullptr;
    if (bits == 1)
        dib.SetBlackWhite();
    fill(dib);
    auto picture = std::make_unique<TDIB>(0, 0, 0, 0, 0, colorMode, 0);
    if (!picture->AssignDib(dib.Release()))
        return nullptr;
    picture->Render(0.01, 0.01, 0, 0);
    return picture;
}

// Fills a 24-bit DIB in blocks: colourAt(x, y) for every pixel (rows from the top).
inline void Fill24(corvanel::NewDib& dib, int w, int h, const std::function<QColor(int, int)>& colourAt)
{
    for (int y = 0; y < h; ++y) {
        // DIB rows run bottom up: with h = 100, y = 0 goes to row 99.
        std::uint8_t* row = dib.row(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const QColor c = colourAt(x, y);
            // Bytes go blue, green, red, so pixel 2 fills bytes 6 to 8.
            row[x * 3] = static_cast<std::uint8_t>(c.blue());
            row[x * 3 + 1] = static_cast<std::uint8_t>(c.green());
            row[x * 3 + 2] = static_cast<std::uint8_t>(c.red());
        }
    }
}

}  // namespace printpdf
