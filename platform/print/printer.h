// The program's printer object over Qt Print Support. The installed printers
// are the CUPS queues Qt lists; "no printer installed" means no queue.
//
// The copy side asks the printer for its device capabilities and its page
// settings with the meanings the original's platform gave them (device
// pixels, tenths of a millimetre, paper-size codes). Those values come from
// the in-process QPrinter: they are worked out again only when its printer,
// page layout or resolution changed (the printer setup), never by asking the
// print server on each call.
#pragma once

#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QPrinter;
class QPrinterInfo;

namespace print {

// Which page fields a DevMode holds.
inline constexpr std::uint32_t DM_ORIENTATION = 0x0001;
inline constexpr std::uint32_t DM_PAPERSIZE = 0x0002;
inline constexpr std::uint32_t DM_PAPERLENGTH = 0x0004;
inline constexpr std::uint32_t DM_PAPERWIDTH = 0x0008;
inline constexpr std::int16_t DMORIENT_PORTRAIT = 1;
inline constexpr std::int16_t DMORIENT_LANDSCAPE = 2;

// Device capabilities, in printer pixels unless said otherwise.
struct DeviceCaps {
    std::int32_t PhysicalWidth = 0;   // the whole sheet
    std::int32_t PhysicalHeight = 0;
    std::int32_t HorzRes = 0;         // the printable area
    std::int32_t VertRes = 0;
    std::int32_t LogPixelsX = 0;      // dots per inch
    std::int32_t LogPixelsY = 0;
    std::int32_t PhysicalOffsetX = 0; // printable area from the sheet's edges
    std::int32_t PhysicalOffsetY = 0;
    std::int32_t NumColors = 0;       // 2 monochrome, -1 more than a palette

    friend bool operator==(const DeviceCaps&, const DeviceCaps&) = default;
};

// The page settings: orientation, paper-size code (QPageSize::windowsId),
// the paper's width and length in tenths of a millimetre.
struct DevMode {
    std::uint32_t dmFields = 0;
    std::int16_t dmOrientation = DMORIENT_PORTRAIT;
    std::int16_t dmPaperSize = 0;
    std::int16_t dmPaperLength = 0;
    std::int16_t dmPaperWidth = 0;

    friend bool operator==(const DevMode&, const DevMode&) = default;
};

// What the copy side reads of a printer; tests give their own.
class PrinterSource {
public:
    virtual ~PrinterSource() = default;
    virtual DeviceCaps caps() const = 0;
    virtual DevMode devMode() const = 0;
};

// The CUPS queues (asks the print server).
QStringList InstalledPrinters();

class Printer : public PrinterSource {
public:
    // The program's one printer object, on the default queue.
    static Printer& Instance();

    Printer();
    ~Printer() override;
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // For the printer setup and for printing. Changes made to it show in
    // caps() and devMode() at the next call.
    QPrinter& qprinter() { return *printer_; }

    QString printerName() const;
    // False (nothing changed) for a name that is no queue.
    bool setPrinterName(const QString& name);
    bool setPageSize(const QPageSize& size);
    bool setOrientation(QPageLayout::Orientation orientation);

    DeviceCaps caps() const override;
    DevMode devMode() const override;

    // The values as a printer set up like this one gives them.
    static DeviceCaps CapsOf(const QPrinter& printer, std::int32_t numColors);
    static DevMode DevModeOf(const QPrinter& printer);

private:
    void refreshIfChanged() const;

    std::unique_ptr<QPrinter> printer_;
    // The start queue as first asked for, until its colour modes are read.
    mutable std::unique_ptr<QPrinterInfo> startInfo_;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace print
