// The main window's job, picture-selector and zoom commands: job files with
// their progress, the picture selector, dropped files, the feeder choice,
// the e-mail, profile and magnifier launchers, the profile menu, the zoom
// display and the two inline editors, the status bar's progress bar.
//
// The zoom editor shows the scale it sets while the user types, as it always
// did; beyond that, an emptied field means no change (the scale goes back to
// the one the editor opened with, rather than keeping whatever the last
// digits on the way set), and Enter on a number the job cannot take says
// which scales it takes and which one it now has.
#include "windows/tessolanf.h"

#include "engine/copyoptions.h"
#include "engine/globalobjects.h"
#include "engine/jobcommands.h"
#include "engine/jobmemory.h"
#include "engine/pixelroutines.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modal.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/speedbutton.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"
#include "windows/lupefrm.h"
#include "windows/mailf.h"
#include "windows/profilm.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <optional>

namespace {

// The scale as the zoom display and its editor show it: percent, rounded
// half to even.
std::optional<std::int32_t> scalePercent(double scale)
{
    return win::NearestInt32(scale * 100);
}

// A decimal number as the inline editors accept it (their keys are digits only).
std::optional<std::int32_t> typedNumber(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<std::int32_t>(v) : std::nullopt;
}

}  // namespace

void TTessolanF::ToolBarMMouseDown()
{
    WMInitMenu();
}

void TTessolanF::VorschauMenuPPopup()
{
    if (!ScanBitmapList)
        return;
    const int n = static_cast<int>(ScanBitmapList->Pictures.size());
    const bool page = n > 1 && ScanBitmapList->Current != 0;
    BildspeichernP->setEnabled(page);
    AktuellesBildloeschenP->setEnabled(page);
    DruckenP->setEnabled(n >= 2);
    const TScannerInfo& scanner = *ScannerInfo;
    bool preview = !(scanner.UseUI || scanner.ScannerTyp == kSheetFeeder);
    if (scanner.ScannerTyp == kFlatbedWithFeeder)
        preview = FeederC->currentIndex() == 0 && !scanner.UseUI;
    VorschauscannenP->setEnabled(preview);
}

void TTessolanF::BilderSClick()
{
    if (Updating || !ScanBitmapList)
        return;
    TScanBitmapList& job = *ScanBitmapList;
    const int p = BilderS->position();
    if (p >= 0 && p < static_cast<int>(job.Pictures.size()))
        job.Current = p;
    BilderE->setText(p == 0 ? LoadText(101) : QString::number(p));
    SyncAdjustmentSliders();
    KopiePB->update();
    ScanBitmapList->Paint(ScannerPB, false);
}

// ---- Job files -----------------------------------------------------------

void TTessolanF::KopieladenMClick()
{
    if (!ScanBitmapList || !OpenKopie->Execute(this))
        return;
    // Loading replaces the pages in the job: ask first, as the copy button does.
    if (ScanBitmapList->Pictures.size() > 1
        && ShowTextMessage(107, win::MB_YESNO | win::MB_ICONQUESTION) != win::IDYES)
        return;
    Updating = 1;
    bool loaded = false;
    ui::RunGuarded([&] { loaded = LoadJob(*ScanBitmapList, OpenKopie->FileName); });
    // A broken file left the job as it was; its controls stay as they are.
    if (loaded)
        SyncControlsFromJob();
    Updating = 0;
    UpdateBilderProSeite();
    RefreshViews(kRender);
    KopiePB->update();
    ScannerPB->update();
    Anzahl->update();
    RepaintZoom();
    if (MainStatusBar)
        UpdateStatusSizes();
}

void TTessolanF::KopiespeichernMClick()
{
    if (!ScanBitmapList || !SaveKopie->Execute(this))
        return;
    SaveJob(*ScanBitmapList, SaveKopie->FileName, 4);
    UpdateStatusSizes();
}

void TTessolanF::ZipArchiveProgress(int percent)
{
    TessolanStatus->setPanelText(2, LoadText(109) + u' ' + QString::number(percent) + QStringLiteral(" %"));
    QCoreApplication::processEvents();
}

void TTessolanF::FeederCChange()
{
    if (Updating || !ScanBitmapList)
        return;
    // The entry's value, never its (translated) text.
    const QString choice = FeederC->currentData().toString();
    ScannerInfo->FeederChoice = choice.isEmpty() ? FeederC->currentText() : choice;
}

void TTessolanF::KopiesendenMClick()
{
    TMailF mail(this);
    ui::ShowModal(mail);
}

void TTessolanF::TessolanStatusDrawPanel(ui::StatusBar&, int, const QRect& rect, QPainter& painter)
{
    painter.fillRect(QRect(rect.left(), rect.top(), ProgressPosition, rect.height()), QColor(128, 128, 128));
}

// ---- Dropped files -------------------------------------------------------

