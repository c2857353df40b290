// The connection the mail clients share. See mailconnection.h.
#include "platform/mail/mailconnection.h"

#include "platform/mail/hostport.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>

namespace mail {

namespace {

// A server line longer than this is not a mail protocol reply (RFC 5321
// allows 512 octets; POP3 capability lines are shorter still).
constexpr qsizetype kMaxServerLine = 4096;

// One list for the whole process, created on first use. configureTls reads it for each handshake
// it sets up.
QList<QSslCertificate>& extraTrusted()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

// plainAllowed reads this on each call, so a change also reaches connections that are already
// open.
bool& plainToLoopback()
{
    static bool allowed = true;
    return allowed;
}

}  // namespace

void SetExtraTrustedCertificates(const QList<QSslCertificate>& certificates)
{
    // Replaces the earlier list; an empty list goes back to the system's certificates alone.
    extraTrusted() = certificates;
}

void SetPlainToLoopback(bool allowed)
{
    plainToLoopback() = allowed;
}

MailConnection::MailConnection(QObject* parent) : QObject(parent) {}

MailConnection::~MailConnection()
{
    if (socket_) {
        // Disconnected before the abort, because its signals would otherwise run handlers that
        // call virtual methods of a derived class that is already destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

bool MailConnection::isEncrypted() const
{
    return state_ == Link::Secure;
}

bool MailConnection::plainAllowed() const
{
    // loopbackPeer_ stays false until the socket has connected, so before that only the user's
    // choice counts.
    return allowPlain_ || (loopbackPeer_ && plainToLoopback());
}

bool MailConnection::refuse(const QString& reason)
{
    // Leaves request_ alone: a request under way goes on, though its error text is overwritten.
    errorText_ = reason;
    return false;
}

bool MailConnection::begin(int requestId)
{
    // request_ stays set until the queued completion has run, so a new request is also refused
    // between finish and emitDone.
    if (request_ != 0)
        return refuse(QStringLiteral("A request is still under way"));
    request_ = requestId;
    completing_ = false;
    errorText_.clear();
    return true;
}

void MailConnection::finish(int error, const QString& text)
{
    // The first outcome wins. Later calls, such as a lost connection after a protocol error,
    // change neither the code nor the text.
    if (request_ == 0 || completing_)
        return;
    completing_ = true;
    if (error != kOk)
        errorText_ = text;
    // With this object as context, Qt discards the queued call if the object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            // The state is cleared before emitDone so that its handler can begin the next request
            // at once.
            const int done = request_;
            request_ = 0;
            completing_ = false;
            emitDone(done, error);
        },
        Qt::QueuedConnection);
}

void MailConnection::abort()
{
    // Read before closeSocket, which sets the state to Closed.
    const bool wasOpen = state_ != Link::Closed;
    closeSocket();
    if (request_ != 0 && !completing_)
        finish(kErrorAborted, wasOpen ? QStringLiteral("The connection was aborted")
                                      : QStringLiteral("The request was aborted"));
}

bool MailConnection::openConnection()
{
    // Parsed before anything is closed, so an unusable field fails the request but leaves an
    // existing connection alone.
    const std::optional<HostPort> server = ParseServer(host_, port_);
    if (!server) {
        finish(kErrorValue, QStringLiteral("\"%1\" is not a usable server (port %2)").arg(host_, port_));
        return false;
    }
    closeSocket();
    serverHost_ = server->host;
    socket_ = new QSslSocket(this);
    sslErrors_.clear();
    buffer_.clear();
    state_ = Link::Connecting;
    implicitTls_ = implicitTlsPort_ != 0 && server->port == implicitTlsPort_;
    loopbackPeer_ = false;
    // The handlers compare this pointer with socket_, so an error or a close from a socket that
    // has been replaced is ignored.
    QSslSocket* s = socket_;
    connect(s, &QSslSocket::connected, this, [this, s] {
        // Decided by the address connected to: a name may lead anywhere.
        loopbackPeer_ = IsLoopback(s->peerAddress());
        if (implicitTls_) {
            // The handshake runs on; the protocol starts once it is secure.
            state_ = Link::StartingTls;
            return;
        }
        state_ = Link::Plain;
        onConnected();
    });
    connect(s, &QSslSocket::readyRead, this, &MailConnection::readLines);
    connect(s, &QSslSocket::encrypted, this, [this] {
        // Set before onSecure, so the client already sees an encrypted link there. With implicit
        // TLS this is its first call, as onConnected is skipped.
        state_ = Link::Secure;
        onSecure();
        // Lines that came with the handshake's last packet.
        readLines();
    });
    connect(s, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Not ignored: the handshake fails and errorOccurred follows.
        for (const QSslError& e : errors)
            sslErrors_.append(e.errorString());
    });
    connect(s, &QSslSocket::bytesWritten, this, [this] { onBytesWritten(); });
    connect(s, &QSslSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError) {
        if (s != socket_)
            return;
        // The same socket error means no connection, failed encryption or a lost connection,
        // depending on how far the link had come.
        switch (state_) {
        case Link::Connecting:
            drop(kErrorConnect, QStringLiteral("No connection to %1: %2").arg(host_, s->errorString()));
            break;
        case Link::StartingTls: {
            // The collected certificate errors say more than the socket's general text, so they
            // come first.
            QString reason = sslErrors_.isEmpty() ? s->errorString() : sslErrors_.join(QStringLiteral("; "));
            drop(kErrorSecurity, QStringLiteral("No secure connection to %1: %2").arg(serverHost_, reason));
            break;
        }
        case Link::Plain:
        case Link::Secure:
            // Lines that arrived before the close are handled first: the last reply may still
            // complete the request. onLine may also close the connection, hence the second look at
            // the state.
            readLines();
            if (state_ != Link::Closed)
                drop(kErrorConnectionLost, QStringLiteral("The server %1 closed the connection").arg(serverHost_));
            break;
        case Link::Closed:
            break;
        }
    });
    connect(s, &QSslSocket::disconnected, this, [this, s] {
        if (s != socket_)
            return;
        if (state_ == Link::StartingTls) {
            const QString reason =
                sslErrors_.isEmpty() ? QStringLiteral("the server closed the connection") : sslErrors_.join(QStringLiteral("; "));
            drop(kErrorSecurity, QStringLiteral("No secure connection to %1: %2").arg(serverHost_, reason));
            return;
        }
        readLines();
        if (state_ != Link::Closed)
            drop(kErrorConnectionLost, QStringLiteral("The server %1 closed the connection").arg(serverHost_));
    });
    if (implicitTls_) {
        // Must come before connecting, since the handshake then starts without another call from
        // here.
        configureTls();
        s->connectToHostEncrypted(server->host, server->port);
    } else {
        s->connectToHost(server->host, server->port);
    }
    return true;
}

