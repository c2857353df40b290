// The tips window. See tipf.h.
//
// Three things differ from the first version of this window:
// - When the tips file cannot be read while the window opens, the error box
//   says so and the window closes again. Left open, it stayed an empty,
//   invisible window that kept "Tips und Tricks..." from opening a new one.
// - A stored position that would put the window off every screen is not
//   used; the form's position is taken instead.
// - A stored tip number below 1 counts as 1. It showed no tip and then
//   counted up through more empty openings until it reached 1.
#include "windows/tipf.h"

#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/placement.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/codepage.h"
#include "platform/win/regularfile.h"
#include "platform/win/registry.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>

bool TipWindowOpen = false;

namespace {

// The form's position.
constexpr QPoint kFormPosition(50, 60);
constexpr QSize kClientSize(338, 227);

// A light bulb, 49 x 49.
QPixmap tipPicture()
{
    QPixmap pm(49, 49);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Rays.
    p.setPen(QPen(QColor(240, 190, 30), 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c(24.5, 19);
    for (int i = 0; i < 7; ++i) {
        const double a = (200 + i * 23.3) * 3.14159265358979 / 180;
        p.drawLine(c + QPointF(std::cos(a) * 17, std::sin(a) * 17), c + QPointF(std::cos(a) * 22, std::sin(a) * 22));
    }
    // Glass.
    QPainterPath bulb;
    bulb.addEllipse(QRectF(13, 7, 23, 23));
    QPainterPath neck;
    neck.moveTo(17, 26);
    neck.lineTo(32, 26);
    neck.lineTo(30, 35);
    neck.lineTo(19, 35);
    neck.closeSubpath();
    QRadialGradient glow(QPointF(21, 14), 18);
    glow.setColorAt(0, QColor(255, 255, 230));
    glow.setColorAt(0.5, QColor(255, 236, 120));
    glow.setColorAt(1, QColor(245, 200, 40));
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(glow);
    p.drawPath(bulb.united(neck));
    // Screw base.
    p.setBrush(QColor(150, 150, 160));
    p.setPen(QPen(QColor(80, 80, 90), 1));
    p.drawRoundedRect(QRectF(18.5, 35, 12, 8), 2, 2);
    p.drawLine(QPointF(18.5, 38), QPointF(30.5, 38));
    p.drawLine(QPointF(18.5, 41), QPointF(30.5, 41));
    p.setBrush(QColor(70, 70, 80));
    p.drawEllipse(QRectF(22, 42.5, 5, 3));
    return pm;
}

}  // namespace

TTipF::TTipF(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("TipF"));
    setWindowTitle(QStringLiteral("Tips & Tricks"));
    setAttribute(Qt::WA_DeleteOnClose);
    RegistryKey = win::kProgramKey;

    TitelG = ui::Named(this, new QGroupBox(QStringLiteral("Wußten Sie schon?"), this), "TitelG");
    Panel1 = ui::Named(this, new QFrame(TitelG), "Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    Image1 = ui::Named(this, new QLabel(Panel1), "Image1");
    ui::SetKind(Image1, ui::ComponentKind::Other);
    Image1->setPixmap(tipPicture());
    Image1->setFixedSize(49, 49);
    Image1->setAccessibleName(QStringLiteral("Tipp"));
    TipL = ui::Named(this, new QLabel(Panel1), "TipL");
    // A tip is shown as written, never as markup.
    TipL->setTextFormat(Qt::PlainText);
    TipL->setWordWrap(true);
    TipL->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TipL->setFont(QFont(QStringLiteral("Arial"), 10));
    TipL->setMinimumSize(297, 101);
    TipL->setAutoFillBackground(true);
    TipL->setPalette(white);
    KeineAnzeige = ui::Named(this, new QCheckBox(QStringLiteral("In Zukunft nicht mehr anzeigen"), this), "KeineAnzeige");
    WeiterB = ui::Named(this, new QPushButton(QStringLiteral("&Weiter"), this), "WeiterB");
    WeiterB->setDefault(true);
    WeiterB->setAutoDefault(true);
    SchliessenB = ui::Named(this, new QPushButton(QStringLiteral("&Schließen"), this), "SchliessenB");
    SchliessenB->setAutoDefault(false);

    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(4, 6, 4, 4);
    panelLayout->addWidget(Image1, 0, Qt::AlignHCenter);
    panelLayout->addWidget(TipL, 1);
    auto* groupLayout = new QVBoxLayout(TitelG);
    groupLayout->setContentsMargins(6, 4, 6, 6);
    groupLayout->addWidget(Panel1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(KeineAnzeige);
    buttons->addStretch(1);
    buttons->addWidget(WeiterB);
    buttons->addWidget(SchliessenB);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addWidget(TitelG, 1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    setTabOrder(WeiterB, SchliessenB);
    setTabOrder(SchliessenB, KeineAnzeige);

    ui::OnClicked(WeiterB, [this] { WeiterBClick(); });
    ui::OnClicked(SchliessenB, [this] { SchliessenBClick(); });

    resize(kClientSize.expandedTo(sizeHint()));
    move(kFormPosition);
    FormCreate();
}

TTipF::~TTipF()
{
    FormDestroy();
}

void TTipF::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    TipWindowOpen = true;
}

void TTipF::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    bool failed = false;
    ui::RunGuarded([&] {
        failed = true;
        FormShow();
        failed = false;
    });
    // A window that could not show its tip goes again (after the error box).
    if (failed)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TTipF::FormShow()
{
    const win::RegistryKey key(RegistryKey);
    std::int32_t start = 1;
    // The values are read in this order and the reading stops at the first
    // one missing; the tip number is then 1, whatever was read before.
    [&] {
        const std::optional<std::int32_t> tip = key.readInteger(QStringLiteral("AktTip"));
        if (!tip)
            return;
        // A number below 1 names no tip; it starts the tips again.
        start = *tip >= 1 ? *tip : 1;
        const std::optional<std::int32_t> left = key.readInteger(QStringLiteral("Tip_Left"));
        if (!left) {
            start = 1;
            return;
        }
        if (*left != -1)
            move(*left, y());
        const std::optional<std::int32_t> top = key.readInteger(QStringLiteral("Tip_Top"));
        if (!top) {
            start = 1;
            return;
        }
        if (*top != -1)
            move(x(), *top);
        const std::optional<std::int32_t> off = key.readInteger(QStringLiteral("Tip_Off"));
        if (!off) {
            start = 1;
            return;
        }
        if (*off == 1)
            KeineAnzeige->setChecked(true);
    }();
    KeepOnScreen();

    ShowTip(start);
    std::int64_t next = std::int64_t(start) + 1;
    if (next > count_)
        next = 1;
    key.writeInteger(QStringLiteral("AktTip"), static_cast<std::int32_t>(next));
}

void TTipF::KeepOnScreen()
{
    if (ui::VisibleOnSomeScreen(QRect(pos(), size())))
        return;
    move(kFormPosition);
    if (ui::VisibleOnSomeScreen(QRect(pos(), size())))
        return;
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().topLeft());
}

void TTipF::ShowTip(std::int32_t n)
{
    const QString path = ProgramFolder() + kTipsFileName;
    // Read whole, and only a regular file within the settings cap: a FIFO or
    // a link to a device in its place must not hold or fill the program.
    const win::BoundedRead file = win::ReadBoundedFile(path);
    if (file.refusal != win::ReadRefusal::None)
        throw std::runtime_error(QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden: %2")
                                     .arg(path, win::UnreadFileReason(file.refusal, file.error, false))
                                     .toStdString());
    std::int32_t count = 0;
    for (QByteArray line : file.bytes.split('\n')) {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        ++count;
        if (count == n)
            TipL->setText(win::FromCp1252(line));
    }
    current_ = n;
    count_ = count;
    TitelG->setTitle(LoadText(136) + QStringLiteral(" (%1/%2) ").arg(n).arg(count));
}

void TTipF::WeiterBClick()
{
    std::int64_t k = std::int64_t(current_) + 1;
    if (k > count_)
        k = 1;
    ShowTip(static_cast<std::int32_t>(k));
}

void TTipF::SchliessenBClick()
{
    close();
}

void TTipF::reject()
{
    close();
}

void TTipF::closeEvent(QCloseEvent* event)
{
    // FormClose: every close frees the window (WA_DeleteOnClose).
    event->accept();
}

void TTipF::FormDestroy()
{
    TipWindowOpen = false;
    const win::RegistryKey key(RegistryKey);
    key.writeInteger(QStringLiteral("Tip_Left"), x());
    key.writeInteger(QStringLiteral("Tip_Top"), y());
    key.writeInteger(QStringLiteral("Tip_Off"), KeineAnzeige->isChecked() ? 1 : 0);
}
