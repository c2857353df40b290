// The text editor of overlay text objects. See textf.h.
//
// The memo shows the object's text at 12 points whatever its size; the size
// field holds the size OK writes. A size above the field's usual 100 points
// (a font chosen in the font dialog, a stamp) is shown and written back as
// it is, so that OK without a change never shrinks a text.
#include "windows/textf.h"

#include "engine/globalobjects.h"
#include "engine/profilestore.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kFormWidth = 656;
constexpr int kFormHeight = 315;
constexpr int kMemoPointSize = 12;
// Upper limit of the size spinner until LoadTextObject() raises it for a larger font.
constexpr int kMaxFieldSize = 100;

// Unpacks a colour held with red in the lowest byte, then green, then blue: 0x0000FF gives pure
// red. Higher bits are ignored, so -1 would come out as white; LoadTextObject() therefore tests
// for -1 before it calls this.
QColor colourOf(std::int32_t ref)
{
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

// The tool bar's pictures, drawn here: 20 x 20 on a transparent ground.
QIcon toolIcon(const QString& name)
{
    // The name selects the picture. A name without a branch below leaves the pixmap fully
    // transparent; ColorButton is such a case and gets its icon from showColor() instead.
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 40, 40);
    p.setPen(QPen(ink, 1.4));
    auto letter = [&](const QString& text, bool bold, bool italic, bool underline) {
        QFont f(QStringLiteral("Serif"));
        f.setPixelSize(15);
        f.setBold(bold);
        f.setItalic(italic);
        f.setUnderline(underline);
        p.setFont(f);
        p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, text);
    };
    auto lines = [&](int alignment) {
        const int widths[] = {14, 9, 14, 7};
        for (int i = 0; i < 4; ++i) {
            const int w = widths[i];
            // Lines start at 3 for left, are centred on 10, or end at 17 for right. The line of
            // width 9 thus starts at 3, 6 (10 - 4, by integer division) or 8.
            const int x = alignment == 0 ? 3 : alignment == 1 ? 10 - w / 2 : 17 - w;
            p.drawLine(x, 4 + i * 4, x + w, 4 + i * 4);
        }
    };
    if (name == u"CutButton") {
        p.drawEllipse(QPointF(6, 15), 2.6, 2.6);
        p.drawEllipse(QPointF(14, 15), 2.6, 2.6);
        p.drawLine(QPointF(7.5, 13), QPointF(13, 2));
        p.drawLine(QPointF(12.5, 13), QPointF(7, 2));
    } else if (name == u"CopyButton") {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3, 3, 9, 11));
        // Drawn second with a white brush, so this sheet covers the corner of the one behind it.
        p.drawRect(QRectF(8, 7, 9, 11));
    } else if (name == u"PasteButton") {
        p.setBrush(QColor(200, 160, 90));
        p.drawRect(QRectF(3, 4, 12, 14));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6, 2, 6, 4));
        p.drawRect(QRectF(9, 9, 8, 9));
    } else if (name == u"UndoButton") {
        QPainterPath arc;
        arc.moveTo(5, 9);
        arc.cubicTo(8, 3, 17, 4, 16, 12);
        arc.cubicTo(15.5, 15, 13, 17, 10, 17);
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(2, 5), QPointF(8, 7), QPointF(3, 12)}));
    } else if (name == u"BoldButton") {
        letter(QStringLiteral("B"), true, false, false);
    } else if (name == u"ItalicButton") {
        letter(QStringLiteral("I"), false, true, false);
    } else if (name == u"UnderlineButton") {
        letter(QStringLiteral("U"), false, false, true);
    } else if (name == u"LeftAlign") {
        lines(0);
    } else if (name == u"CenterAlign") {
        lines(1);
    } else if (name == u"RightAlign") {
        lines(2);
    }
    // The painter lets go of the pixmap before the icon copies it.
    p.end();
    return QIcon(pixmap);
}

// The bounding rectangle of all screens together. With screens of unequal size or offset it also
// spans areas that no screen shows, which is why FormCreate() tests visibility separately.
QRect desktopRect()
{
    QRect r;
    for (const QScreen* s : QGuiApplication::screens())
        r = r.united(s->geometry());
    return r;
}

// Line breaks as the memo holds them.
QString memoText(QString text)
{
    // The pair has to go first: were single carriage returns replaced before it, each "\r\n" would
    // turn into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

}  // namespace

