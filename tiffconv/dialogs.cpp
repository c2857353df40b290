// The options and progress dialogs. See dialogs.h.
#include "tiffconv/dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace melvoran {
namespace {

// Dialog units: 4 to the average character width and 8 to the character
// height of the dialog's font, as the resource's coordinates are meant, so
// that the dialog grows with the font in use ("MS Sans Serif" 8 point gave
// 6 and 13 pixels).
class DialogUnits {
public:
    // Reads the dialog's font once, so the font has to be final before this is built; a later font
    // change does not rescale anything.
    explicit DialogUnits(const QWidget& dialog)
    {
        const QFontMetrics fm(dialog.font());
        const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // The width of 52 letters divided by 52, rounded to nearest: 312 pixels give 312 / 26 = 12
        // and (12 + 1) / 2 = 6, while 338 give 13 and then 7. The floor of 1 keeps a degenerate
        // font from collapsing the layout to nothing.
        baseX_ = std::max(1, (letters / 26 + 1) / 2);
        baseY_ = std::max(1, fm.height());
    }
    QRect operator()(int x, int y, int w, int h) const
    {
        // Multiplies before dividing, so only the final fraction is dropped: with 6 and 13 pixels,
        // (7, 20, 184, 72) becomes (10, 32, 276, 117). The four values scale independently, so
        // callers convert a single distance by passing 0 for the others.
        return QRect(x * baseX_ / 4, y * baseY_ / 8, w * baseX_ / 4, h * baseY_ / 8);
    }

private:
    int baseX_ = 6;
    int baseY_ = 13;
};

// A control never narrower or lower than its own text needs (the indicator
// of a radio button included).
void placeWhole(QWidget* w, const QRect& r)
{
    // The size hint is taken now, so the text must be set before the call.
    w->setGeometry(QRect(r.topLeft(), r.size().expandedTo(w->sizeHint())));
}

// The dialog's fixed size: the resource's, or larger where the controls
// grew past it.
void fixSize(QDialog& dialog, const QRect& resource, int margin)
{
    // Call this last, when the controls stand where they will stay. Only direct children count,
    // because a deeper child's geometry is relative to its own parent. right() is the last pixel
    // inside, hence the + 1: a control ending at 289 with a margin of 9 needs 299, so a resource
    // width of 300 stands.
    QSize size = resource.size();
    for (const QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        size = size.expandedTo(QSize(child->geometry().right() + 1 + margin, child->geometry().bottom() + 1 + margin));
    dialog.setFixedSize(size);
}

DialogHook& Hook()
{
    // Built on first use, so a hook can be installed even while other static objects are being
    // constructed.
    static DialogHook h;
    return h;
}

}  // namespace

DialogHook SetDialogHook(DialogHook hook)
{
    // The moved-from function is left in an unspecified state, so it must be assigned again before
    // anyone calls it. Handing back the old hook lets a caller restore it afterwards.
    DialogHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void CallDialogHook(QDialog* dialog)
{
    // Calling an empty std::function throws, and empty is the normal state when no hook is
    // installed.
    if (Hook())
        Hook()(dialog);
}

QWidget* FocusOwner()
{
    // The focused control may sit deep inside a window, but a dialog is owned by the window
    // itself. Without a focused control the active window serves; if that is null too, the dialog
    // has no owner.
    if (QWidget* w = QApplication::focusWidget())
        return w->window();
    return QApplication::activeWindow();
}

// A QCoreApplication or QGuiApplication alone also yields false, since widgets need the full
// QApplication.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The dialog keeps a reference to work, so that record must outlive it. The controls change only
// copy_, which is why leaving by Abort needs no undoing.
DlgTIF::DlgTIF(TIFStruct& work, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint)
    , work_(work)
    , copy_(work)
{
    setObjectName(QStringLiteral("IDD_TIFOPTIONS"));
    setWindowTitle(QStringLiteral("TIFF-Conversion"));
    setModal(true);
    const DialogUnits Du(*this);

    auto* bitsCaption = new QLabel(QStringLiteral("Bit per Pixel:"), this);
    placeWhole(bitsCaption, Du(7, 7, 43, 8));
    auto* bits = new QLabel(this);
    bits->setObjectName(QStringLiteral("102"));
    bits->setText(copy_.BitsPerPixel == 0 ? QString() : QString::number(copy_.BitsPerPixel));
    // Right of its caption, however wide the caption came out.
    QRect bitsRect = Du(53, 7, 10, 8);
    // Keeps the planned place unless the caption reaches too far. With 6 pixel units a caption of
    // resource width ends at 73, so 73 + 1 + 4 = 78 and the planned 79 wins; a wider caption
    // pushes the number right.
    bitsRect.moveLeft(std::max(bitsRect.left(), bitsCaption->geometry().right() + 1 + Du(0, 0, 3, 0).width()));
    placeWhole(bits, bitsRect);

    // The radio buttons are siblings of this box, not its children, so they share the dialog's
    // coordinates. The box is created first to lie beneath them.
    auto* group = new QGroupBox(QStringLiteral("Compression:"), this);
    group->setGeometry(Du(7, 20, 184, 72));
    struct Choice {
        int id;
        const char* text;
        int y;
        int w;
        std::uint32_t compression;
    };
    // The last column uses the numbering of the TIFF Compression tag. The ids must agree with the
    // switch below and with the object names tests look up.
    const Choice choices[] = {{103, "&Uncompressed", 34, 68, 1},
                              {104, "&CCITT", 48, 33, 2},
                              {105, "&PackBits", 62, 41, 32773},
                              {106, "&LZW", 76, 28, 5}};
    int checked = 103;
    switch (copy_.Compression) {
    // CCITT is preselected only for one-bit pictures: 2 with 8 bits per pixel falls back to
    // uncompressed, as its button is disabled there.
    case 2: checked = copy_.BitsPerPixel == 1 ? 104 : 103; break;
    case 5: checked = 106; break;
    case 32773: checked = 105; break;
    default: checked = 103; break;
    }
    auto* buttons = new QButtonGroup(this);
    for (const Choice& c : choices) {
        auto* radio = new QRadioButton(QString::fromLatin1(c.text), this);
        radio->setObjectName(QString::number(c.id));
        placeWhole(radio, Du(13, c.y, c.w, 10));
        radio->setChecked(c.id == checked);
        // A depth of 0, which ConvertTIFShowDialog passes when there is no picture, leaves CCITT
        // available.
        if (c.id == 104 && (copy_.BitsPerPixel == 4 || copy_.BitsPerPixel == 8 || copy_.BitsPerPixel == 24))
            radio->setEnabled(false);
        buttons->addButton(radio, c.id);
        // The handler runs long after the constructor's table is gone, so it captures the value
        // and not the row. setChecked does not emit clicked, so the preselected value has to be
        // stored separately below.
        const std::uint32_t compression = c.compression;
        connect(radio, &QRadioButton::clicked, this, [this, compression] { copy_.Compression = compression; });
    }
    // The choice shown is the choice made, also for a value the buttons lack.
    for (const Choice& c : choices)
        if (c.id == checked)
            copy_.Compression = c.compression;
    // The group holds its buttons, however wide their texts made them.
    QRect groupRect = group->geometry();
    // Adds room of 6 units right and 4 below each button, 9 and 6 pixels at the classic font size,
    // so the frame does not touch the texts.
    for (const QAbstractButton* radio : buttons->buttons())
        groupRect = groupRect.united(radio->geometry().adjusted(0, 0, Du(0, 0, 6, 0).width(), Du(0, 0, 0, 4).height()));
    group->setGeometry(groupRect);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* abort = new QPushButton(QStringLiteral("&Abort"), this);
    abort->setObjectName(QStringLiteral("2"));
    // The buttons keep their place below the group and at the right edge.
    const int below = std::max(Du(0, 101, 0, 0).top(), groupRect.bottom() + 1 + Du(0, 0, 0, 9).height());
    // Placed first for its size; the final position follows once the right edge is known. OK is
    // then set leftwards from Abort, so Abort has to be moved before it.
    placeWhole(abort, Du(149, 101, 45, 14));
    const int right = std::max(groupRect.right(), abort->geometry().right());
    abort->move(right + 1 - abort->width(), below);
    placeWhole(ok, Du(97, 101, 45, 14));
    ok->move(abort->x() - Du(0, 0, 7, 0).width() - ok->width(), below);
    fixSize(*this, Du(0, 0, 200, 119), Du(0, 0, 6, 0).width());

    connect(ok, &QPushButton::clicked, this, &DlgTIF::accept);
    connect(abort, &QPushButton::clicked, this, &DlgTIF::reject);
}

void DlgTIF::accept()
{
    // Written before the base class ends the dialog, because the code waiting in the modal call
    // reads the record as soon as it returns.
    work_.Version = copy_.Version;
    work_.BitsPerPixel = copy_.BitsPerPixel;
    work_.Compression = copy_.Compression;
    QDialog::accept();
}

// CustomizeWindowHint drops the default title bar buttons, so the user gets no close button during
// a write.
DlgConversion::DlgConversion(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("IDD_CONVERSION"));
    setWindowTitle(QStringLiteral("TIFF-Conversion"));
    const DialogUnits Du(*this);

    auto* converting = new QLabel(QStringLiteral("Converting..."), this);
    converting->setAlignment(Qt::AlignHCenter);
    placeWhole(converting, Du(41, 13, 76, 8));
    auto* text = new QLabel(QStringLiteral("Text"), this);
    text->setObjectName(QStringLiteral("103"));
    text->setAlignment(Qt::AlignHCenter);
    placeWhole(text, Du(4, 29, 150, 9));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("1000"));
    bar_->setGeometry(Du(3, 45, 153, 10));
    fixSize(*this, Du(0, 0, 160, 65), Du(0, 0, 3, 0).width());
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
}

void DlgConversion::setPosition(int percent)
{
    // Repeated reports of the same percentage cost no painting. QProgressBar ignores values
    // outside 0 to 100, so such a value leaves the bar where it was.
    if (percent == bar_->value())
        return;
    bar_->setValue(percent);
    bar_->repaint();
}

}  // namespace melvoran
