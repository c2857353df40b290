// The delete-stamps dialog. See stempeldelf.h.
#include "windows/stempeldelf.h"

#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/placement.h"
#include "platform/ui/windowlayer.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Shows the stored stamp names and deletes the selected one on each press of LoeschenB, staying
// open so that several can go in turn. The constructor builds the controls, connects the buttons
// and runs FormCreate, which translates the form and fills the list from the shared StampNames.
// Each deletion ends in RefreshStampList, which rebuilds the list. Every way of closing leads to
// OKBClick.
void centerOnScreen(QWidget& w)
{
    w.adjustSize();
    ui::CentreOnScreen(w);
}

}  // namespace

TStempelDelF::TStempelDelF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StempelDelF"));
    setWindowTitle(QStringLiteral("Stempel löschen"));
    setModal(true);

    GroupBox1 = ui::Named(this, new QGroupBox(QStringLiteral("Bestehende Stempel: "), this), "GroupBox1");
    StempelL = ui::Named(this, new QListWidget(GroupBox1), "StempelL");
    StempelL->setAccessibleName(QStringLiteral("Bestehende Stempel"));
    StempelL->setSelectionMode(QAbstractItemView::SingleSelection);
    StempelL->setMinimumSize(220, 140);
    LoeschenB = ui::Named(this, new QPushButton(QStringLiteral("&Löschen"), GroupBox1), "LoeschenB");
    // Keeps Enter from deleting: even with the focus on this button, the key goes to the default
    // button, OKB.
    LoeschenB->setAutoDefault(false);
    OKB = ui::Named(this, new QPushButton(QStringLiteral("&Schließen"), this), "OKB");
    OKB->setDefault(true);

    auto* group = new QHBoxLayout(GroupBox1);
    group->addWidget(StempelL, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(LoeschenB);
    side->addStretch(1);
    group->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKB);
    auto* root = new QVBoxLayout(this);
    root->addWidget(GroupBox1);
    root->addLayout(buttons);
    root->setSizeConstraint(QLayout::SetFixedSize);

    ui::OnClicked(LoeschenB, [this] { LoeschenBClick(); });
    ui::OnClicked(OKB, [this] { OKBClick(); });

    // Needs the controls built above, and comes before centring because translated texts can
    // change the size of the dialog.
    FormCreate();
    centerOnScreen(*this);
}

void TStempelDelF::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    Result = false;
    RefreshStampList();
}

void TStempelDelF::RefreshStampList()
{
    StempelL->clear();
    StempelL->addItems(StampNames);
    // Depends on the list being non-empty, not on a selection, so LoeschenBClick must cope with
    // none.
    LoeschenB->setEnabled(!StampNames.isEmpty());
}

void TStempelDelF::LoeschenBClick()
{
    // In Qt the current item can be unselected, for instance after a Ctrl+click, so both are
    // tested before deleting.
    if (const QListWidgetItem* item = StempelL->currentItem(); item && item->isSelected())
        DeleteStamp(item->text());
    RefreshStampList();
}

void TStempelDelF::OKBClick()
{
    Result = true;
    accept();
}

void TStempelDelF::reject()
{
    // Escape and the window's close box arrive here, so they too set Result and end the dialog as
    // accepted.
    ui::RunGuarded([this] { OKBClick(); });
}