TTextF::TTextF(QWidget* parent) : QDialog(parent)
{
    // This name is also the key under which FormCreate() reads the form's placement and
    // FormDestroy() writes it, so a change here loses touch with placements already stored.
    setObjectName(QStringLiteral("TextF"));
    setWindowTitle(QStringLiteral("Text bearbeiten"));
    setModal(true);
    setSizeGripEnabled(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 6);
    root->setSpacing(4);

    TextE = ui::Named(this, new QPlainTextEdit(this), "TextE");
    TextE->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TextE->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    TextE->setAccessibleName(QStringLiteral("Text"));

    StandardToolBar = ui::Named(this, new QToolBar(this), "StandardToolBar");
    StandardToolBar->setAccessibleName(QStringLiteral("Werkzeuge"));
    StandardToolBar->setIconSize(QSize(16, 16));
    // Builds one button but does not place it; the loops below add the buttons to the bar in
    // display order. The name doubles as the key for toolIcon(), so the two must be changed
    // together.
    auto tool = [this](const char* name, const QString& hint, bool checkable) {
        auto* b = ui::Named(this, new QToolButton(StandardToolBar), name);
        b->setIcon(toolIcon(QString::fromLatin1(name)));
        b->setAutoRaise(true);
        b->setCheckable(checkable);
        // Without focus of its own, a button leaves the keyboard in the memo, and typing can go on
        // right after a click.
        b->setFocusPolicy(Qt::NoFocus);
        ui::SetHint(b, hint);
        ui::SetShowHint(b, true);
        b->setAccessibleName(hint);
        return b;
    };
    CutButton = tool("CutButton", QStringLiteral("Text ausschneiden"), false);
    CopyButton = tool("CopyButton", QStringLiteral("Text in die Zwischenablage kopieren"), false);
    PasteButton = tool("PasteButton", QStringLiteral("Text aus der Zwischenablage einfügen"), false);
    UndoButton = tool("UndoButton", QStringLiteral("Rückgängig"), false);
    for (QToolButton* b : {CutButton, CopyButton, PasteButton, UndoButton})
        StandardToolBar->addWidget(b);
    StandardToolBar->addSeparator();

    FontName = ui::Named(this, new QComboBox(StandardToolBar), "FontName");
    FontName->setEditable(true);
    // A typed font name is used for the text but does not become a new list entry.
    FontName->setInsertPolicy(QComboBox::NoInsert);
    FontName->setMinimumContentsLength(11);
    FontName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui::SetHint(FontName, QStringLiteral("Schriftart"));
    ui::SetShowHint(FontName, true);
    FontName->setAccessibleName(QStringLiteral("Schriftart"));
    StandardToolBar->addWidget(FontName);

    FontSize = ui::Named(this, new QLineEdit(QStringLiteral("0"), StandardToolBar), "FontSize");
    // The validator admits more than the spinner's range; sizeFromField() brings the number back
    // into that range when OK is pressed.
    FontSize->setValidator(new QIntValidator(0, 9999, FontSize));
    FontSize->setMaxLength(4);
    FontSize->setFixedWidth(FontSize->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 10);
    FontSize->setAccessibleName(QStringLiteral("Schriftgröße"));
    FontSizeUpDown = ui::Named(this, new ui::UpDown(StandardToolBar), "FontSizeUpDown");
    FontSizeUpDown->setRange(0, kMaxFieldSize);
    FontSizeUpDown->setAssociate(FontSize);
    FontSizeUpDown->setAccessibleName(QStringLiteral("Schriftgröße ändern"));
    auto* sizeBox = new QWidget(StandardToolBar);
    auto* sizeLayout = new QHBoxLayout(sizeBox);
    sizeLayout->setContentsMargins(2, 0, 2, 0);
    sizeLayout->setSpacing(0);
    sizeLayout->addWidget(FontSize);
    sizeLayout->addWidget(FontSizeUpDown);
    FontSizeUpDown->setFixedHeight(FontSize->sizeHint().height());
    sizeBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    StandardToolBar->addWidget(sizeBox);
    StandardToolBar->addSeparator();

    BoldButton = tool("BoldButton", QStringLiteral("Bold"), true);
    ItalicButton = tool("ItalicButton", QStringLiteral("Italic"), true);
    UnderlineButton = tool("UnderlineButton", QStringLiteral("Underline"), true);
    ColorButton = tool("ColorButton", LanguageFlag == 1 ? QStringLiteral("Text colour") : QStringLiteral("Textfarbe"),
                       false);
    for (QToolButton* b : {BoldButton, ItalicButton, UnderlineButton, ColorButton})
        StandardToolBar->addWidget(b);
    StandardToolBar->addSeparator();
    LeftAlign = tool("LeftAlign", QStringLiteral("Align Left"), true);
    CenterAlign = tool("CenterAlign", QStringLiteral("Center"), true);
    RightAlign = tool("RightAlign", QStringLiteral("Align Right"), true);
    alignGroup_ = new QButtonGroup(this);
    // Checking one alignment button unchecks the others, and a click on the checked one does not
    // release it. AlignClick() relies on this to find just one of them checked.
    alignGroup_->setExclusive(true);
    for (QToolButton* b : {LeftAlign, CenterAlign, RightAlign}) {
        alignGroup_->addButton(b);
        StandardToolBar->addWidget(b);
    }
    LeftAlign->setChecked(true);
    StandardToolBar->addSeparator();

    StempelC = ui::Named(this, new QComboBox(StandardToolBar), "StempelC");
    StempelC->setMinimumContentsLength(10);
    StempelC->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    StempelC->setAccessibleName(QStringLiteral("Stempel"));
    StandardToolBar->addWidget(StempelC);

    OKB = ui::Named(this, new QPushButton(QStringLiteral("&OK"), this), "OKB");
    AbbruchB = ui::Named(this, new QPushButton(QStringLiteral("&Abbruch"), this), "AbbruchB");
    OKB->setDefault(true);
    // An auto-default button would take over the default role on getting the focus; this keeps
    // Enter tied to OK.
    AbbruchB->setAutoDefault(false);

    root->addWidget(StandardToolBar);
    root->addWidget(TextE, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    buttons->addStretch(1);
    buttons->addWidget(OKB);
    buttons->addWidget(AbbruchB);
    root->addLayout(buttons);

    setMinimumSize(kFormWidth, kFormHeight);
    resize(kFormWidth, kFormHeight);
    // This placement stands whenever FormCreate() finds no usable stored one.
    ui::CentreOnScreen(*this);

    ui::OnClicked(OKB, [this] { OKBClick(); });
    ui::OnClicked(AbbruchB, [this] { AbbruchBClick(); });
    ui::OnClicked(BoldButton, [this] { BoldButtonClick(); });
    ui::OnClicked(ItalicButton, [this] { ItalicButtonClick(); });
    ui::OnClicked(UnderlineButton, [this] { UnderlineButtonClick(); });
    ui::OnClicked(ColorButton, [this] { ColorButtonClick(); });
    for (QToolButton* b : {LeftAlign, CenterAlign, RightAlign})
        ui::OnClicked(b, [this] { AlignClick(); });
    ui::OnClicked(CutButton, [this] { CutButtonClick(); });
    ui::OnClicked(CopyButton, [this] { CopyButtonClick(); });
    ui::OnClicked(PasteButton, [this] { PasteButtonClick(); });
    ui::OnClicked(UndoButton, [this] { UndoButtonClick(); });
    ui::OnChanged(FontName, [this] { FontNameChange(); });
    ui::OnChanged(StempelC, [this] { StempelCChange(); });

    // Has to come last: it fills widgets built above, and a stored geometry must override the size
    // and position just set.
    FormCreate();
}

TTextF::~TTextF()
{
    // Runs here, while the widget still exists, because FormDestroy() needs its geometry and
    // object name.
    ui::RunGuarded([this] { FormDestroy(); });
}

void TTextF::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    // Stays false unless OKBClick() gets through with some text, so closing the dialog by other
    // means counts as a cancel.
    Result = false;
    inserting_ = false;

    StempelC->clear();
    // Entry 0 is a caption without item data. The stamps follow from index 1 and carry their name
    // as data, which is how StempelCChange() tells them apart.
    StempelC->addItem(LoadText(135));
    for (const QString& name : StampNames)
        StempelC->addItem(name, name);
    StempelC->setCurrentIndex(0);

    FillFontNames();

    const TRect r = ReadRegRect(objectName());
    // A Left of -1 is taken to mean that no placement is stored.
    if (r.Left == -1)
        return;
    // TRect's right and bottom lie just outside the area, while QRect's corner points are inside
    // it, hence the -1: Left 100 and Right 756 give a width of 656.
    const QRect stored(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
    // QRect::right() is the last column inside, so the test below adds 1 to compare like with
    // like: on a desktop of columns 0 to 1919, a Right of 1920 still fits.
    const QRect desktop = desktopRect();
    // A placement from a larger screen, an empty one, or one wholly off
    // every screen (a screen since removed) keeps the form's placement.
    if (stored.width() <= 0 || stored.height() <= 0 || r.Right > desktop.right() + 1 || r.Bottom > desktop.bottom() + 1
        || !ui::VisibleOnSomeScreen(stored))
        return;
    setGeometry(stored);
}

void TTextF::FillFontNames()
{
    QStringList names = QFontDatabase::families();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Compares with case, unlike the sort, so names that differ only in case both stay in the
    // list.
    names.removeDuplicates();
    FontName->addItems(names);
}

// Fills the editor from the object, which itself is not changed; the edited values go out through
// OKBClick(). The font must be in memoFont_ before applyMemoFont() runs, as that reads nothing
// else.
void TTextF::LoadTextObject(const TOverlayObject& object)
{
    TextE->setPlainText(object.Lines.join(u'\n'));
    memoFont_ = object.Font;
    applyMemoFont();

    setMemoAlignment(object.Alignment);
    // An exclusive group ignores an attempt to uncheck its checked button. It is the call that
    // passes true which moves the mark, so for a centred text LeftAlign goes off only with the
    // second line.
    LeftAlign->setChecked(object.Alignment == 0);
    CenterAlign->setChecked(object.Alignment == 1);
    RightAlign->setChecked(object.Alignment == 2);

    // -1 stands for no background colour of its own; the memo then keeps its usual ground.
    if (object.Color != -1) {
        QPalette palette = TextE->palette();
        palette.setColor(QPalette::Base, colourOf(object.Color));
        TextE->setPalette(palette);
    }

    BoldButton->setChecked((object.Font.Style & fsBold) != 0);
    ItalicButton->setChecked((object.Font.Style & fsItalic) != 0);
    UnderlineButton->setChecked((object.Font.Style & fsUnderline) != 0);

    // Qt::MatchFixedString ignores case, so "arial" finds "Arial".
    FontName->setCurrentIndex(FontName->findText(object.Font.Name, Qt::MatchFixedString));

    // The range has to grow with the font: for a size of 150 it becomes 0 to 150. With the limit
    // left at 100, sizeFromField() would clamp the shown 150 and OK would write 100. Smaller fonts
    // keep the limit of 100.
    FontSizeUpDown->setRange(0, std::max(kMaxFieldSize, object.Font.Size));
    FontSizeUpDown->setPosition(object.Font.Size);
}

// Shows memoFont_ in the memo. The handlers change memoFont_ first and then call this, so the memo
// is only a view and nothing is read back from it. Strikeout has no button, but is shown here and
// kept for OK. The font applies to the whole text, not to a selection.
void TTextF::applyMemoFont()
{
    QFont f(memoFont_.Name);
    f.setPointSize(kMemoPointSize);
    f.setBold((memoFont_.Style & fsBold) != 0);
    f.setItalic((memoFont_.Style & fsItalic) != 0);
    f.setUnderline((memoFont_.Style & fsUnderline) != 0);
    f.setStrikeOut((memoFont_.Style & fsStrikeOut) != 0);
    TextE->setFont(f);
    // Starts from the current palette so that the background set by LoadTextObject() survives a
    // change of text colour.
    QPalette palette = TextE->palette();
    palette.setColor(QPalette::Text, colourOf(memoFont_.Color));
    TextE->setPalette(palette);
    showColor();
}

void TTextF::showColor()
{
    // The button's picture: an "A" over a bar of the text's colour.
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont f(QStringLiteral("Serif"));
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRect(0, 0, 20, 15), Qt::AlignCenter, QStringLiteral("A"));
    p.fillRect(QRect(3, 15, 14, 4), colourOf(memoFont_.Color));
    p.setPen(QColor(96, 96, 96));
    // An outline drawn with a one-pixel pen covers one pixel more than its rectangle each way, so
    // 13 x 3 frames the 14 x 4 bar exactly.
    p.drawRect(QRect(3, 15, 13, 3));
    p.end();
    ColorButton->setIcon(QIcon(pixmap));
}

