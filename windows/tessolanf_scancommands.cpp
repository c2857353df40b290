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
//   the BMP and JPEG writers do not, so the window does. A failed save says
//   why (no such folder, a full disk, ...), also after the TIFF library's
//   own word, and a place where no file can be made is reported before the
//   TIFF library asks for its compression.
// - A picture is saved under a name that says what it holds: the extension
//   follows the chosen file type (added to a name without one, put in place
//   of another type's), so the file and its name always agree.
// - A picture the job's memory budget has no room for is reported with that
//   reason.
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
#include "platform/win/safefile.h"
#include "tiffconv/melvoran.h"
#include "twain/twainpanel.h"
#include "windows/scannersetupf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <optional>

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

// The writer a file extension stands for, if any.
std::optional<PictureWriter> writerOfSuffix(const QString& suffix)
{
    const QString s = suffix.toLower();
    if (s == u"bmp")
        return PictureWriter::Bmp;
    if (s == u"jpg" || s == u"jpeg")
        return PictureWriter::Jpeg;
    if (s == u"tif" || s == u"tiff")
        return PictureWriter::Tiff;
    return std::nullopt;
}

// Why a file could not be written, from the system's error code, in the
// program's language. 0: no file operation failed, the writer refused.
QString saveFailureReason(int error)
{
    const bool english = LanguageFlag == 1;
    switch (error) {
    case 0:
        return english ? QStringLiteral("the picture cannot be written as this file type")
                       : QStringLiteral("das Bild lässt sich in diesem Dateityp nicht schreiben");
    case EACCES:
    case EPERM:
        return english ? QStringLiteral("you may not write to this folder")
                       : QStringLiteral("Sie dürfen in diesen Ordner nicht schreiben");
    case ENOENT:
    case ENOTDIR:
        return english ? QStringLiteral("the folder does not exist") : QStringLiteral("der Ordner existiert nicht");
    case EROFS:
        return english ? QStringLiteral("the drive is read-only") : QStringLiteral("das Laufwerk ist schreibgeschützt");
    case ENOSPC:
    case EDQUOT:
        return english ? QStringLiteral("the disk is full") : QStringLiteral("der Datenträger ist voll");
    case EFBIG:
        return english ? QStringLiteral("the file would be larger than the disk allows")
                       : QStringLiteral("die Datei wäre größer, als der Datenträger erlaubt");
    case EISDIR:
        return english ? QStringLiteral("a folder has this name") : QStringLiteral("ein Ordner trägt diesen Namen");
    case ENAMETOOLONG:
        return english ? QStringLiteral("the name is too long") : QStringLiteral("der Name ist zu lang");
    case EIO:
        return english ? QStringLiteral("the disk reported an error") : QStringLiteral("der Datenträger meldet einen Fehler");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

void showSaveFailure(const QString& fileName, int error)
{
    const QString name = QFileInfo(fileName).fileName();
    const QString reason = saveFailureReason(error);
    showMessage(QStringLiteral("Das Bild \"%1\" kann nicht gespeichert werden: %2.").arg(name, reason),
                QStringLiteral("The picture \"%1\" cannot be saved: %2.").arg(name, reason),
                win::MB_OK | win::MB_ICONEXCLAMATION);
}

// The name a picture is saved under, from the name and the file type
// (filter entry) chosen: a name whose extension fits the type stays; another
// type's extension gives way to the type's own; any other name gets the
// type's extension added.
QString pictureSaveName(const QString& chosen, int filterIndex, const QString& filter)
{
    QString name = chosen;
    while (name.endsWith(u'.'))
        name.chop(1);
    const QString suffix = QFileInfo(name).suffix();
    const std::optional<PictureWriter> named = writerOfSuffix(suffix);
    if (named && *named == writerOfFilter(filterIndex))
        return name;
    if (named)
        name.chop(suffix.size() + 1);
    QString extension = ui::FilterPatterns(filter, filterIndex).value(0);
    extension = extension.mid(extension.lastIndexOf(u'.') + 1);
    if (!writerOfSuffix(extension))
        extension = QStringLiteral("bmp");
    return name + u'.' + extension;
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
    SaveDialog->SaveName = [this](const QString& name, int filterIndex) {
        return pictureSaveName(name, filterIndex, SaveDialog->Filter);
    };
    if (!SaveDialog->Execute(this))
        return;
    // The name carries the chosen type's extension.
    const QString fileName = SaveDialog->FileName;
    {
        // Where no file can be made, nothing is asked or written.
        win::ClearLastFileError();
        win::SafeFileWriter probe;
        const bool possible = probe.open(fileName);
        probe.cancel();
        if (!possible) {
            showSaveFailure(fileName, win::LastFileError());
            return;
        }
    }
    // The picture as it came, before its adjustments.
    const TDibHandle dib = job.Pictures[static_cast<std::size_t>(job.Current)]->SourceDib;
    win::ClearLastFileError();
    bool saved = false;
    switch (writerOfFilter(SaveDialog->FilterIndex)) {
    case PictureWriter::Bmp:
        saved = WriteDIB(fileName, dib);
        break;
    case PictureWriter::Jpeg:
        saved = ConvertDIBtoJPG(fileName, dib);
        break;
    case PictureWriter::Tiff:
        // The library asks for the compression and reports its own failures
        // in its own words; a file that failed is also said why here. A
        // cancelled dialog touched no file.
        if (!ConvertDIBtoTIF(QFile::encodeName(fileName).constData(), dib) && win::LastFileError() != 0)
            showSaveFailure(fileName, win::LastFileError());
        return;
    }
    if (!saved)
        showSaveFailure(fileName, win::LastFileError());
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
