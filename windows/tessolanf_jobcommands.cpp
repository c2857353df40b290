// The main window's job, picture-selector and zoom commands: job files with
// their progress, the picture selector, dropped files, the feeder choice,
// the e-mail, profile and magnifier launchers, the profile menu, the zoom
// display and the two inline editors, the status bar's progress bar.
#include "windows/tessolanf.h"

#include "engine/globalobjects.h"
#include "engine/pixelroutines.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/updown.h"
#include "platform/win/numtext.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>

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
    ScannerPB->update();
    ScanBitmapList->Paint(ScannerPB, false);
}

void TTessolanF::KopieladenMClick() {}
void TTessolanF::KopiespeichernMClick() {}

void TTessolanF::ZipArchiveProgress(int percent)
{
    TessolanStatus->setPanelText(2, LoadText(109) + u' ' + QString::number(percent) + QStringLiteral(" %"));
    QCoreApplication::processEvents();
}

void TTessolanF::FeederCChange() {}
void TTessolanF::KopiesendenMClick() {}

void TTessolanF::TessolanStatusDrawPanel(ui::StatusBar&, int, const QRect& rect, QPainter& painter)
{
    painter.fillRect(QRect(rect.left(), rect.top(), ProgressPosition, rect.height()), QColor(128, 128, 128));
}

void TTessolanF::HandleDroppedFiles(const QStringList&) {}
void TTessolanF::ProfilebearbeitenMClick() {}
void TTessolanF::ProfileMenuClick(QObject*) {}
void TTessolanF::LupeSClick() {}
void TTessolanF::SCMClick() {}
void TTessolanF::SCPClick() {}

void TTessolanF::ProzentPaint()
{
    if (!ScanBitmapList)
        return;
    const std::optional<std::int32_t> percent = win::NearestInt32(ScanBitmapList->GetScale() * 100);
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

void TTessolanF::ProzentClick() {}
void TTessolanF::ProzentEChange() {}
void TTessolanF::ProzentEExit() {}
void TTessolanF::ProzentCClick() {}
void TTessolanF::AnzahlClick() {}
void TTessolanF::AnzahlEExit() {}
void TTessolanF::AnzahlCClick() {}
void TTessolanF::DisplayTimerTimer() {}