void TTextF::ColorButtonClick()
{
    ui::ColorDialog dialog;
    dialog.setObjectName(QStringLiteral("FontColorDialog"));
    dialog.Color = colourOf(memoFont_.Color);
    // On cancel memoFont_ has not been touched, so there is nothing to restore.
    if (!dialog.Execute(this))
        return;
    const QColor c = dialog.Color;
    // Packs the colour in the byte order colourOf() unpacks: red 255, green 128, blue 0 give 255 +
    // 128 * 256 = 33023.
    memoFont_.Color = static_cast<std::int32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
    applyMemoFont();
}

void TTextF::setMemoAlignment(std::int32_t alignment)
{
    // The value is kept as given for OKBClick() to write, while the display below treats anything
    // but 1 and 2 as left.
    alignment_ = alignment;
    // Changing a copy of the present option keeps its other settings, such as the wrap mode chosen
    // in the constructor.
    QTextOption option = TextE->document()->defaultTextOption();
    option.setAlignment(alignment == 1 ? Qt::AlignHCenter : alignment == 2 ? Qt::AlignRight : Qt::AlignLeft);
    TextE->document()->setDefaultTextOption(option);
    TextE->viewport()->update();
}

// Sets or clears one style bit and leaves the rest alone: switching bold off in a bold, struck-out
// text leaves it struck out.
void TTextF::setStyle(std::uint8_t bit, bool on)
{
    memoFont_.Style = static_cast<std::uint8_t>(on ? (memoFont_.Style | bit) : (memoFont_.Style & ~bit));
    applyMemoFont();
}

