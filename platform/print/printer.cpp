// The printer object. See printer.h.
#include "platform/print/printer.h"

#include "platform/win/numtext.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>

#include <limits>

namespace print {
namespace {

std::int16_t nearest16(double v)
{
    const std::int32_t n = win::NearestInt32(v).value_or(0);
    return n < 0 || n > std::numeric_limits<std::int16_t>::max() ? 0 : static_cast<std::int16_t>(n);
}

std::int32_t numColorsOf(const QPrinterInfo& info)
{
    if (info.isNull())
        return -1;
    for (QPrinter::ColorMode mode : info.supportedColorModes()) {
        if (mode == QPrinter::Color)
            return -1;
    }
    return info.supportedColorModes().isEmpty() ? -1 : 2;
}

}  // namespace

QStringList InstalledPrinters()
{
    return QPrinterInfo::availablePrinterNames();
}

// The settings the cached values were worked out for.
struct Printer::State {
    QString name;
    QPageLayout layout;
    int resolution = 0;
    bool fullPage = false;
    bool valid = false;
    std::int32_t numColors = -1;
    DeviceCaps caps;
    DevMode devMode;
};

namespace {

// Ends the program's printer with the application object, while Qt's print
// support is still there (a static would outlive it).
class PrinterHolder : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<Printer> printer;
};

}  // namespace

Printer& Printer::Instance()
{
    static QPointer<PrinterHolder> holder;
    if (!holder) {
        holder = new PrinterHolder(QCoreApplication::instance());
        holder->printer = std::make_unique<Printer>();
    }
    return *holder->printer;
}

// The queue to start on is looked up once, as Qt's printer would on its own:
// the default queue, else the first one. The printer object is made on that
// answer, and its colour modes are read from it, rather than from further
// rounds to the print server.
Printer::Printer() : state_(std::make_unique<State>())
{
    QPrinterInfo start = QPrinterInfo::defaultPrinter();
    if (start.isNull()) {
        const QStringList names = QPrinterInfo::availablePrinterNames();
        if (!names.isEmpty())
            start = QPrinterInfo::printerInfo(names.front());
    }
    printer_ = start.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                              : std::make_unique<QPrinter>(start, QPrinter::HighResolution);
    if (!start.isNull() && printer_->printerName() == start.printerName())
        startInfo_ = std::make_unique<QPrinterInfo>(start);
}

Printer::~Printer() = default;

QString Printer::printerName() const
{
    return printer_->printerName();
}

bool Printer::setPrinterName(const QString& name)
{
    if (!InstalledPrinters().contains(name))
        return false;
    printer_->setPrinterName(name);
    return printer_->printerName() == name;
}

bool Printer::setPageSize(const QPageSize& size)
{
    return printer_->setPageSize(size);
}

bool Printer::setOrientation(QPageLayout::Orientation orientation)
{
    return printer_->setPageOrientation(orientation);
}

void Printer::refreshIfChanged() const
{
    State& s = *state_;
    const QString name = printer_->printerName();
    const QPageLayout layout = printer_->pageLayout();
    const int resolution = printer_->resolution();
    const bool fullPage = printer_->fullPage();
    if (s.valid && name == s.name && layout == s.layout &&
        resolution == s.resolution && fullPage == s.fullPage)
        return;
    if (!s.valid || name != s.name) {
        if (startInfo_ && startInfo_->printerName() == name)
            s.numColors = numColorsOf(*startInfo_);
        else
            s.numColors = numColorsOf(QPrinterInfo(*printer_));
        // Only the first look at the start queue saves a round; a later
        // change back to it asks again, as the queue may have changed.
        startInfo_.reset();
    }
    s.name = name;
    s.layout = layout;
    s.resolution = resolution;
    s.fullPage = fullPage;
    s.caps = CapsOf(*printer_, s.numColors);
    s.devMode = DevModeOf(*printer_);
    s.valid = true;
}

DeviceCaps Printer::caps() const
{
    refreshIfChanged();
    return state_->caps;
}

DevMode Printer::devMode() const
{
    refreshIfChanged();
    return state_->devMode;
}

DeviceCaps Printer::CapsOf(const QPrinter& printer, std::int32_t numColors)
{
    DeviceCaps c;
    const int dpi = printer.resolution();
    const QPageLayout layout = printer.pageLayout();
    // The printable area is the sheet less the printer's margins, whatever
    // the page layout's own margins say.
    const QRect paper = layout.fullRectPixels(dpi);
    const QPageLayout bare(layout.pageSize(), layout.orientation(), layout.minimumMargins(), layout.units(),
                           layout.minimumMargins());
    const QRect printable = bare.paintRectPixels(dpi);
    c.PhysicalWidth = paper.width();
    c.PhysicalHeight = paper.height();
    c.HorzRes = printable.width();
    c.VertRes = printable.height();
    c.LogPixelsX = dpi;
    c.LogPixelsY = dpi;
    c.PhysicalOffsetX = printable.left();
    c.PhysicalOffsetY = printable.top();
    c.NumColors = numColors;
    return c;
}

DevMode Printer::DevModeOf(const QPrinter& printer)
{
    DevMode d;
    const QPageLayout layout = printer.pageLayout();
    const QSizeF mm = layout.pageSize().size(QPageSize::Millimeter);  // as defined, portrait for standard sizes
    d.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    d.dmOrientation = layout.orientation() == QPageLayout::Landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    d.dmPaperSize = static_cast<std::int16_t>(layout.pageSize().windowsId());
    d.dmPaperWidth = nearest16(mm.width() * 10);
    d.dmPaperLength = nearest16(mm.height() * 10);
    return d;
}

}  // namespace print
