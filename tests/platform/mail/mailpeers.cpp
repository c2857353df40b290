// The test mail servers. See mailpeers.h.
#include "tests/platform/mail/mailpeers.h"

#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTextStream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailpeers {

namespace {

// Starts real mail servers as child processes on local ports and gives tests the address to
// connect to. The SMTP and hostile peers are Python scripts that announce their port and write
// what they receive into a temporary folder, which the accessors read afresh on each call. The
// POP3 peer writes a configuration and runs dovecot, while the silent peer listens inside the test
// process itself. A peer that could not start keeps port 0 and a reason in its error text.
// Certificates are made once with openssl and shared by all tests.
QString scriptDir()
{
    return testsupport::SourceDir() + QStringLiteral("/tests/platform/mail/");
}

// Runs a program to its end; the error output when it fails.
bool run(const QString& program, const QStringList& arguments, QString* error, const QString& folder = {})
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, arguments);
    // A program that cannot be started, takes over a minute, crashes or returns a code other than
    // 0 counts as failed in the same way.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

bool writeText(const QString& path, const QString& text)
{
    return testsupport::WriteFile(path, text.toUtf8());
}

// Makes an authority, two certificates signed by it and one signed by itself. The paths in certs
// point into dir, so they are valid only as long as this object lives.
struct CertificateFiles {
    QTemporaryDir dir;
    Certificates certs;
    CertificateFiles()
    {
        const QString d = dir.path() + u'/';
        const QString openssl = QStringLiteral("/usr/bin/openssl");
        // The -nodes option leaves the keys without a passphrase, so a server can load them with
        // nobody there to type one.
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        QString& error = certs.error;
        // With -x509 the req command writes a finished certificate signed with its own new key
        // instead of a request.
        auto selfSigned = [&](const QString& name, const QString& subject, const QStringList& extensions) {
            QStringList a = {QStringLiteral("req"), QStringLiteral("-x509")};
            a += ec;
            a += {QStringLiteral("-keyout"), d + name + QStringLiteral(".key"), QStringLiteral("-out"),
                  d + name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-subj"), subject};
            for (const QString& e : extensions)
                a += {QStringLiteral("-addext"), e};
            return run(openssl, a, &error);
        };
        auto signedBy = [&](const QString& name, const QString& altNames) {
            QStringList a = {QStringLiteral("req")};
            a += ec;
            a += {QStringLiteral("-keyout"), d + name + QStringLiteral(".key"), QStringLiteral("-out"),
                  d + name + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + altNames.section(u',', 0, 0).section(u':', 1)};
            if (!run(openssl, a, &error))
                return false;
            // The extensions go into a file of their own because x509 -req does not take them over
            // from the request by default.
            const QString ext = d + name + QStringLiteral(".ext");
            writeText(ext, QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=") +
                               altNames + u'\n');
            return run(openssl,
                       {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), d + name + QStringLiteral(".csr"),
                        QStringLiteral("-CA"), d + QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), d + QStringLiteral("ca.key"),
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), d + name + QStringLiteral(".crt"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext},
                       &error, d);
        };
        // The authority comes first, since signedBy reads its certificate and key, and the chain
        // stops at the first failure. "wrongname" has a trusted issuer but another host, and
        // "untrusted" has the right host but no trusted issuer, so each can be refused for one
        // reason only.
        const bool ok =
            selfSigned(QStringLiteral("ca"), QStringLiteral("/CN=Tessolan Test Authority"),
                       {QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
            signedBy(QStringLiteral("server"), QStringLiteral("DNS:localhost,IP:127.0.0.1")) &&
            signedBy(QStringLiteral("wrongname"), QStringLiteral("DNS:mail.example.org")) &&
            selfSigned(QStringLiteral("untrusted"), QStringLiteral("/CN=localhost"),
                       {QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
        if (!ok && error.isEmpty())
            error = QStringLiteral("openssl failed");
        // The paths are filled in even when openssl failed, so error has to be looked at before
        // they are used.
        certs.caFile = d + QStringLiteral("ca.crt");
        certs.serverCert = d + QStringLiteral("server.crt");
        certs.serverKey = d + QStringLiteral("server.key");
        certs.untrustedCert = d + QStringLiteral("untrusted.crt");
        certs.untrustedKey = d + QStringLiteral("untrusted.key");
        certs.wrongNameCert = d + QStringLiteral("wrongname.crt");
        certs.wrongNameKey = d + QStringLiteral("wrongname.key");
        // Readable by the POP3 server's own processes.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
            ::chmod(QFile::encodeName(d + f).constData(), 0644);
    }
};

// Port 0 lets the system choose. The probe closes on return, which frees the port for the server
// that is to use it but does not reserve it. Returns 0 when listening fails.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A completed TCP connection is enough; no greeting is read. The socket closes again on return.
bool answers(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

}  // namespace

QString Python()
{
    return QStringLiteral("/usr/bin/python3");
}

// Loaded from the file at each call; the list is empty when the authority was never made.
QList<QSslCertificate> Certificates::authority() const
{
    return QSslCertificate::fromPath(caFile);
}

const Certificates& TestCertificates()
{
    // Built on the first call and kept until the program ends, so openssl runs once and the
    // temporary folder outlasts every test that uses the paths.
    static CertificateFiles files;
    return files.certs;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    return testsupport::WaitFor(done, ms);
}

namespace {

// Starts a Python server that prints "PORT n" once it listens; its port, 0
// when it did not start.
quint16 startScript(QProcess& process, const QStringList& arguments, QString& error)
{
    // Keeps the error output apart, so that it cannot land inside the PORT line and is still there
    // for the failure message.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(Python(), arguments);
    QElapsedTimer t;
    t.start();
    // Collects everything read so far, because the line may arrive in several pieces.
    QByteArray out;
    while (t.elapsed() < 15000) {
        // A script that has ended will print no port, so the rest of the 15 seconds is not waited
        // out.
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        const qsizetype at = out.indexOf("PORT ");
        // Waits for the line end too; otherwise "PORT 40" could be taken for the whole of "PORT
        // 4025". With the full line at position 0 the newline is at 9, so 9 - 0 - 5 = 4 characters
        // are read from position 5.
        if (at >= 0 && out.indexOf('\n', at) > at)
            return static_cast<quint16>(out.mid(at + 5, out.indexOf('\n', at) - at - 5).trimmed().toUInt());
    }
    error = QStringLiteral("the test server %1 did not start: ").arg(arguments.value(0)) +
            QString::fromLocal8Bit(process.readAllStandardError());
    return 0;
}

// Asks the process to end first and kills it only after three seconds. It waits after either step,
// so the process is normally gone before its QProcess is destroyed.
void stopScript(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

}  // namespace

SmtpPeer::SmtpPeer(const QString& mode, const QString& cert, const QString& key, Tls tls)
{
    QStringList a = {scriptDir() + QStringLiteral("smtppeer.py"), QStringLiteral("--dir"), dir_.path(),
                     QStringLiteral("--mode"), mode};
    // The key goes along only with a certificate; without one the script gets neither option.
    if (!cert.isEmpty())
        a += {QStringLiteral("--cert"), cert, QStringLiteral("--key"), key};
    if (tls == Tls::FromTheFirstByte)
        a += QStringLiteral("--implicit");
    // On failure port_ becomes 0 and error_ says why. The constructor does not throw, so a test
    // has to check before it connects.
    port_ = startScript(process_, a, error_);
}

SmtpPeer::~SmtpPeer()
{
    stopScript(process_);
}

QString SmtpPeer::server() const
{
    return QStringLiteral("localhost:") + QString::number(port_);
}

// Each line of the file has a number, a flag and the command, parted by bars. The command may
// contain bars itself, so everything from the third field on is joined again: "1|0|A|B" gives 1,
// false and "A|B".
std::vector<SmtpPeer::Command> SmtpPeer::commandLog() const
{
    std::vector<Command> out;
    const QString text = QString::fromUtf8(testsupport::ReadFile(dir_.path() + QStringLiteral("/commands.txt")));
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u'|');
        // Passes over a line without all three fields, such as one that is only partly written
        // when the file is read.
        if (f.size() < 3)
            continue;
        out.push_back({f[0].toInt(), f[1] == QStringLiteral("1"), f.mid(2).join(u'|')});
    }
    return out;
}

QStringList SmtpPeer::commands() const
{
    QStringList out;
    for (const Command& c : commandLog())
        out.append(c.line);
    return out;
}

std::vector<SmtpPeer::Received> SmtpPeer::messages() const
{
    std::vector<Received> out;
    // Messages are numbered from 1 without gaps, and the first number that has no .json file ends
    // the list.
    for (int n = 1;; ++n) {
        const QString base = dir_.path() + QStringLiteral("/msg-") + QString::number(n);
        if (!QFileInfo::exists(base + QStringLiteral(".json")))
            break;
        // The envelope and the TLS flag come from the .json file. Text that cannot be parsed gives
        // an empty object, and the message is then listed with empty fields.
        const QJsonObject o = QJsonDocument::fromJson(testsupport::ReadFile(base + QStringLiteral(".json"))).object();
        Received r;
        r.mailFrom = o.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue v : o.value(QStringLiteral("rcpt_tos")).toArray())
            r.rcptTos.append(v.toString());
        r.tls = o.value(QStringLiteral("tls")).toBool();
        // Only the path is handed on; ParseMail can read the message from it.
        r.emlPath = base + QStringLiteral(".eml");
        out.push_back(r);
    }
    return out;
}

Pop3Peer::Pop3Peer(const Options& options)
{
    // The port is picked free and then handed over: another test may take
    // it in between, so a few tries.
    for (int attempt = 0; attempt < 4 && port_ == 0; ++attempt) {
        // port_ is set only once the server has answered, so it doubles as the loop's sign of
        // success and remains 0 when all four tries fail.
        const quint16 port = freePort();
        if (port != 0 && start(options, port))
            port_ = port;
    }
}

bool Pop3Peer::start(const Options& options, quint16 port)
{
    // An earlier try that ran out of time leaves its process running, and QProcess cannot start a
    // second one before that has ended.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
    const QString d = dir_.path() + u'/';
    QDir().mkpath(d + QStringLiteral("run"));
    QDir().mkpath(d + QStringLiteral("home"));
    // Drops the log of an earlier try, so that log() and waitForLog see only the present server.
    QFile::remove(d + QStringLiteral("dovecot.log"));
    // Dovecot's login and mail processes may not run as root: as root the
    // system's dovecot users serve, and they must reach the folder.
    QString loginUser, internalUser;
    uid_t mailUid = ::getuid();
    gid_t mailGid = ::getgid();
    if (::getuid() == 0) {
        const passwd* dv = ::getpwnam("dovecot");
        if (!dv || !::getpwnam("dovenull")) {
            error_ = QStringLiteral("the dovecot users are missing");
            return false;
        }
        loginUser = QStringLiteral("dovenull");
        internalUser = QStringLiteral("dovecot");
        mailUid = dv->pw_uid;
        mailGid = dv->pw_gid;
    } else {
        const passwd* me = ::getpwuid(::getuid());
        // Without root dovecot cannot switch to another account, so all its processes run as the
        // user of the test.
        loginUser = internalUser = QString::fromLocal8Bit(me ? me->pw_name : "nobody");
    }
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0711);
    // Only root has to give the folder away. For any other user it already belongs to the right
    // account, so a failure there is ignored.
    if (::chown(QFile::encodeName(d + QStringLiteral("home")).constData(), mailUid, mailGid) != 0 && ::getuid() == 0) {
        error_ = QStringLiteral("cannot hand the mail folder to dovecot");
        return false;
    }
    // Only name and password are filled in; the user id, group and home folder come from the
    // static userdb in the configuration below.
    writeText(d + QStringLiteral("users"), options.user + QStringLiteral(":{PLAIN}") + options.password + QStringLiteral("::::::\n"));
    ::chmod(QFile::encodeName(d + QStringLiteral("users")).constData(), 0644);
    QString conf;
    QTextStream c(&conf);
    // The run, state and log paths all lie in the temporary folder, which keeps this server apart
    // from one installed on the system. Port 0 switches a dovecot listener off, so exactly one of
    // pop3 and pop3s is open, depending on implicitTls. The chroot settings are emptied because
    // chroot needs root, and without the failure delay a refused login is answered at once.
    c << "base_dir = " << d << "run\n"
      << "state_dir = " << d << "run\n"
      << "log_path = " << d << "dovecot.log\n"
      << "protocols = pop3\n"
      << "listen = 127.0.0.1\n"
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = plain\n"
      << "auth_verbose = yes\n"
      << "auth_failure_delay = 0\n"
      << "default_login_user = " << loginUser << "\n"
      << "default_internal_user = " << internalUser << "\n"
      << "first_valid_uid = 1\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "users\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mailUid << " gid=" << mailGid << " home=" << d << "home/%u\n}\n"
      << "mail_location = maildir:" << d << "home/%u/Maildir\n"
      << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " << (options.implicitTls ? 0 : port)
      << "\n  }\n  inet_listener pop3s {\n    port = " << (options.implicitTls ? port : 0)
      << (options.implicitTls ? "\n    ssl = yes" : "") << "\n  }\n}\n"
      << "service anvil {\n  chroot =\n}\n";
    if (options.cert.isEmpty())
        c << "ssl = no\n";
    else
        c << "ssl = yes\nssl_cert = <" << options.cert << "\nssl_key = <" << options.key << "\n";
    c.flush();
    writeText(d + QStringLiteral("dovecot.conf"), conf);
    // With -F dovecot stays in the foreground. Otherwise it would detach, and process_ would look
    // finished while the server was running.
    process_.start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), d + QStringLiteral("dovecot.conf")});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        // An early end, for example because the port was taken meanwhile, returns at once, and the
        // constructor goes on with another port.
        if (process_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("dovecot ended: ") + QString::fromLocal8Bit(process_.readAllStandardError()) + log();
            return false;
        }
        if (answers(port))
            return true;
        // Serves as a pause of at most 100 ms between tries that is cut short when the process
        // ends.
        process_.waitForFinished(100);
    }
    error_ = QStringLiteral("dovecot does not answer: ") + log();
    return false;
}