void TTextF::BoldButtonClick()
{
    // The button has already toggled when its click arrives, so isChecked() gives the new state.
    setStyle(fsBold, BoldButton->isChecked());
}

void TTextF::ItalicButtonClick()
{
    setStyle(fsItalic, ItalicButton->isChecked());
}

void TTextF::UnderlineButtonClick()
{
    setStyle(fsUnderline, UnderlineButton->isChecked());
}

void TTextF::FontNameChange()
{
    // A name no font has is passed on as typed.
    memoFont_.Name = FontName->currentText();
    applyMemoFont();
}

void TTextF::AlignClick()
{
    if (LeftAlign->isChecked())
        setMemoAlignment(0);
    if (CenterAlign->isChecked())
        setMemoAlignment(1);
    if (RightAlign->isChecked())
        setMemoAlignment(2);
}

void TTextF::CutButtonClick()
{
    TextE->cut();
}

void TTextF::CopyButtonClick()
{
    TextE->copy();
}

void TTextF::PasteButtonClick()
{
    TextE->paste();
}

// Loading the text with setPlainText() resets the undo history, so undo goes back no further than
// the text as loaded. Inserted stamps are part of that history and can be undone.
void TTextF::UndoButtonClick()
{
    TextE->undo();
}

void TTextF::StempelCChange()
{
    // Keeps a change signalled during an insertion from starting a second one.
    if (inserting_)
        return;
    inserting_ = true;
    // Index 0 is the caption and -1 means no selection; neither inserts anything.
    const int k = StempelC->currentIndex();
    const QString name = StempelC->itemData(k).toString();
    if (k > 0 && !name.isEmpty()) {
        // Date and time placeholders stay: they are filled in when the text is drawn.
        TextE->textCursor().insertText(u' ' + memoText(ReadStampText(name)));
    }
    inserting_ = false;
}

