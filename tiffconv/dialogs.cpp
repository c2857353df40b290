// The options and progress dialogs. See dialogs.h.
#include "tiffconv/dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace melvoran {
namespace {

// Dialog units of "MS Sans Serif" 8 point: 4 per average character width
// (6 px) and 8 per character height (13 px).
QRect Du(int x, int y, int w, int h)
{
    auto hx = [](int v) { return v * 6 / 4; };
    auto vy = [](int v) { return v * 13 / 8; };
    return QRect(hx(x), vy(y), hx(w), vy(h));
}

DialogHook& Hook()
{
    static DialogHook h;
    return h;
}

}  // namespace

DialogHook SetDialogHook(DialogHook hook)
{
    DialogHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void CallDialogHook(QDialog* dialog)
{
    if (Hook())
        Hook()(dialog);
}

QWidget* FocusOwner()
{
    if (QWidget* w = QApplication::focusWidget())
        return w->window();
    return QApplication::activeWindow();
}

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

DlgTIF::DlgTIF(TIFStruct& work, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint)
    , work_(work)
    , copy_(work)
{
    setObjectName(QStringLiteral("IDD_TIFOPTIONS"));
    setWindowTitle(QStringLiteral("TIFF-Conversion"));
    setModal(true);
    setFixedSize(Du(0, 0, 200, 119).size());

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(Du(97, 101, 45, 14));
    ok->setDefault(true);
    auto* abort = new QPushButton(QStringLiteral("&Abort"), this);
    abort->setObjectName(QStringLiteral("2"));
    abort->setGeometry(Du(149, 101, 45, 14));

    auto* bitsCaption = new QLabel(QStringLiteral("Bit per Pixel:"), this);
    bitsCaption->setGeometry(Du(7, 7, 43, 8));
    auto* bits = new QLabel(this);
    bits->setObjectName(QStringLiteral("102"));
    bits->setGeometry(Du(53, 7, 10, 8));
    bits->setText(copy_.BitsPerPixel == 0 ? QString() : QString::number(copy_.BitsPerPixel));

    auto* group = new QGroupBox(QStringLiteral("Compression:"), this);
    group->setGeometry(Du(7, 20, 184, 72));
    struct Choice {
        int id;
        const char* text;
        int y;
        int w;
        std::uint32_t compression;
    };
    const Choice choices[] = {{103, "&Uncompressed", 34, 68, 1},
                              {104, "&CCITT", 48, 33, 2},
                              {105, "&PackBits", 62, 41, 32773},
                              {106, "&LZW", 76, 28, 5}};
    int checked = 103;
    switch (copy_.Compression) {
    case 2: checked = copy_.BitsPerPixel == 1 ? 104 : 103; break;
    case 5: checked = 106; break;
    case 32773: checked = 105; break;
    default: checked = 103; break;
    }
    auto* buttons = new QButtonGroup(this);
    for (const Choice& c : choices) {
        auto* radio = new QRadioButton(QString::fromLatin1(c.text), this);
        radio->setObjectName(QString::number(c.id));
        const QRect r = Du(13, c.y, c.w, 10);
        radio->setGeometry(r);
        radio->setChecked(c.id == checked);
        if (c.id == 104 && (copy_.BitsPerPixel == 4 || copy_.BitsPerPixel == 8 || copy_.BitsPerPixel == 24))
            radio->setEnabled(false);
        buttons->addButton(radio, c.id);
        const std::uint32_t compression = c.compression;
        connect(radio, &QRadioButton::clicked, this, [this, compression] { copy_.Compression = compression; });
    }
    // The choice shown is the choice made, also for a value the buttons lack.
    for (const Choice& c : choices)
        if (c.id == checked)
            copy_.Compression = c.compression;

    connect(ok, &QPushButton::clicked, this, &DlgTIF::accept);
    connect(abort, &QPushButton::clicked, this, &DlgTIF::reject);
}

void DlgTIF::accept()
{
    work_.Version = copy_.Version;
    work_.BitsPerPixel = copy_.BitsPerPixel;
    work_.Compression = copy_.Compression;
    QDialog::accept();
}

DlgConversion::DlgConversion(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("IDD_CONVERSION"));
    setWindowTitle(QStringLiteral("TIFF-Conversion"));
    setFixedSize(Du(0, 0, 160, 65).size());

    auto* converting = new QLabel(QStringLiteral("Converting..."), this);
    converting->setAlignment(Qt::AlignHCenter);
    converting->setGeometry(Du(41, 13, 76, 8));
    auto* text = new QLabel(QStringLiteral("Text"), this);
    text->setObjectName(QStringLiteral("103"));
    text->setAlignment(Qt::AlignHCenter);
    text->setGeometry(Du(4, 29, 150, 9));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("1000"));
    bar_->setGeometry(Du(3, 45, 153, 10));
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
}

void DlgConversion::setPosition(int percent)
{
    if (percent == bar_->value())
        return;
    bar_->setValue(percent);
    bar_->repaint();
}

}  // namespace melvoran
