// The tray launcher's window. See starterfrm.h.
#include "launcher/starterfrm.h"

#include "engine/profilestore.h"
#include "launcher/starterart.h"
#include "platform/ui/popup.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/folders.h"
#include "platform/win/inifile.h"
#include "platform/win/msgbox.h"
#include "platform/win/runninglock.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>

// Keeps a tray icon and answers a right click on it with a freshly built menu whose items carry
// numeric command ids. A chosen item hands its id to WMCommand, which closes the form or launches
// the program, for a profile only after its name is written to the profile file. Building and
// dispatch share FProfileCount and the menu's actions, so a profile id has a meaning only against
// the menu last built.
const char* const kStarterCaption = "Tessolan 2000 Starter";
const char* const kStarterTitle = "Tessolan Zorbel Start";
const char* const kNoProfileFileText = "Keine gültige Profildatei gefunden!";

namespace {

const char* const kCommandIdProperty = "commandId";
const char* const kCannotWriteText = "Die Profildatei %1 kann nicht geschrieben werden.";
const char* const kCannotStartText = "Das Programm %1 kann nicht gestartet werden.";

void showError(const QString& text)
{
    win::MessageBox(nullptr, text, QStringLiteral("Fehler"), win::MB_OK | win::MB_ICONERROR);
}

// A profile's name as its menu item shows it. The item's data keeps the
// whole name: the text may be shortened, and "&" and a tab mean something
// else in a menu item's text.
QString menuText(const QString& name, const QFontMetrics& metrics)
{
    // The narrower limit wins: at an average of 7 pixels a character the cap is 420, but a screen
    // 800 pixels wide lowers it to 400.
    int maxWidth = 60 * metrics.averageCharWidth();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        maxWidth = std::min(maxWidth, screen->availableGeometry().width() / 2);
    QString shown = name;
    shown.replace(u'\t', u' ');
    // Shortened before the ampersands are doubled; the other way round, the cut could split a pair
    // and leave a single "&" that marks a shortcut key.
    shown = metrics.elidedText(shown, Qt::ElideMiddle, maxWidth);
    return shown.replace(QStringLiteral("&"), QStringLiteral("&&"));
}

}  // namespace

TfrmStarter::TfrmStarter(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmStarter"));
    setWindowTitle(QString::fromUtf8(kStarterCaption));
    imgTaskbarIcon = ui::Named(this, new QLabel(this), "imgTaskbarIcon");
    imgTaskbarIcon->setPixmap(starterart::StarterPixmap(32));
    imgTaskbarIcon->setFixedSize(32, 32);
    imgTaskbarIcon->setAccessibleName(windowTitle());
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    // Queued: the menu runs its own event loop, which must not start inside
    // the tray icon's mouse handler.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TfrmStarter::WMTrayIcon, Qt::QueuedConnection);
    FormCreate();
}

TfrmStarter::~TfrmStarter()
{
    // Runs while TrayIcon still exists: as a child object it is deleted only later, by the base
    // class destructor.
    FormDestroy();
}

void TfrmStarter::FormCreate()
{
    // Needed before any start, since ProgramPath appends the program name to it without adding a
    // separator.
    FAppDir = win::ProgramFolderPath();
    FPopupMenu.reset();
    FProfileCount = 0;
    SetTrayIcon(true);
}

void TfrmStarter::FormDestroy()
{
    SetTrayIcon(false);
}

void TfrmStarter::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit closed();
}

void TfrmStarter::SetTrayIcon(bool add)
{
    if (!add) {
        TrayIcon->hide();
        return;
    }
    TrayIcon->setIcon(starterart::StarterIcon());
    TrayIcon->setToolTip(windowTitle());
    TrayIcon->show();
}

QString TfrmStarter::ProfileFilePath()
{
    return win::UserFolderPath() + QString::fromLatin1(kProfileFileName);
}

QString TfrmStarter::ProgramPath() const
{
    return FAppDir + QStringLiteral("tessolan2");
}

void TfrmStarter::WMTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    // A right click while the menu is open would destroy the menu under its
    // own event loop.
    if (reason != QSystemTrayIcon::Context || menuOpen_)
        return;
    ui::RunGuarded([this] {
        BuildPopupMenu();
        menuOpen_ = true;
        bool closedByMenu = false;
        // The lambda writes to a local variable through a reference, so the connection is cut as
        // soon as the menu returns. closed arrives here when the exit command ran from within the
        // menu.
        const QMetaObject::Connection watch = connect(this, &TfrmStarter::closed, this, [&closedByMenu] {
            closedByMenu = true;
        });
        ui::Popup(*FPopupMenu, QCursor::pos());
        disconnect(watch);
        menuOpen_ = false;
        // Told only once the menu is gone, so the box neither covers the
        // menu nor takes its place under the cursor; not when the user just
        // chose to end the launcher.
        if (lackedProfileFile_ && !closedByMenu)
            showError(QString::fromUtf8(kNoProfileFileText));
    });
}

