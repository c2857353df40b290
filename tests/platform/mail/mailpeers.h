// Real mail servers for the tests, started by the test on loopback ports and
// stopped with it: aiosmtpd (smtppeer.py, run with /usr/bin/python3) and
// dovecot's POP3 server with a private configuration and one test user, and
// hostile servers of our own (hostilepeer.py). Certificates for STARTTLS/STLS
// and TLS from the first byte are made by openssl for the test run. A
// received message is read back with Python's email package (mailparse.py).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace mailpeers {

// /usr/bin/python3: the Debian modules (aiosmtpd) live there.
QString Python();

// A test certificate authority and server certificates, made once per test
// program. The trusted one names localhost and 127.0.0.1.
struct Certificates {
    QString caFile;
    QString serverCert, serverKey;        // signed by the test authority
    QString untrustedCert, untrustedKey;  // self-signed, for localhost
    QString wrongNameCert, wrongNameKey;  // signed, for mail.example.org
    QString error;                        // empty when all were made
    QList<QSslCertificate> authority() const;
};
const Certificates& TestCertificates();

class SmtpPeer {
public:
    enum class Tls { StartTls, FromTheFirstByte };
    // mode: see smtppeer.py; cert and key: STARTTLS offered, or TLS from the
    // first byte, when set.
    explicit SmtpPeer(const QString& mode = QStringLiteral("normal"), const QString& cert = {}, const QString& key = {},
                      Tls tls = Tls::StartTls);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    bool started() const { return port_ != 0; }
    QString error() const { return error_; }
    quint16 port() const { return port_; }
    // The server field that reaches it: "localhost:port".
    QString server() const;

    struct Command {
        int connection = 0;
        bool tls = false;
        QString line;  // "EHLO x", "MAIL FROM:<a@b>"
    };
    std::vector<Command> commandLog() const;
    // The command lines alone, in order.
    QStringList commands() const;

    struct Received {
        QString mailFrom;
        QStringList rcptTos;
        bool tls = false;
        QString emlPath;
    };
    std::vector<Received> messages() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

class Pop3Peer {
public:
    struct Options {
        QString user = QStringLiteral("testuser");
        QString password = QStringLiteral("geheim-Pa55");
        QString cert;  // STLS offered when set
        QString key;
        bool implicitTls = false;  // with cert: TLS from the first byte (as on port 995), no plain port
    };
    explicit Pop3Peer(const Options& options);
    Pop3Peer() : Pop3Peer(Options{}) {}
    ~Pop3Peer();
    Pop3Peer(const Pop3Peer&) = delete;
    Pop3Peer& operator=(const Pop3Peer&) = delete;

    bool started() const { return port_ != 0; }
    QString error() const { return error_; }
    quint16 port() const { return port_; }
    QString server() const;
    // The server's log so far.
    QString log() const;
    // Waits (pumping events) until the log holds text; false after ms.
    bool waitForLog(const QString& text, int ms = 5000) const;

private:
    bool start(const Options& options, quint16 port);

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

// A misbehaving server of hostilepeer.py.
class HostilePeer {
public:
    explicit HostilePeer(const QString& mode);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    bool started() const { return port_ != 0; }
    QString error() const { return error_; }
    quint16 port() const { return port_; }
    QString server() const;
    // Every line it received, in order ("(connected)" for each connection).
    QStringList received() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

// A listener in this process that takes connections and never answers.
class SilentPeer {
public:
    SilentPeer();
    quint16 port() const { return server_.serverPort(); }
    QString server() const;
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

struct ParsedMail {
    bool ok = false;
    QString error;
    QJsonObject json;  // everything mailparse.py printed
    QString subject, from, fromName, fromAddress, body, bodyEncoding;
    QStringList defects;
    struct Attachment {
        QString fileName;
        QString contentType;
        QByteArray data;
    };
    std::vector<Attachment> attachments;
};
ParsedMail ParseMail(const QString& emlPath);

// Runs the event loop until done() or ms pass; false on the time-out.
bool WaitFor(const std::function<bool()>& done, int ms = 10000);

}  // namespace mailpeers
