// The tray launcher's only window, frmStarter. It is never shown: it owns the
// notification-area icon and the menu that a right click on the icon opens,
// which starts tessolan2 plainly, with a stored profile (written as the
// current one into the profile file tessolan2 reads) or into its scanner
// source selection. The menu is built anew at every right click, so profiles
// added or removed and a tessolan2 started or ended since show at once.
//
// tessolan2 lies in the launcher's own folder and is started with an argument
// list, never through a shell. The profile file is the per-user PROFILE.INI
// that tessolan2 keeps; whether tessolan2 runs is its running-program lock.
#pragma once

#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;

class TfrmStarter : public QWidget {
    Q_OBJECT
public:
    explicit TfrmStarter(QWidget* parent = nullptr);
    ~TfrmStarter() override;

    // Command ids of the menu; profile i (from 0) has kFirstProfileId + i.
    static constexpr int kExitId = 1;
    static constexpr int kStartId = 2;
    static constexpr int kSelectSourceId = 3;
    static constexpr int kFirstProfileId = 10;

    // The picture the tray icon shows.
    QLabel* imgTaskbarIcon = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;

    // The folder tessolan2 is started from, with a trailing "/".
    QString FAppDir;
    // The menu last built; none before the first right click.
    std::unique_ptr<QMenu> FPopupMenu;
    // Profile items in the menu last built (0 when it had none).
    int FProfileCount = 0;

    void FormCreate();
    void FormDestroy();
    // The icon's mouse events: a right click opens the menu, once it was
    // built; every other event does nothing.
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);
    // Runs a menu command by id; ids the menu last built does not hold do
    // nothing.
    void WMCommand(int id);
    void BuildPopupMenu();
    void BeendenClick();
    void TessolanStartenClick();
    void SourceSelectClick();
    void MenuItemClick(int id);
    void SetTrayIcon(bool add);

    // The profile file shared with tessolan2.
    static QString ProfileFilePath();
    // The program the menu starts.
    QString ProgramPath() const;

signals:
    // The form was closed ("&Exit"): the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addCommand(QMenu& menu, const QString& text, int id);
    QAction* commandAction(int id) const;
    void startProgram(const QStringList& arguments);

    bool menuOpen_ = false;
    bool lackedProfileFile_ = false;
};

// Captions and texts the launcher shows.
extern const char* const kStarterCaption;
extern const char* const kStarterTitle;
extern const char* const kNoProfileFileText;
