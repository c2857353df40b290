// The asynchronous POP3 client for the log-in before sending: connect,
// USER, PASS, STAT, QUIT and abort (RFC 1939).
//
// On port 995 the connection is encrypted from the first byte. Otherwise
// the connect request asks for the server's capabilities (CAPA, RFC 2449);
// when they hold STLS (RFC 2595) it starts TLS and checks the server's
// certificate before it completes. A server that offered STLS and then
// refused it or failed the check gets no USER and no PASS. A server that
// answers CAPA with an error or offers no STLS fails the connect with
// kErrorNotEncrypted, unless the clear is allowed (see mailconnection.h):
// the user name and password never go over a plain connection otherwise.
#pragma once

#include "platform/mail/mailconnection.h"

#include <QStringList>

namespace mail {

enum class Pop3Request { Connect = 1, User, Pass, Stat, Quit };

class Pop3Client : public MailConnection {
    Q_OBJECT
public:
    explicit Pop3Client(QObject* parent = nullptr);
    ~Pop3Client() override;

    void setUserName(const QString& name) { userName_ = name; }
    void setPassWord(const QString& password) { password_ = password; }

    // The capabilities the server listed (empty when it lists none).
    QStringList capabilities() const { return capabilities_; }
    // What STAT told: messages and their size in bytes.
    int messageCount() const { return messageCount_; }
    qint64 messageSize() const { return messageSize_; }

    bool requestConnect();
    bool requestUser();
    bool requestPass();
    bool requestStat();
    bool requestQuit();

signals:
    void requestDone(mail::Pop3Request request, int error);

protected:
    void onConnected() override;
    void onLine(const QByteArray& line) override;
    void onSecure() override;
    void onClosed() override;
    void emitDone(int request, int error) override;

private:
    enum class Step { Idle, Greeting, Capa, CapaList, Stls, User, Pass, Stat, Quit };
    enum class Session { None, Authorization, UserGiven, Transaction };

    bool ready();
    void fail(int code, const QString& text);
    // The connect is done: the log-in may follow when the connection may
    // carry the password.
    void connected();
    bool mayLogIn() const { return isEncrypted() || plainAllowed(); }

    QString userName_;
    QString password_;
    Step step_ = Step::Idle;
    Session session_ = Session::None;
    bool stlsOffered_ = false;
    QStringList capabilities_;
    // Bytes of the reply under way (a capability list) or of lines nobody
    // asked for.
    qsizetype replyBytes_ = 0;
    int messageCount_ = 0;
    qint64 messageSize_ = 0;
};

}  // namespace mail
