// The about box. See aboutf.h.
#include "windows/aboutf.h"

#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/placement.h"
#include "platform/ui/windowlayer.h"
#include "windows/artwork.h"
#include "windows/tessolanf.h"
#include "windows/webpages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Builds the about box and reacts to clicks and keys on two of its labels. The constructor creates
// the widgets with their German texts, then FormCreate adds what depends on the language, and only
// then is the window sized and placed. Since labels have no click signals, an event filter on
// Label1 and Label5 leads to the handlers: one opens the web page, the other counts double clicks
// towards the debug sheet.
constexpr QSize kClientSize(450, 295);

}  // namespace

TAboutF::TAboutF(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutF"));
    setWindowTitle(QStringLiteral("Tessolan 2000 - Ein Programm von Quorvex"));
    setModal(true);

    GroupBox1 = ui::Named(this, new QGroupBox(this), "GroupBox1");
    Image1 = ui::Named(this, new QLabel(GroupBox1), "Image1");
    ui::SetKind(Image1, ui::ComponentKind::Other);
    Image1->setPixmap(artwork::ProgramIcon().pixmap(64, 64));
    Image1->setAccessibleName(QStringLiteral("Tessolan 2000"));
    // Makes a wrapped label inside the group box and names it on the form; the grid below decides
    // its place, not the order of creation.
    auto label = [&](const char* name, const QString& text) {
        QLabel* l = ui::Named(this, new QLabel(text, GroupBox1), name);
        l->setWordWrap(true);
        return l;
    };
    Label1 = label("Label1", QStringLiteral("Tessolan 2000 - Copyright © Quorvex"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = label("Label2", QStringLiteral("Ein Fotokopierer aus Scanner und Drucker."));
    Label3 = label("Label3", QStringLiteral("Scannen über SANE, Drucken über CUPS, e-mail über SMTP und POP3."));
    Label4 = label("Label4", QStringLiteral("TIFF-Dateien liest und schreibt die Bibliothek Melvoran."));
    Label6 = label("Label6", QStringLiteral("Gebaut mit Qt 6, libjpeg-turbo, libzip und libsecret."));
    Label7 = label("Label7", QStringLiteral("Aktuelle Informationen und Updates finden Sie im Internet:"));
    Label7->setAlignment(Qt::AlignHCenter);
    // Stays empty until FormCreate fills in the address.
    Label5 = label("Label5", QString());
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setCursor(Qt::PointingHandCursor);
    // A label takes no keyboard focus by default; without this the key handling in eventFilter
    // would never see a key press.
    Label5->setFocusPolicy(Qt::StrongFocus);
    QFont link = Label5->font();
    link.setUnderline(true);
    Label5->setFont(link);
    Label5->setStyleSheet(QStringLiteral("color: #0000c0"));
    // Only the second half of the text; FormCreate puts the version in front of it.
    VersionL = ui::Named(this, new QLabel(QStringLiteral("Build: B"), this), "VersionL");
    WeiterB = ui::Named(this, new QPushButton(QStringLiteral("&Weiter"), this), "WeiterB");
    WeiterB->setDefault(true);

    auto* grid = new QGridLayout(GroupBox1);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(14);
    grid->addWidget(Image1, 0, 0, 5, 1, Qt::AlignTop);
    grid->addWidget(Label1, 0, 1);
    grid->addWidget(Label2, 1, 1);
    grid->addWidget(Label3, 2, 1);
    grid->addWidget(Label4, 3, 1);
    grid->addWidget(Label6, 4, 1);
    // Row 5 holds no widget and takes the spare height, which keeps the web address at the bottom
    // of the box.
    grid->setRowStretch(5, 1);
    grid->addWidget(Label7, 6, 0, 1, 2);
    grid->addWidget(Label5, 7, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(VersionL, 0, Qt::AlignBottom);
    bottom->addStretch(1);
    bottom->addWidget(WeiterB);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1, 1);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // The filter must be installed on each label it is to watch; eventFilter tells them apart by
    // the watched pointer.
    Label1->installEventFilter(this);
    Label5->installEventFilter(this);
    ui::OnClicked(WeiterB, [this] { WeiterBClick(); });

    FormCreate();

    // Comes after FormCreate because the address and the translation affect the size hint. The
    // larger value counts per direction: a hint of 480 x 280 gives 480 x 295.
    resize(kClientSize.expandedTo(sizeHint()));
    ui::CentreOnScreen(*this, parent ? parent->screen() : nullptr);
}

void TAboutF::FormCreate()
{
    const QUrl page = MakerWebPage(LanguageFlag == 1);
    // The address as it will be opened, and the host it goes to.
    Label5->setTextFormat(Qt::PlainText);
    // The plain text format set just before keeps characters of the address from being read as
    // markup.
    Label5->setText(ShownAddress(page));
    // EncodeUnicode gives the host in its ASCII form, so a name with non-ASCII letters appears as
    // "xn--..." and cannot pass for a similar-looking one.
    Label5->setToolTip(page.host(QUrl::EncodeUnicode));
    // Prepends to the present text, giving "Version 2.01 / Build: B"; a second call of FormCreate
    // would add the prefix twice.
    VersionL->setText(QStringLiteral("Version 2.01 / ") + VersionL->text());
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    doubleClicks_ = 0;
}

void TAboutF::WeiterBClick()
{
    accept();
}

void TAboutF::Label5Click()
{
    OpenMakerWebPage(this);
}

void TAboutF::Label1DblClick()
{
    // The third double click shows the debug sheet; later ones do nothing.
    if (doubleClicks_ == 2 && TessolanF)
        TessolanF->ShowDebugSheet();
    // Counts 0, 1, 2 and stops at 3, so the test above holds for one double click per dialog
    // object. The count rises even if TessolanF is null at that moment.
    if (doubleClicks_ < 3)
        ++doubleClicks_;
}

bool TAboutF::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label1 && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ui::RunGuarded([this] { Label1DblClick(); });
        return true;
    }
    if (watched == Label5) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The position is relative to the label, as is rect(). Releasing the button outside
            // the label therefore does not open the page.
            if (mouse->button() == Qt::LeftButton && Label5->rect().contains(mouse->position().toPoint())) {
                ui::RunGuarded([this] { Label5Click(); });
                return true;
            }
        }
        // The link can be reached with the keyboard too.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Returning true below uses up the key. Otherwise Return would travel on to the dialog
            // and press its default button, closing the box.
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                ui::RunGuarded([this] { Label5Click(); });
                return true;
            }
        }
    }
    // Everything not handled above, including other buttons and keys, keeps its normal treatment.
    return QDialog::eventFilter(watched, event);
}
