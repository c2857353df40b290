// The e-mail dialog: the job's pages as attachments of one mail, sent by
// SMTP after a POP3 log-in when a mail password is set.
//
// Where it differs from the first version, so that nothing typed is lost and
// nothing goes where the user did not send it:
// - The first failed request ends the send: its text is shown, the dialog
//   stays open with everything typed, and Senden can be pressed again. A
//   send is successful only once the server took the message (250 after
//   DATA); only then is the recipient line remembered and the dialog closed.
// - Abbruch ends the send at once: no request after the click, the
//   connection is cut, so a message not yet taken is never taken.
// - Every request has a time limit, the first one too, counted from the
//   request; what the server sends never restarts it. While the message
//   goes out, the limit counts from the last bytes the server took. A
//   time-out ends the send with a message.
// - Nothing goes to a server in the clear (see platform/mail): a server that
//   offers no encryption ends the send with a message that says so, unless
//   it is on this machine or the user allowed unencrypted servers.
// - The password is looked up when the send needs it, not at start.
// - The envelope sender and the From line's address are the configured
//   e-mail address (or the server user name when that is an address); a
//   bare name is never used as an address, and without an address nothing
//   is sent. The greeting gives this computer's name, not the user's.
// - The attachments are written for this dialog into a private folder of
//   its own (made with mkdtemp under the per-user folder) that goes when the
//   dialog goes: no older file of the same name can be attached, and a page
//   that cannot be written stops the send with a message. The dialog holds
//   the folder's lock while it lives; folders left by a copy that ended
//   abnormally go at the next start.
// - A recipient history value whose name is not a decimal number is left
//   alone, and a history longer than the numbers allow is not extended.
#pragma once

#include "platform/mail/pop3client.h"
#include "platform/mail/smtpclient.h"
#include "platform/win/workfolder.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;

namespace ui {
class StatusBar;
class Timer;
}  // namespace ui

// Registry key of the recipient history; values "1", "2", ... hold the lines.
inline const QString kMailHistoryKey = QStringLiteral("\\Software\\Quorvex\\Tessolan 2.0\\MAILF");

class TMailF : public QDialog {
    Q_OBJECT
public:
    explicit TMailF(QWidget* parent = nullptr);
    ~TMailF() override;

    // Components, in the form's order.
    QWidget* InfoP = nullptr;
    QLabel* EmpfaengerL = nullptr;
    QComboBox* EmpfaengerE = nullptr;
    QLabel* MEmpfaengerL = nullptr;
    QLabel* BetreffL = nullptr;
    QLineEdit* BetreffE = nullptr;
    QPlainTextEdit* Mailtext = nullptr;
    QWidget* OptionenP = nullptr;
    QLabel* DateiformatL = nullptr;
    QComboBox* MailFileFormatC = nullptr;
    QLabel* GesamtgroesseL = nullptr;
    QLabel* GesamtL = nullptr;
    QLabel* AktuelleDateiL = nullptr;
    QLabel* AktuellL = nullptr;
    QPlainTextEdit* AttachMemo = nullptr;
    QPushButton* SendenB = nullptr;
    QPushButton* AbbruchB = nullptr;
    ui::StatusBar* StatusBar = nullptr;
    mail::SmtpClient* SmtpClient = nullptr;
    mail::Pop3Client* Pop3 = nullptr;
    ui::Timer* RequestAbortT = nullptr;

    // State of the dialog.
    bool Sending = false;
    bool Creating = false;
    bool AttachmentsMade = false;
    std::int32_t TotalSize = -1;
    std::int32_t DisplayCount = 0;
    std::int32_t ProgressPosition = 1;
    std::int32_t ProgressStep = 5;
    bool RequestDone = false;
    bool Abort = false;
    std::uint16_t FirstError = 0;

    // This dialog's folder of attachment files; empty until it is made.
    QString AttachmentFolder() const { return folder_.path(); }
    // Removes the attachment folders in the per-user folder that no dialog
    // holds (left by a copy that ended abnormally). Only under the
    // running-program lock. Returns how many went.
    static int RemoveAbandonedAttachmentFolders();

    // Handlers.
    void FormCreate();
    void FormDestroy();
    // Writes one file per page in the chosen format; false (after its
    // message) when a page could not be written.
    bool CreateFiles();
    void ShowSizes();
    void MailSenden();
    void AbbruchBClick();
    void ResetRequest(bool done);
    void RequestAbortTTimer();
    void SmtpClientRequestDone(mail::SmtpRequest request, int error);
    void Pop3RequestDone(mail::Pop3Request request, int error);
    bool SmtpClientGetData(int lineNumber, QString& line);
    void SmtpClientDisplay(const QString& text);
    void AdvanceProgress();
    void StatusBarDrawPanel(ui::StatusBar& bar, int index, const QRect& rect, QPainter& painter);

    // Escape and the window's close button act as Abbruch.
    void reject() override;

private:
    bool runSend();
    // One request as the send runs it: issued, waited for, its failure shown.
    template <class Client>
    bool single(Client& client, bool (Client::*request)());
    bool waitForRequest(mail::MailConnection& client, bool accepted);
    void showFailure(std::uint16_t code, const QString& text);
    void setStep(const QString& text);
    QString senderAddress() const;
    void storeHistory();
    bool makeFolder();
    void removeFolder();

    win::WorkFolder folder_;
    QStringList bodyLines_;
    mail::MailConnection* waitingOn_ = nullptr;
    int lastError_ = 0;
    bool cancelled_ = false;
    bool timedOut_ = false;
    bool transferring_ = false;
};