// The size OK writes. Typing 250 with a range of 0 to 100 gives 100; an empty field does not parse
// as a number and falls back to the spinner's position.
std::int32_t TTextF::sizeFromField() const
{
    // A number typed into the field counts as the up-down's position.
    bool ok = false;
    const int typed = FontSize->text().trimmed().toInt(&ok);
    if (ok)
        return std::clamp(typed, FontSizeUpDown->minimum(), FontSizeUpDown->maximum());
    return FontSizeUpDown->position();
}

void TTextF::OKBClick()
{
    const QStringList lines = SplitLines(TextE->toPlainText());
    // When the text splits into no lines, OK acts like a cancel and the copy list stays as it was.
    if (lines.isEmpty()) {
        Result = false;
        reject();
        return;
    }
    Result = true;
    // Name, style and colour are already current in memoFont_. Its size is still the loaded one,
    // so the size alone is taken from the field, into a local copy.
    TObjectFont font = memoFont_;
    font.Size = sizeFromField();
    // The result goes to the copy list, not to the object passed to LoadTextObject(). Without such
    // a list nothing is written, and the dialog still closes as accepted.
    if (ScanBitmapList && ScanBitmapList->CopyList) {
        TRectList& copy = *ScanBitmapList->CopyList;
        copy.SetObjectLines(lines);
        copy.SetObjectFont(font);
        copy.SetObjectAlignment(alignment_);
    }
    accept();
}

void TTextF::AbbruchBClick()
{
    Result = false;
    reject();
}

void TTextF::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events come again each time the form is hidden and reopened; the first one alone runs
    // FormShow().
    if (!shownOnce_) {
        shownOnce_ = true;
        ui::RunGuarded([this] { FormShow(); });
    }
}

void TTextF::FormShow()
{
    TextE->setFocus();
}

void TTextF::FormDestroy()
{
    // The flag makes a repeated call harmless, so the placement is written once.
    if (destroyed_)
        return;
    destroyed_ = true;
    const QRect g = geometry();
    // Right and bottom are left plus width and top plus height, the form FormCreate() expects: a
    // form at 100 with width 656 stores a Right of 756. Both geometry() and setGeometry() leave
    // out the window frame, so the form does not creep between sessions.
    WriteRegRect(TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}, objectName());
}
