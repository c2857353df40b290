// The profile dialog. See profilm.h.
#include "windows/profilm.h"

#include "engine/globalobjects.h"
#include "engine/jobcommands.h"
#include "engine/profilestore.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/placement.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The size is settled first, because a centred position depends on it.
void centerOnScreen(QWidget& w)
{
    w.adjustSize();
    ui::CentreOnScreen(w);
}

}  // namespace

// Widgets come first, then layouts and handlers. FormCreate needs the finished widgets for the
// translation and the list, and centring comes last because translated captions can change the
// dialog's size.
TProfilM::TProfilM(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ProfilM"));
    setWindowTitle(QStringLiteral("Neues Profile speichern"));
    setModal(true);

    GroupBox1 = ui::Named(this, new QGroupBox(QStringLiteral("Speichern der aktuellen Werte in einem neuen Profil:"), this),
                          "GroupBox1");
    Label1 = ui::Named(this, new QLabel(QStringLiteral("Bezeichnung des neuen Profils:"), GroupBox1), "Label1");
    ProfilnameE = ui::Named(this, new QLineEdit(GroupBox1), "ProfilnameE");
    ProfilnameE->setMinimumWidth(200);
    Label1->setBuddy(ProfilnameE);
    SpeichernB = ui::Named(this, new QPushButton(QStringLiteral("&Speichern"), GroupBox1), "SpeichernB");
    // The name field starts empty; ProfilnameEChange enables the button once something is typed.
    SpeichernB->setEnabled(false);
    GroupBox2 = ui::Named(this, new QGroupBox(QStringLiteral("Bestehende Profile: "), this), "GroupBox2");
    ProfilL = ui::Named(this, new QListWidget(GroupBox2), "ProfilL");
    ProfilL->setAccessibleName(QStringLiteral("Bestehende Profile"));
    ProfilL->setSelectionMode(QAbstractItemView::SingleSelection);
    ProfilL->setMinimumHeight(120);
    LoeschenB = ui::Named(this, new QPushButton(QStringLiteral("&Löschen"), GroupBox2), "LoeschenB");
    OKB = ui::Named(this, new QPushButton(QStringLiteral("&OK"), this), "OKB");
    AbbruchB = ui::Named(this, new QPushButton(QStringLiteral("&Abbruch"), this), "AbbruchB");
    // Push buttons in a QDialog are auto-default, so Enter could press whichever has the focus.
    // Turned off here, Enter in the name field goes to OKB.
    for (QPushButton* b : {SpeichernB, LoeschenB, AbbruchB})
        b->setAutoDefault(false);
    OKB->setDefault(true);

    auto* store = new QGridLayout(GroupBox1);
    store->addWidget(Label1, 0, 0, 1, 2);
    store->addWidget(ProfilnameE, 1, 0);
    store->addWidget(SpeichernB, 1, 1);
    store->setColumnStretch(0, 1);
    auto* stored = new QHBoxLayout(GroupBox2);
    stored->addWidget(ProfilL, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(LoeschenB);
    side->addStretch(1);
    stored->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKB);
    buttons->addWidget(AbbruchB);
    auto* root = new QVBoxLayout(this);
    root->addWidget(GroupBox1);
    root->addWidget(GroupBox2, 1);
    root->addLayout(buttons);
    // Ties the dialog to its layout's size hint: the user cannot resize it, and it follows its
    // contents.
    root->setSizeConstraint(QLayout::SetFixedSize);

    ui::OnChanged(ProfilnameE, [this] { ProfilnameEChange(); });
    ui::OnClicked(SpeichernB, [this] { SpeichernBClick(); });
    ui::OnClicked(LoeschenB, [this] { LoeschenBClick(); });
    ui::OnClicked(OKB, [this] { OKBClick(); });
    ui::OnClicked(AbbruchB, [this] { AbbruchBClick(); });

    FormCreate();
    centerOnScreen(*this);
}

void TProfilM::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    // Stays false unless OKBClick runs, so Abbruch, Escape and the close button all leave it
    // false.
    Result = false;
    RefreshProfileList();
}

// Rebuilds the list from ProfileNames, which also drops the selection. After a store or a deletion
// the user has to select a row again before LoeschenB has an effect.
void TProfilM::RefreshProfileList()
{
    ProfilL->clear();
    ProfilL->addItems(ProfileNames);
    LoeschenB->setEnabled(!ProfileNames.isEmpty());
}

void TProfilM::ProfilnameEChange()
{
    // Only an empty text counts as no name; a single space already enables the button.
    SpeichernB->setEnabled(!ProfilnameE->text().isEmpty());
}

void TProfilM::SpeichernBClick()
{
    const QString name = ProfilnameE->text();
    bool store = true;
    // Upper and lower case count as the same name: with "Foto" stored, typing "foto" asks first. A
    // new name skips the question, and store keeps its initial true.
    if (ProfileNames.contains(name, Qt::CaseInsensitive)) {
        // A fixed German text in either language, as the program always had it.
        store = win::MessageBox(this, QStringLiteral("Ein Profil mit diesem Namen existiert bereits! Überschreiben?"),
                                QStringLiteral("Tessolan 2000"), win::MB_YESNO | win::MB_ICONQUESTION)
                == win::IDYES;
    }
    // The frames come from the copy job; without one there is nothing to store.
    if (store && ScanBitmapList)
        ::SaveProfile(Options, name, *ScanBitmapList);
    // Runs after a refusal too, where it just shows the unchanged names again.
    RefreshProfileList();
}

void TProfilM::LoeschenBClick()
{
    // The current row need not be selected: giving the list the focus can make its first row
    // current without highlighting it. Testing isSelected() keeps such a row from being deleted.
    // There is no question beforehand, and Abbruch does not bring the profile back.
    if (const QListWidgetItem* item = ProfilL->currentItem(); item && item->isSelected())
        DeleteProfile(item->text());
    RefreshProfileList();
}

// Stores nothing itself, since SpeichernB and LoeschenB act at their own click; it only records
// the confirmation in Result and closes the dialog.
void TProfilM::OKBClick()
{
    Result = true;
    accept();
}

void TProfilM::AbbruchBClick()
{
    reject();
}
