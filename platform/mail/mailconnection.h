// What the SMTP and POP3 clients share: one connection to a server over
// TCP, made secure on the server's offer (STARTTLS, STLS), read line by
// line; one request at a time, each ending in one completion with an error
// code and a text; a display event for every protocol line.
//
// Requests return at once. A request the client cannot accept in its state
// (another under way, not connected, logged in already) is refused: the call
// returns false with the reason in errorText() and no completion follows.
// Every accepted request completes exactly once, also when it fails at once
// (a bad host name), after an abort or when the server goes away.
//
// The server's certificate is checked against the system's trusted
// certificates (and those a test adds) and the host name; a certificate that
// fails is refused and the request fails. Nothing is ever sent in the clear
// once encryption has been asked for.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace mail {

// Error codes of a completed request besides the server's own reply codes
// (SMTP 400..599; a POP3 "-ERR" counts as 500).
enum : int {
    kOk = 0,
    kErrorServerRefused = 500,
    kErrorConnect = 10001,      // no connection to the host
    kErrorConnectionLost = 10002,
    kErrorSecurity = 10003,     // encryption failed or the certificate was refused
    kErrorProtocol = 10004,     // a reply the client cannot read
    kErrorAborted = 10005,
    kErrorValue = 10006,        // a host, address, name or password that cannot be sent
    kErrorAttachment = 10007,
};

// Certificates trusted besides the system's, for every connection made
// after the call (tests: their own certificate authority).
void SetExtraTrustedCertificates(const QList<QSslCertificate>& certificates);

class MailConnection : public QObject {
    Q_OBJECT
public:
    explicit MailConnection(QObject* parent = nullptr);
    ~MailConnection() override;

    // Server field ("host", "host:port", "[v6]:port") and the default port
    // ("smtp", "pop3" or a number).
    void setHost(const QString& host) { host_ = host; }
    QString host() const { return host_; }
    void setPort(const QString& port) { port_ = port; }
    QString port() const { return port_; }

    // Text of the last failed request or refusal: the server's reply for a
    // refusal by the server, else the reason.
    QString errorText() const { return errorText_; }
    bool isConnected() const { return state_ != Link::Closed; }
    bool isBusy() const { return request_ != 0; }
    bool isEncrypted() const;

    // Closes the connection at once. A request under way completes with
    // kErrorAborted.
    void abort();

signals:
    // One protocol line: "> " what was sent, "< " what came back. A
    // password never shows.
    void display(const QString& line);

protected:
    enum class Link { Closed, Connecting, Plain, StartingTls, Secure };

    // Request bookkeeping for the derived clients (request ids > 0).
    bool refuse(const QString& reason);
    bool begin(int request);
    // Completes the request under way. The completion is delivered from the
    // event loop, never inside the call that started the request; until it
    // is delivered the client counts as busy.
    void finish(int error, const QString& text = {});
    // The request under way, 0 when none or when it is completing.
    int request() const { return completing_ ? 0 : request_; }
    Link link() const { return state_; }

    // Connects to host() (port() when the field names none); false after
    // finishing the request when the field is not usable.
    bool openConnection();
    void sendLine(const QByteArray& line, const QString& shown = {});
    void writeRaw(const QByteArray& bytes);
    qint64 bytesToWrite() const;
    void startTls();
    QString serverHost() const { return serverHost_; }
    QString localAddressLiteral() const;
    // Closes the connection; the request under way, if any, completes with
    // the error.
    void drop(int error, const QString& text);
    // Closes the connection without completing anything (after QUIT).
    void closeConnection();

    // The derived client's protocol.
    virtual void onConnected() = 0;
    virtual void onLine(const QByteArray& line) = 0;
    virtual void onSecure() = 0;
    virtual void onBytesWritten() {}
    // The connection is gone (closed, lost or aborted).
    virtual void onClosed() {}
    virtual void emitDone(int request, int error) = 0;

private:
    void readLines();
    void closeSocket();

    QSslSocket* socket_ = nullptr;
    QString host_;
    QString port_;
    QString serverHost_;
    QString errorText_;
    QByteArray buffer_;
    Link state_ = Link::Closed;
    int request_ = 0;
    bool completing_ = false;
    bool readingLines_ = false;
    QStringList sslErrors_;
};

}  // namespace mail