Pop3Peer::~Pop3Peer()
{
    if (process_.state() != QProcess::NotRunning) {
        // The polite signal lets dovecot's main process shut down its helper processes; killing is
        // the last resort after five seconds.
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

QString Pop3Peer::server() const
{
    return QStringLiteral("localhost:") + QString::number(port_);
}

QString Pop3Peer::log() const
{
    return QString::fromUtf8(testsupport::ReadFile(dir_.path() + QStringLiteral("/dovecot.log")));
}

// Searches the whole log since the start of this server, so text written before the call counts as
// well. A test that waits for a second occurrence needs a different check.
bool Pop3Peer::waitForLog(const QString& text, int ms) const
{
    return WaitFor([&] { return log().contains(text); }, ms);
}

HostilePeer::HostilePeer(const QString& mode)
{
    port_ = startScript(process_,
                        {scriptDir() + QStringLiteral("hostilepeer.py"), QStringLiteral("--dir"), dir_.path(),
                         QStringLiteral("--mode"), mode},
                        error_);
}

HostilePeer::~HostilePeer()
{
    stopScript(process_);
}

QString HostilePeer::server() const
{
    return QStringLiteral("localhost:") + QString::number(port_);
}

// Cuts off the first field and keeps the rest, further bars included: "2|A|B" gives "A|B".
QStringList HostilePeer::received() const
{
    QStringList out;
    const QString text = QString::fromUtf8(testsupport::ReadFile(dir_.path() + QStringLiteral("/commands.txt")));
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        out.append(line.section(u'|', 1));
    return out;
}

SilentPeer::SilentPeer()
{
    // Port 0 lets the system choose a free port, which server() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
    // Accepts connections and never sends a byte, so a client's own time limit has to end the
    // request. The count rises only while the event loop of this thread runs.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        // One signal may stand for several waiting connections, so all of them are taken until
        // null comes back.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            ++connections_;
            // As children of server_ the sockets stay open until the server itself is destroyed.
            s->setParent(&server_);
        }
    });
}

