// Printing the copy job on the program's printer. See printcommand.h.
#include "engine/printcommand.h"

#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "engine/printcanvas.h"
#include "engine/printjob.h"
#include "engine/printpicture.h"
#include "engine/scanbitmaplist.h"
#include "platform/print/printer.h"
#include "platform/ui/statusbar.h"
#include "platform/win/msgbox.h"

#include <QCoreApplication>

#include <memory>

// Each picture is wrapped in a view that lives only for this call, and the job is run on a canvas
// over the printer. PrintCopyJob and then Finish must both succeed. Whichever of them fails leaves
// its text in reason for the message box.
bool PrintCopyJobOnPrinter(const std::vector<const TDIB*>& pictures, const TRectList& originalList,
                           const TRectList& copyList, std::int32_t copies, bool collate, const TDruckerInfo& drucker,
                           QPrinter& printer)
{
    // This owns the views, while job.Pictures holds bare pointers to them. It is declared before
    // the canvas, so the views outlive it.
    std::vector<std::unique_ptr<TDibPrintPicture>> views;
    TPrintJob job;
    for (const TDIB* p : pictures) {
        // A missing picture ends the call as a success without a message, and nothing is sent to
        // the printer.
        if (!p)
            return true;
        views.push_back(std::make_unique<TDibPrintPicture>(*p));
        job.Pictures.push_back(views.back().get());
    }
    job.OriginalList = &originalList;
    job.CopyList = &copyList;
    job.Copies = copies;
    job.Collate = collate;

    TPrinterCanvas canvas(printer, drucker.NumColors());
    const auto status = [](const QString& text) {
        if (MainStatusBar)
            MainStatusBar->setPanelText(kProgressPanel, text);
        // Keeps the window painted while a long job prints.
        QCoreApplication::processEvents();
    };
    QString reason;
    // Finish runs only after PrintCopyJob succeeded. When printing fails, reason therefore still
    // holds the printing error.
    if (PrintCopyJob(job, drucker, canvas, status, &reason) && canvas.Finish(reason)) {
        // Handed over, but the queue will not print it yet: the user should know.
        if (!canvas.Notice().isEmpty())
            win::MessageBox(nullptr, canvas.Notice(), QStringLiteral("Tessolan 2000"),
                            win::MB_OK | win::MB_ICONEXCLAMATION);
        return true;
    }
    win::MessageBox(nullptr, reason, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
    return false;
}

bool PrintScanBitmapList(TScanBitmapList& job, QPrinter& printer)
{
    if (!job.DruckerInfo || !job.OriginalList || !job.CopyList)
        return false;
    // A single picture is only the preview, so there is nothing to build. PrintCopyJob then shows
    // its own message.
    if (job.Pictures.size() >= 2)
        job.BuildPrinterObjectBitmaps();
    std::vector<const TDIB*> pictures;
    // The pointers are borrowed: job.Pictures must keep its entries until the print call returns.
    for (const auto& p : job.Pictures)
        pictures.push_back(p.get());
    return PrintCopyJobOnPrinter(pictures, *job.OriginalList, *job.CopyList, job.Copies, job.Collate,
                                 *job.DruckerInfo, printer);
}

bool PrintScanBitmapList(TScanBitmapList& job)
{
    return PrintScanBitmapList(job, print::Printer::Instance().qprinter());
}

void TScanBitmapList::Print()
{
    PrintScanBitmapList(*this);
}
