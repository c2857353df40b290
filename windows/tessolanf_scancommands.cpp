// The main window's picture, scan, settings and print commands, and the copy
// button that runs the road of one copy: scan, print, empty the job.
//
// Where these commands do more than their first version did, on purpose:
// - The copy button empties the job only when the copy printed. A print that
//   failed (the printer refused, a page could not be rendered) keeps every
//   page, the ones scanned just now and the ones the user chose to keep, and
//   says so; the user can print them again.
// - A picture that cannot be loaded or saved is reported. The TIFF library
//   reports its own failures (and a cancelled options dialog is no failure);
//   the BMP and JPEG writers do not, so the window does. A picture the job's
//   memory budget has no room for is reported with that reason.
// - Switching "always scan the whole scan field" on needs a restart. With
//   pages in the job the user is asked first whether to end now (losing
//   them) or later; the setting is stored either way.
#include "windows/tessolanf.h"

#include "engine/druckerinfo.h"
#include "engine/globalobjects.h"
#include "engine/jobmemory.h"
#include "engine/pagepicture.h"
#include "engine/printcommand.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/corvanel/corvanel.h"
#include "platform/print/printer.h"
#include "platform/sandaro/sandaro.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modal.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "tiffconv/melvoran.h"
#include "twain/twainpanel.h"
#include "windows/scannersetupf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

namespace {

// A message of the window's own, in the program's language.
int showMessage(const QString& german, const QString& english, unsigned flags)
{
    return win::MessageBox(nullptr, LanguageFlag == 1 ? english : german, QStringLiteral("Tessolan 2000"), flags);
}

// Which writer a save filter entry (1-based) of SaveDialog stands for.
enum class PictureWriter { Bmp, Jpeg, Tiff };

PictureWriter writerOfFilter(int index)
{
    switch (index) {
    case 2:
    case 3:
        return PictureWriter::Jpeg;
    case 4:
    case 5:
        return PictureWriter::Tiff;
    default:
        return PictureWriter::Bmp;
    }
}

}  // namespace

// ---- Pictures ----------------------------------------------------------------