void MailConnection::closeSocket()
{
    const bool wasOpen = state_ != Link::Closed;
    state_ = Link::Closed;
    buffer_.clear();
    if (socket_) {
        QSslSocket* s = socket_;
        // socket_ is cleared and its signals cut before the abort, so the abort cannot lead back
        // in here. The socket may be the sender of the signal being handled, so it is deleted
        // later.
        socket_ = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    // A second close finds the state already Closed and does not call onClosed again.
    if (wasOpen)
        onClosed();
}

void MailConnection::drop(int error, const QString& text)
{
    // onClosed runs while the request is still open; if it finishes the request itself, that
    // outcome stands and the one given here is ignored.
    closeSocket();
    finish(error, text);
}

void MailConnection::closeConnection()
{
    closeSocket();
}

void MailConnection::readLines()
{
    if (!socket_)
        return;
    // Taken in before the check below, so that a nested call still adds its bytes to the buffer
    // the outer loop works on.
    buffer_ += socket_->readAll();
    // A display handler may run the event loop and bring more lines in:
    // the outer loop takes them.
    if (readingLines_)
        return;
    readingLines_ = true;
    // A handler of display or onLine may delete this object; after that not even readingLines_ may
    // be touched.
    const QPointer<MailConnection> alive(this);
    // The state is tested for every line, as onLine may close the connection or start TLS, and
    // what is left must then not be read as replies.
    while (state_ == Link::Plain || state_ == Link::Secure) {
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0) {
            if (buffer_.size() > kMaxServerLine)
                drop(kErrorProtocol, QStringLiteral("The server %1 sent a line of unreadable length").arg(serverHost_));
            break;
        }
        // The length counts the carriage return but not the line feed: 4096 bytes pass, 4097 end
        // the connection. The check above does the same for a line whose end has not come.
        if (end > kMaxServerLine) {
            drop(kErrorProtocol, QStringLiteral("The server %1 sent a line of unreadable length").arg(serverHost_));
            break;
        }
        // For "+OK\r\n" end is 4: five bytes leave the buffer and "+OK" remains. A line ending in
        // a bare line feed is accepted too.
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        emit display(QStringLiteral("< ") + QString::fromUtf8(line));
        if (!alive)
            return;
        // The display handler may have aborted the connection; the line is then not passed on.
        if (state_ != Link::Plain && state_ != Link::Secure)
            break;
        onLine(line);
        if (!alive)
            return;
    }
    readingLines_ = false;
}

void MailConnection::sendLine(const QByteArray& line, const QString& shown)
{
    if (!socket_)
        return;
    socket_->write(line + "\r\n");
    // A caller sending a secret gives a text in shown, which replaces the real line in the
    // display.
    emit display(QStringLiteral("> ") + (shown.isEmpty() ? QString::fromUtf8(line) : shown));
}

void MailConnection::writeRaw(const QByteArray& bytes)
{
    if (socket_)
        socket_->write(bytes);
}

qint64 MailConnection::bytesToWrite() const
{
    return socket_ ? socket_->bytesToWrite() : 0;
}

void MailConnection::startTls()
{
    if (!socket_)
        return;
    // What the server sent before the handshake is not to be trusted once
    // the connection is secure (it could have been put in on the way).
    buffer_.clear();
    socket_->readAll();
    // Stops readLines from taking lines until the encrypted signal arrives, and makes a failure in
    // between count as a security error.
    state_ = Link::StartingTls;
    configureTls();
    socket_->startClientEncryption();
}

void MailConnection::configureTls()
{
    QSslConfiguration config = socket_->sslConfiguration();
    // Makes the handshake fail when the certificate does not check out.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    // setCaCertificates replaces the whole list, so the system's certificates are put in again
    // with the extra ones.
    if (!extraTrusted().isEmpty())
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraTrusted());
    socket_->setSslConfiguration(config);
    // The certificate is checked against the host from the server field, without port or brackets.
    socket_->setPeerVerifyName(serverHost_);
}

QString MailConnection::localAddressLiteral() const
{
    if (!socket_)
        return QStringLiteral("[127.0.0.1]");
    QHostAddress a = socket_->localAddress();
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    // An IPv4-mapped local address is also written in the plain IPv4 form.
    if (v4)
        return u'[' + QHostAddress(ip4).toString() + u']';
    // The scope names an interface of this machine and is no part of the literal: "fe80::1%eth0"
    // becomes "[IPv6:fe80::1]".
    a.setScopeId(QString());
    return QStringLiteral("[IPv6:") + a.toString() + u']';
}

}  // namespace mail