void TTessolanF::HandleDroppedFiles(const QStringList& fileNames)
{
    if (!ScanBitmapList)
        return;
    QStringList failed;
    QStringList overBudget;
    for (const QString& name : fileNames) {
        const QFileInfo info(name);
        // Only ordinary files of this machine; the picture kind by the
        // file's own name.
        if (!info.isFile())
            continue;
        const QString ext = info.suffix().toUpper();
        if (ext != QStringLiteral("BMP") && ext != QStringLiteral("JPG") && ext != QStringLiteral("TIF"))
            continue;
        if (!ScanBitmapList->AddPictureFromFile(ScannerPanel, KopiePanel, info.absoluteFilePath()))
            (ScanBitmapList->MemoryRefused ? overBudget : failed) << info.fileName();
    }
    UpdateImageSelector();
    RefreshViews(kRender);
    OriginalKopie->setActivePage(OriginalS);
    KopiePB->update();
    ScannerPB->update();
    if (!failed.isEmpty())
        win::MessageBox(this,
                        QStringLiteral("Diese Dateien enthalten kein lesbares Bild und wurden nicht übernommen:\n")
                            + failed.join(u'\n'),
                        QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
    if (!overBudget.isEmpty()) {
        const QString reason = JobMemoryReason(JobMemoryBudget(), true);
        win::MessageBox(this,
                        LanguageFlag == 1
                            ? QStringLiteral("These files were not added: %1.\n").arg(reason) + overBudget.join(u'\n')
                            : QStringLiteral("Diese Dateien wurden nicht übernommen: %1.\n").arg(reason)
                                  + overBudget.join(u'\n'),
                        QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
    }
}

// ---- Profiles and the magnifier ------------------------------------------

void TTessolanF::ProfilebearbeitenMClick()
{
    if (!ScanBitmapList)
        return;
    TProfilM dialog(this);
    GetOptions(*ScanBitmapList, dialog.Options);
    ui::ShowModal(dialog);
}

void TTessolanF::ProfileMenuClick(QObject* sender)
{
    auto* item = qobject_cast<QAction*>(sender);
    if (!item || !ScanBitmapList)
        return;
    // The name travels in the item's data: the caption may be escaped or translated.
    const QString name = item->data().toString();
    if (name.isEmpty())
        return;
    TScanBitmapList& job = *ScanBitmapList;
    if (job.Pictures.size() != 1) {
        // Scanned pages are not thrown away without a question.
        if (ShowTextMessage(107, win::MB_YESNO | win::MB_ICONQUESTION) != win::IDYES)
            return;
        job.NewCopy();
    }
    TCopyOptions options;
    ::LoadProfile(name, options, job);
    ::SetOptions(job, options);
    TCopyOptions unused;
    ::LoadProfile(name, unused, job);
    // The scale of the frames just set, not of those the options left.
    job.UpdateScale();
    UpdateImageSelector();
    RefreshViews(kAll);
    SyncControlsFromJob();
    KopieFrame->update();
    ScannerFrame->update();
}

void TTessolanF::LupeSClick()
{
    if (!frmLupe)
        return;
    frmLupe->SetZoom(2);
    const QPoint p = MarkerS->mapToGlobal(QPoint(LastMouseX, LastMouseY));
    frmLupe->move(p.x() - 134, p.y() - 152);
    frmLupe->show();
}

// ---- Zoom ----------------------------------------------------------------

namespace {

bool scaleLocked(const TScanBitmapList& job)
{
    return (job.OriginalList->Locked || job.OriginalList->FixedFormat) && job.CopyList->FixedFormat;
}

}  // namespace

void TTessolanF::SCMClick()
{
    if (!ScanBitmapList || scaleLocked(*ScanBitmapList))
        return;
    if (ProzentE->isVisible())
        ProzentEExit();
    const double scale = ScanBitmapList->GetScale();
    if (scale > 0.05)
        ScanBitmapList->SetScale(scale - 0.01);
    RepaintZoom();
    RefreshViews(kCopyOnly);
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::SCPClick()
{
    if (!ScanBitmapList || scaleLocked(*ScanBitmapList))
        return;
    if (ProzentE->isVisible())
        ProzentEExit();
    ScanBitmapList->SetScale(ScanBitmapList->GetScale() + 0.01);
    RepaintZoom();
    RefreshViews(kCopyOnly);
    ScannerPB->update();
    KopiePB->update();
}

void TTessolanF::ProzentPaint()
{
    if (!ScanBitmapList)
        return;
    const std::optional<std::int32_t> percent = scalePercent(ScanBitmapList->GetScale());
    QString text = percent ? QString::number(*percent) : QStringLiteral("?");
    text = text.rightJustified(3, u' ') + QStringLiteral(" %");
    Prozent->clearCanvas();
    QPainter p(&Prozent->canvas());
    p.drawImage(0, 0, ZoomBackground);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(ZoomBackground.height() - 10);
    p.setFont(font);
    p.setPen(QColor(0, 159, 255));
    const int textWidth = p.fontMetrics().horizontalAdvance(text);
    p.drawText(ZoomBackground.width() - textWidth - 5, 5 + p.fontMetrics().ascent(), text);
    p.end();
    UpdateStatusSizes();
}

void TTessolanF::ProzentClick()
{
    if (!ScanBitmapList || scaleLocked(*ScanBitmapList))
        return;
    const std::optional<std::int32_t> percent = scalePercent(ScanBitmapList->GetScale());
    const QString text = percent ? QString::number(*percent) : QString();
    zoomAtOpen_ = ScanBitmapList->GetScale();
    if (ProzentE->text() != text)
        ProzentE->setText(text);
    ProzentE->show();
    ProzentL->show();
    ProzentC->show();
    Prozent->hide();
    OriginalKopie->setActivePage(KopieS);
    ProzentE->setFocus();
    DisplayTimer->setEnabled(true);
}

void TTessolanF::ProzentEChange()
{
    if (!ScanBitmapList)
        return;
    const std::optional<std::int32_t> typed = typedNumber(ProzentE->text());
    if (!typed) {
        if (ProzentE->text().trimmed().isEmpty() && ProzentE->isVisible()
            && ScanBitmapList->GetScale() != zoomAtOpen_) {
            ScanBitmapList->SetScale(zoomAtOpen_);
            RefreshViews(kCopyOnly);
            KopiePB->update();
        }
        return;
    }
    const std::int32_t v = *typed < 5 ? 5 : *typed;
    ScanBitmapList->SetScale(v / 100.0);
    RefreshViews(kCopyOnly);
    KopiePB->update();
    DisplayTimer->setEnabled(false);
    DisplayTimer->setEnabled(true);
}

void TTessolanF::ProzentEReturn()
{
    if (!ScanBitmapList || !ProzentE->isVisible())
        return;
    const std::optional<std::int32_t> typed = typedNumber(ProzentE->text());
    const std::optional<std::int32_t> now = scalePercent(ScanBitmapList->GetScale());
    ProzentEExit();
    if (!typed || !now || *typed == *now)
        return;
    const std::int32_t low = std::max<std::int32_t>(5, scalePercent(ScanBitmapList->MinScale()).value_or(5));
    const std::int32_t high = scalePercent(ScanBitmapList->MaxScale()).value_or(*now);
    win::MessageBox(this,
                    LanguageFlag == 1
                        ? QStringLiteral("The scale can be set from %1 % to %2 %; it is now %3 %.").arg(low).arg(high).arg(*now)
                        : QStringLiteral("Der Maßstab lässt sich von %1 % bis %2 % einstellen; er beträgt jetzt %3 %.")
                              .arg(low)
                              .arg(high)
                              .arg(*now),
                    QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
}

void TTessolanF::ProzentEExit()
{
    ProzentE->hide();
    ProzentL->hide();
    ProzentC->hide();
    Prozent->show();
    DisplayTimer->setEnabled(false);
}

void TTessolanF::ProzentCClick()
{
    if (!ScanBitmapList)
        return;
    ProzentEExit();
    ScanBitmapList->SetScale(1.0);
    RepaintZoom();
    RefreshViews(kCopyOnly);
    ScannerPB->update();
    KopiePB->update();
}

// ---- Copy count ----------------------------------------------------------

void TTessolanF::AnzahlClick()
{
    if (!ScanBitmapList)
        return;
    Anzahl->hide();
    AnzahlE->show();
    AnzahlC->show();
    AnzahlE->setText(QString::number(ScanBitmapList->Copies));
    AnzahlE->setFocus();
    DisplayTimer->setEnabled(true);
}

void TTessolanF::AnzahlEExit()
{
    if (!ScanBitmapList)
        return;
    // Only an open editor holds a count the user typed: a text left over
    // from an earlier edit is never applied again.
    const bool open = AnzahlE->isVisible();
    Anzahl->show();
    AnzahlE->hide();
    AnzahlC->hide();
    if (open) {
        if (const std::optional<std::int32_t> v = typedNumber(AnzahlE->text()))
            ScanBitmapList->Copies = *v >= 1000 ? 999 : (*v <= 0 ? 1 : *v);
    }
    ScanBitmapList->BuildThumbnails(KopiePanel);
    KopiePB->update();
    ScanBitmapList->Paint(KopiePB, false);
    Anzahl->update();
}

void TTessolanF::AnzahlETyped()
{
    if (!ScanBitmapList)
        return;
    const std::optional<std::int32_t> v = typedNumber(AnzahlE->text());
    if (!v || *v < 1 || *v > 999 || *v == ScanBitmapList->Copies)
        return;
    ScanBitmapList->Copies = *v;
    ScanBitmapList->BuildThumbnails(KopiePanel);
    ScanBitmapList->Paint(KopiePB, false);
}

void TTessolanF::AnzahlCClick()
{
    if (!ScanBitmapList)
        return;
    AnzahlEExit();
    ScanBitmapList->Copies = 1;
    ScanBitmapList->BuildThumbnails(KopiePanel);
    ScanBitmapList->Paint(KopiePB, false);
    Anzahl->update();
}

void TTessolanF::DisplayTimerTimer()
{
    if (ProzentE->isVisible())
        ProzentEExit();
    if (AnzahlE->isVisible())
        AnzahlEExit();
    DisplayTimer->setEnabled(false);
}