void TTessolanF::BildLadenBClick()
{
    if (!ScanBitmapList)
        return;
    if (!OpenPicture->Execute(this))
        return;
    const QString fileName = OpenPicture->FileName;
    if (!ScanBitmapList->AddPictureFromFile(ScannerPanel, KopiePanel, fileName)) {
        const QString name = QFileInfo(fileName).fileName();
        if (ScanBitmapList->MemoryRefused) {
            const QString reason = JobMemoryReason(JobMemoryBudget(), true);
            showMessage(QStringLiteral("Das Bild \"%1\" kann nicht geladen werden: %2.").arg(name, reason),
                        QStringLiteral("The picture \"%1\" cannot be loaded: %2.").arg(name, reason),
                        win::MB_OK | win::MB_ICONEXCLAMATION);
            return;
        }
        // The TIFF library has shown why; the other readers say nothing.
        const QString suffix = QFileInfo(fileName).suffix().toUpper();
        if (suffix != QStringLiteral("TIF") && suffix != QStringLiteral("TIFF")) {
            showMessage(QStringLiteral("Das Bild \"%1\" kann nicht geladen werden.").arg(name),
                        QStringLiteral("The picture \"%1\" cannot be loaded.").arg(name),
                        win::MB_OK | win::MB_ICONEXCLAMATION);
        }
        return;
    }
    UpdateImageSelector();
    RefreshViews(kRender);
    OriginalKopie->setActivePage(OriginalS);
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::BildspeichernMClick()
{
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    if (job.Current < 0 || job.Current >= static_cast<std::int32_t>(job.Pictures.size()))
        return;
    if (!SaveDialog->Execute(this))
        return;
    const QString fileName = SaveDialog->FileName;
    // The picture as it came, before its adjustments; the filter, not the
    // name's extension, chooses the format.
    const TDibHandle dib = job.Pictures[static_cast<std::size_t>(job.Current)]->SourceDib;
    bool saved = false;
    switch (writerOfFilter(SaveDialog->FilterIndex)) {
    case PictureWriter::Bmp:
        saved = WriteDIB(fileName, dib);
        break;
    case PictureWriter::Jpeg:
        saved = ConvertDIBtoJPG(fileName, dib);
        break;
    case PictureWriter::Tiff:
        // The library asks for the compression and reports its own failures.
        ConvertDIBtoTIF(QFile::encodeName(fileName).constData(), dib);
        return;
    }
    if (!saved) {
        const QString name = QFileInfo(fileName).fileName();
        showMessage(QStringLiteral("Das Bild \"%1\" kann nicht gespeichert werden.").arg(name),
                    QStringLiteral("The picture \"%1\" cannot be saved.").arg(name),
                    win::MB_OK | win::MB_ICONEXCLAMATION);
    }
}

void TTessolanF::BildloeschenMClick()
{
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    if (job.Current == 0) {
        ShowTextMessage(108, win::MB_ICONEXCLAMATION);
        return;
    }
    job.DeletePicture(job.Current);
    if (job.Current == 0 && job.Pictures.size() > 1)
        job.Current = 1;
    UpdateImageSelector();
    RefreshViews(kRender);
    ScannerPB->update();
    KopiePB->update();
}

// ---- Scanner and scans ---------------------------------------------------------

void TTessolanF::ScannerauswaehlenMClick()
{
    if (!ScannerInfo)
        return;
    TScannerInfo& scanner = *ScannerInfo;
    scanner.LoadSaveSettings(true);
    if (scanner.TwainPanel)
        scanner.TwainPanel->SelectSource();
    scanner.InitTwain();
    scanner.Relayout();
    RefreshViews(kAll);
    UpdateFeederList();
    ScannerPB->update();
    ScannerFrame->update();
}

void TTessolanF::VorschauscannenMClick()
{
    if (!ScanBitmapList)
        return;
    Scanning = 1;
    ui::RunGuarded([this] { ScanBitmapList->PreviewScan(ScannerPanel, KopiePanel); });
    Scanning = 0;
    UpdateImageSelector();
    OriginalKopie->setActivePage(OriginalS);
    fitSheets();
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::ScannenBClick()
{
    if (!ScanBitmapList)
        return;
    Scanning = 1;
    ui::RunGuarded([this] { ScanBitmapList->Scan(ScannerPanel, KopiePanel); });
    Scanning = 0;
    // A scan of one selected frame locks the original side.
    const bool unlocked = !ScanBitmapList->OriginalList->Locked;
    OriginalFormatC->setEnabled(unlocked);
    BuchkopieC->setEnabled(unlocked);
    OriginalKopie->setActivePage(OriginalS);
    fitSheets();
    UpdateImageSelector();
    ScannerPB->update();
}

void TTessolanF::ScannenBMouseMove()
{
    if (ScannerInfo)
        ui::SetHint(ScannenB, ScannerInfo->SourceName);
}

void TTessolanF::EinstellungenMClick()
{
    if (!ScannerInfo)
        return;
    TScannerInfo& scanner = *ScannerInfo;
    const bool wholeFieldBefore = scanner.GesamtScann;
    {
        TScannerSetupF dialog(this);
        ui::ShowModal(dialog);
    }
    scanner.LoadSaveSettings(true);
    scanner.InitTwain();
    scanner.Relayout();
    UpdateFeederList();
    RefreshViews(kAll);
    ScannerFrame->update();
    KopieFrame->update();

    if (scanner.GesamtScann == wholeFieldBefore || !scanner.GesamtScann)
        return;
    const bool pages = ScanBitmapList && ScanBitmapList->Pictures.size() > 1;
    if (!pages) {
        ShowTextMessage(106, win::MB_ICONEXCLAMATION);
        close();  // carried out once this command returns
        return;
    }
    // Ending now would lose the scanned pages: the user chooses.
    const int answer = showMessage(
        LoadText(106)
            + QStringLiteral("\n\nDas Programm jetzt beenden? Die gescannten Seiten gehen dabei verloren. "
                             "Mit \"Nein\" arbeiten Sie weiter; die Änderung wirkt beim nächsten Start."),
        LoadText(106)
            + QStringLiteral("\n\nEnd the program now? The scanned pages will be lost. "
                             "With \"No\" you go on working; the change takes effect at the next start."),
        win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_DEFBUTTON2);
    if (answer == win::IDYES)
        close();
}

// ---- Printing ------------------------------------------------------------------

TTessolanF::PrintOutcome TTessolanF::PrintJob()
{
    TScanBitmapList& job = *ScanBitmapList;
    const std::uint8_t grey = DruckerInfo->NumColors() == 2 ? 1 : 0;
    bool rendered = true;
    for (std::size_t i = 0; i < job.Pictures.size(); ++i) {
        const bool ok = job.Pictures[i]->Render(ScannerPanel, *ScannerInfo, grey, 0);
        // The preview is never printed: only the pages must render.
        if (i > 0 && !ok)
            rendered = false;
    }
    PrintOutcome outcome = PrintOutcome::RenderFailed;
    if (rendered) {
        const bool pages = job.Pictures.size() >= 2 && job.OriginalList->TileCount() >= 1
                           && job.CopyList->TileCount() >= 1;
        // Shows message 114 for a job without pages, and why a printer failed.
        const bool ok = PrintScanBitmapList(job);
        outcome = !pages ? PrintOutcome::NoPages : ok ? PrintOutcome::Printed : PrintOutcome::PrinterFailed;
    }
    job.BuildObjectBitmaps(KopiePanel);
    KopiePB->update();
    KopieFrame->update();
    return outcome;
}

void TTessolanF::DruckenBClick()
{
    if (!ScanBitmapList)
        return;
    if (PrintJob() == PrintOutcome::RenderFailed)
        showMessage(QStringLiteral("Die Seiten konnten nicht für den Druck aufbereitet werden. Es wurde nichts "
                                   "gedruckt."),
                    QStringLiteral("The pages could not be prepared for printing. Nothing was printed."),
                    win::MB_OK | win::MB_ICONEXCLAMATION);
}

void TTessolanF::DruckenBMouseMove()
{
    ui::SetHint(DruckenB, print::Printer::Instance().printerName());
}

// ---- The road of one copy ------------------------------------------------------

void TTessolanF::KopierenBClick()
{
    if (!ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    if (job.Pictures.size() > 1 && ShowTextMessage(107, win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES) {
        while (job.Pictures.size() > 1)
            job.DeletePicture(static_cast<std::int32_t>(job.Pictures.size()) - 1);
    }
    ScannenBClick();
    const PrintOutcome outcome = PrintJob();
    switch (outcome) {
    case PrintOutcome::Printed:
    case PrintOutcome::NoPages:
        // The next copy starts from the preview; the copy settings stay.
        job.DeleteAllPictures();
        break;
    case PrintOutcome::RenderFailed:
        showMessage(QStringLiteral("Die Seiten konnten nicht für den Druck aufbereitet werden. Die Kopie wurde "
                                   "nicht gedruckt; die Seiten bleiben im Kopierauftrag."),
                    QStringLiteral("The pages could not be prepared for printing. The copy was not printed; the "
                                   "pages stay in the copy job."),
                    win::MB_OK | win::MB_ICONEXCLAMATION);
        break;
    case PrintOutcome::PrinterFailed:
        showMessage(QStringLiteral("Die Kopie wurde nicht gedruckt. Die gescannten Seiten bleiben im "
                                   "Kopierauftrag; Sie können sie erneut drucken."),
                    QStringLiteral("The copy was not printed. The scanned pages stay in the copy job; you can "
                                   "print them again."),
                    win::MB_OK | win::MB_ICONEXCLAMATION);
        break;
    }
    const bool unlocked = !job.OriginalList->Locked;
    OriginalFormatC->setEnabled(unlocked);
    BuchkopieC->setEnabled(unlocked);
    UpdateImageSelector();
    RefreshViews(kRender);
    ScannerPB->update();
    KopiePB->update();
}
