// What the SMTP and POP3 clients share: one connection to a server over
// TCP, encrypted from the first byte on the protocol's TLS port (465, 995)
// and otherwise made secure on the server's offer (STARTTLS, STLS), read
// line by line; one request at a time, each ending in one completion with an
// error code and a text; a display event for every protocol line.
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
//
// A connection that stays unencrypted carries neither a password nor a mail
// unless the server is on this machine's loopback address (by the address
// connected to, whatever name led there) or the user allowed unencrypted
// servers: the clients then fail with kErrorNotEncrypted.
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
    kErrorNotEncrypted = 10008,  // the server offers no encryption, and the clear is not allowed
};

// The most a server's reply may hold, all its lines together: far above
// any real reply (an EHLO answer or a capability list is a few hundred
// bytes); more is a protocol error that ends the connection.
inline constexpr int kMaxReplyLines = 100;
inline constexpr qsizetype kMaxReplyBytes = 8 * 1024;

// Certificates trusted besides the system's, for every connection made
// after the call (tests: their own certificate authority).
void SetExtraTrustedCertificates(const QList<QSslCertificate>& certificates);

// Whether a server on the loopback address may be spoken to in the clear
// (the default). Tests switch it off so that a server of theirs on loopback
// stands for one elsewhere.
void SetPlainToLoopback(bool allowed);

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
    // The port on which TLS is spoken from the first byte (the protocol's
    // own: 465 SMTP, 995 POP3); 0 for none.
    void setImplicitTlsPort(std::uint16_t port) { implicitTlsPort_ = port; }
    std::uint16_t implicitTlsPort() const { return implicitTlsPort_; }
    // The user's explicit choice that a server without encryption may be
    // used, password and mail in the clear. Off unless set.
    void setAllowPlain(bool allowed) { allowPlain_ = allowed; }
    bool allowPlain() const { return allowPlain_; }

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
    // Whether this connection may carry a password or a mail unencrypted:
    // allowed by the user, or a server on loopback.
    bool plainAllowed() const;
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
    void configureTls();

    QSslSocket* socket_ = nullptr;
    QString host_;
    QString port_;
    QString serverHost_;
    QString errorText_;
    QByteArray buffer_;
    Link state_ = Link::Closed;
    std::uint16_t implicitTlsPort_ = 0;
    bool implicitTls_ = false;
    bool allowPlain_ = false;
    bool loopbackPeer_ = false;
    int request_ = 0;
    bool completing_ = false;
    bool readingLines_ = false;
    QStringList sslErrors_;
};

}  // namespace mail
