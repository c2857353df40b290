// The asynchronous SMTP client: connect, greeting (EHLO, falling back to
// HELO), the mail (MAIL FROM, RCPT TO for each recipient, DATA with the
// message of mimewriter.h), QUIT and abort.
//
// On port 465 the connection is encrypted from the first byte. Otherwise,
// when the server's EHLO reply offers STARTTLS, the greeting request starts
// TLS, checks the server's certificate and greets again; a refusal or a
// failed check fails the request, and the client then takes no mail request
// on that connection. A server that offers no STARTTLS fails the greeting
// with kErrorNotEncrypted, unless the clear is allowed (see
// mailconnection.h).
//
// Success of the mail request means the server accepted the message: the
// 250 reply after the final ".".
#pragma once

#include "platform/mail/mailconnection.h"
#include "platform/mail/mimewriter.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace mail {

enum class SmtpRequest { Connect = 1, Helo, Mail, Quit };

class SmtpClient : public MailConnection {
    Q_OBJECT
public:
    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;

    // The domain given with EHLO/HELO; when it is not a domain name, the
    // address of this side of the connection is given instead.
    void setSignOn(const QString& domain) { signOn_ = domain; }
    // The envelope sender and the From line's address.
    void setSender(const QString& address) { sender_ = address; }
    // The From line's display name.
    void setSenderName(const QString& name) { senderName_ = name; }
    // One RCPT TO each; empty entries are left out.
    void setRecipients(const QStringList& recipients) { recipients_ = recipients; }
    void setSubject(const QString& subject) { subject_ = subject; }
    void setAttachments(const QStringList& paths) { attachments_ = paths; }
    // Fetches the body lines for the mail request, numbered from 1: fills
    // line and returns true while there is one.
    using GetData = std::function<bool(int lineNumber, QString& line)>;
    void setOnGetData(GetData handler) { getData_ = std::move(handler); }

    // The extensions of the last EHLO reply ("STARTTLS", "SIZE 1000000"...).
    QStringList extensions() const { return extensions_; }

    bool requestConnect();
    bool requestHelo();
    bool requestMail();
    bool requestQuit();

signals:
    void requestDone(mail::SmtpRequest request, int error);
    // Bytes of the message left for the server: what a slow but working
    // line shows while the message goes out.
    void messageProgress();

protected:
    void onConnected() override;
    void onLine(const QByteArray& line) override;
    void onSecure() override;
    void onBytesWritten() override;
    void onClosed() override;
    void emitDone(int request, int error) override;

private:
    enum class Step {
        Idle,
        Greeting,
        Ehlo,
        Helo,
        StartTls,
        EhloSecure,
        MailFrom,
        RcptTo,
        Data,
        Sending,
        DataEnd,
        Quit,
    };
    enum class Session { None, Connected, Greeted };

    void reply(int code, const QString& text);
    void sendEhlo();
    void sendNextRecipient();
    void pump();
    QByteArray greetingDomain() const;
    void fail(int code, const QString& text);
    // The greeting is done: greeted when the connection may carry the mail.
    void greeted();

    QString signOn_;
    QString sender_;
    QString senderName_;
    QStringList recipients_;
    QString subject_;
    QStringList attachments_;
    GetData getData_;

    Step step_ = Step::Idle;
    Session session_ = Session::None;
    bool startTlsOffered_ = false;
    QStringList extensions_;
    QStringList replyLines_;
    qsizetype replyBytes_ = 0;
    QStringList rcpt_;
    qsizetype nextRcpt_ = 0;
    std::unique_ptr<MessageStream> message_;
    bool pumping_ = false;
};

}  // namespace mail