QString SilentPeer::server() const
{
    return QStringLiteral("localhost:") + QString::number(port());
}

// Leaves the reading of the message to Python, so the client's output is judged by a separate
// parser. When the script fails or prints something other than a JSON object, ok is not set and
// error receives the text.
ParsedMail ParseMail(const QString& emlPath)
{
    ParsedMail m;
    QProcess p;
    p.start(Python(), {scriptDir() + QStringLiteral("mailparse.py"), emlPath});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        m.error = QString::fromLocal8Bit(p.readAllStandardError());
        return m;
    }
    QJsonParseError jsonError{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &jsonError);
    if (!doc.isObject()) {
        m.error = jsonError.errorString();
        return m;
    }
    m.json = doc.object();
    // A key missing from the output gives an empty string and no error.
    m.subject = m.json.value(QStringLiteral("subject")).toString();
    m.from = m.json.value(QStringLiteral("from")).toString();
    m.fromName = m.json.value(QStringLiteral("from_name")).toString();
    m.fromAddress = m.json.value(QStringLiteral("from_address")).toString();
    m.body = m.json.value(QStringLiteral("body")).toString();
    m.bodyEncoding = m.json.value(QStringLiteral("body_cte")).toString();
    for (const QJsonValue v : m.json.value(QStringLiteral("defects")).toArray())
        m.defects.append(v.toString());
    for (const QJsonValue v : m.json.value(QStringLiteral("attachments")).toArray()) {
        const QJsonObject a = v.toObject();
        // The attachment data travels as base64, since JSON text cannot carry arbitrary bytes.
        m.attachments.push_back({a.value(QStringLiteral("filename")).toString(),
                                 a.value(QStringLiteral("content_type")).toString(),
                                 QByteArray::fromBase64(a.value(QStringLiteral("data")).toString().toLatin1())});
        // Defects inside attachments join those of the message in one list, so a single check for
        // an empty list covers both.
        for (const QJsonValue d : a.value(QStringLiteral("defects")).toArray())
            m.defects.append(d.toString());
    }
    // Set only here, after every earlier return, so true means that the whole output was read.
    m.ok = true;
    return m;
}

}  // namespace mailpeers