// The id is kept twice: the captured copy drives the dispatch, while the property lets
// commandAction and the greying-out loop recognise the item later.
QAction* TfrmStarter::addCommand(QMenu& menu, const QString& text, int id)
{
    QAction* action = menu.addAction(text);
    action->setProperty(kCommandIdProperty, id);
    connect(action, &QAction::triggered, this, [this, id] { ui::RunGuarded([this, id] { WMCommand(id); }); });
    return action;
}

QAction* TfrmStarter::commandAction(int id) const
{
    if (!FPopupMenu)
        return nullptr;
    for (QAction* action : FPopupMenu->actions()) {
        if (!action->isSeparator() && action->property(kCommandIdProperty).toInt() == id)
            return action;
    }
    return nullptr;
}

void TfrmStarter::BuildPopupMenu()
{
    // Destroys the previous menu together with its actions, so no pointer from commandAction may
    // be held across a rebuild.
    FPopupMenu = std::make_unique<QMenu>();
    QMenu& menu = *FPopupMenu;
    menu.setObjectName(QStringLiteral("PopupMenu"));
    FProfileCount = 0;

    const QString file = ProfileFilePath();
    lackedProfileFile_ = !QFileInfo(file).isFile();
    if (!lackedProfileFile_) {
        QStringList names = win::IniFile(file).readSections();
        // The section that records the current choice is no profile and must not be offered as
        // one. The loop stops after removing it, so the shifted indexes do no harm.
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (names[i].compare(QLatin1String(kCurrentProfileSection), Qt::CaseInsensitive) == 0) {
                names.removeAt(i);
                break;
            }
        }
        // Counted after the removal, because it bounds the valid ids: three sections, one of them
        // the current choice, leave 2 profiles with ids 10 and 11.
        FProfileCount = static_cast<int>(names.size());
        addCommand(menu, QStringLiteral("Tessolan starten"), kStartId);
        addCommand(menu, QStringLiteral("Source auswählen"), kSelectSourceId);
        menu.addSeparator();
        const QFontMetrics metrics(menu.font());
        for (int i = 0; i < FProfileCount; ++i)
            addCommand(menu, menuText(names[i], metrics), kFirstProfileId + i)->setData(names[i]);
        menu.addSeparator();
    }
    // Added with or without a profile file, so the launcher can still be ended when the menu holds
    // nothing else.
    addCommand(menu, QStringLiteral("&Exit"), kExitId);

    // While tessolan2 runs, a second start would only be refused.
    if (win::IsProgramRunning()) {
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator() && action->property(kCommandIdProperty).toInt() != kExitId)
                action->setEnabled(false);
        }
    }
}

void TfrmStarter::WMCommand(int id)
{
    switch (id) {
    case kExitId: BeendenClick(); return;
    case kStartId: TessolanStartenClick(); return;
    case kSelectSourceId: SourceSelectClick(); return;
    default:
        // Only the profiles of the menu last built; past its last one there
        // is no profile.
        if (id >= kFirstProfileId && id < kFirstProfileId + FProfileCount)
            MenuItemClick(id);
        return;
    }
}

void TfrmStarter::BeendenClick()
{
    // Leads through closeEvent to the closed signal; nothing here stops the event loop directly.
    close();
}

void TfrmStarter::TessolanStartenClick()
{
    startProgram({});
}

void TfrmStarter::SourceSelectClick()
{
    startProgram({QStringLiteral("SELECTSOURCE")});
}

void TfrmStarter::MenuItemClick(int id)
{
    // Looked up again because the file may have gone while the menu was open; the click then does
    // nothing.
    const QString file = ProfileFilePath();
    if (!QFileInfo(file).isFile())
        return;
    const QAction* item = commandAction(id);
    if (!item)
        return;
    win::IniFile ini(file);
    // Writes the whole name from the item's data, not its shortened text. This must succeed before
    // the start: otherwise the program would be launched while the file still names an earlier
    // choice, so a failure is reported and ends the command.
    if (!ini.writeString(QLatin1String(kCurrentProfileSection), QStringLiteral("profile"), item->data().toString())) {
        showError(QString::fromUtf8(kCannotWriteText).arg(file));
        return;
    }
    startProgram({QStringLiteral("quickstart")});
}

void TfrmStarter::startProgram(const QStringList& arguments)
{
    const QString program = ProgramPath();
    // Detached, so the started program lives on when the launcher ends. The result tells only
    // whether it could be started, not how it fares afterwards.
    if (!QProcess::startDetached(program, arguments))
        showError(QString::fromUtf8(kCannotStartText).arg(program));
}
