// The stamp name dialog. See stempelf.h.
#include "windows/stempelf.h"

#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/placement.h"
#include "platform/ui/windowlayer.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Asks for the name of a new stamp and stores nothing itself. The constructor builds the form,
// connects the buttons, then lets FormCreate translate it and clear Result before the dialog is
// sized and centred. OKBClick and AbbruchBClick end the dialog, and the typed text stays in NameE.
void centerOnScreen(QWidget& w)
{
    w.adjustSize();
    ui::CentreOnScreen(w);
}

}  // namespace

TStempelF::TStempelF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StempelF"));
    setWindowTitle(QStringLiteral("Stempel speichern"));
    setModal(true);

    GroupBox1 = ui::Named(this, new QGroupBox(QStringLiteral("Speichern des aktuellen Objektes in einem neuen Stempel:"), this),
                          "GroupBox1");
    Label1 = ui::Named(this, new QLabel(QStringLiteral("Bezeichnung des neuen Stempels:"), GroupBox1), "Label1");
    NameE = ui::Named(this, new QLineEdit(GroupBox1), "NameE");
    NameE->setMinimumWidth(240);
    Label1->setBuddy(NameE);
    OKB = ui::Named(this, new QPushButton(QStringLiteral("&OK"), this), "OKB");
    AbbruchB = ui::Named(this, new QPushButton(QStringLiteral("&Abbruch"), this), "AbbruchB");
    OKB->setDefault(true);
    OKB->setAutoDefault(true);
    // With the focus on AbbruchB, Enter still presses OKB, the default button.
    AbbruchB->setAutoDefault(false);

    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(Label1);
    group->addWidget(NameE);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKB);
    buttons->addWidget(AbbruchB);
    auto* root = new QVBoxLayout(this);
    root->addWidget(GroupBox1);
    root->addLayout(buttons);
    // A fixed-size dialog whose size follows its texts and the font.
    root->setSizeConstraint(QLayout::SetFixedSize);

    ui::OnClicked(OKB, [this] { OKBClick(); });
    ui::OnClicked(AbbruchB, [this] { AbbruchBClick(); });

    // Runs before centring, since translation can change the text widths from which the size is
    // computed.
    FormCreate();
    centerOnScreen(*this);
}

void TStempelF::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    // The cancel path relies on this value, as AbbruchBClick does not touch Result.
    Result = false;
}

void TStempelF::OKBClick()
{
    // Set before accept() so that Result is already true when the dialog finishes. The name is not
    // examined here, so an empty one is accepted too.
    Result = true;
    accept();
}

void TStempelF::AbbruchBClick()
{
    // Takes the same path as Escape, which QDialog also turns into reject().
    reject();
}
