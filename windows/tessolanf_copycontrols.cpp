// The main window's copy controls: paper formats, rotation, mirror, book
// copy, pictures per page, colour depth and quality with their icons, the
// adjustment sliders with their settle timer, the copy count, copy margins,
// poster tiling, the printer set-up and the end command.
#include "windows/tessolanf.h"

#include "engine/globalobjects.h"
#include "engine/scanbitmaplist.h"
#include "platform/ui/paintbox.h"

#include <QPainter>

namespace {

constexpr int kCell = 43;

void paintCell(ui::PaintBox* box, const QImage& strip, int column, int row)
{
    box->clearCanvas();
    QPainter p(&box->canvas());
    p.drawImage(QRect(0, 0, kCell, kCell), strip, QRect(column * kCell, row * kCell, kCell, kCell));
}

}  // namespace

void TTessolanF::TrackSChange() {}
void TTessolanF::BilderSeiteCChange() {}
void TTessolanF::SeitenkopienCClick() {}
void TTessolanF::BuchkopieCClick() {}
void TTessolanF::DrehenCClick() {}

void TTessolanF::AnzahlPaint()
{
    if (!ScanBitmapList)
        return;
    const std::int32_t copies = ScanBitmapList->Copies;
    const QString text = (copies >= 0 && copies < 10 ? QStringLiteral(" ") : QString()) + QString::number(copies);
    Anzahl->clearCanvas();
    QPainter p(&Anzahl->canvas());
    p.drawImage(0, 0, CountBackground);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(ZoomBackground.height() - 10);
    p.setFont(font);
    p.setPen(QColor(0, 159, 255));
    const int textWidth = p.fontMetrics().horizontalAdvance(text);
    p.drawText(CountBackground.width() - textWidth - 8, 5 + p.fontMetrics().ascent(), text);
}

void TTessolanF::KopieFixClick() {}

void TTessolanF::VorschauBPaint()
{
    if (!ScanBitmapList)
        return;
    const bool rotate = ScanBitmapList->GetRotate();
    const bool mirror = ScanBitmapList->GetMirror();
    paintCell(VorschauB, IconStrip, rotate ? (mirror ? 3 : 2) : (mirror ? 1 : 0), 0);
}

void TTessolanF::KopieFormatCChange() {}
void TTessolanF::OriginalFormatCChange() {}
void TTessolanF::SpiegelnCClick() {}
void TTessolanF::FarbtiefenRClick() {}
void TTessolanF::DruckersetupBClick() {}

void TTessolanF::BeendenMClick()
{
    close();
}

void TTessolanF::VorlagenBPaint()
{
    if (!ScanBitmapList)
        return;
    paintCell(VorlagenB, IconStrip, 0, 5 - ScanBitmapList->GetColorDepth());
}

void TTessolanF::RaenderkopierenCClick() {}
void TTessolanF::KachelnAktivCClick() {}
void TTessolanF::KachelStatusChange() {}
void TTessolanF::TrackTimerTimer() {}

void TTessolanF::QualitaetBPaint()
{
    if (!ScanBitmapList)
        return;
    paintCell(QualitaetB, IconStrip, ScanBitmapList->GetQuality(), 5 - ScanBitmapList->GetColorDepth());
}

void TTessolanF::QualitaetRClick() {}
void TTessolanF::KopienUpClick(QObject*) {}
void TTessolanF::CopyRefit() {}
