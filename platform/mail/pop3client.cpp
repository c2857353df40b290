// The POP3 client. See pop3client.h.
#include "platform/mail/pop3client.h"

namespace mail {

namespace {

// USER and PASS are ended by a line break, so one inside a name or password would start a second
// command.
bool hasLineBreakOrNul(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c.unicode() == 0)
            return true;
    }
    return false;
}

}  // namespace

Pop3Client::Pop3Client(QObject* parent) : MailConnection(parent)
{
    setImplicitTlsPort(995);
}

Pop3Client::~Pop3Client() = default;

// Shared first check of the requests other than connect: no other request may be running and the
// link must be up, encrypted or not.
bool Pop3Client::ready()
{
    if (isBusy())
        return refuse(QStringLiteral("A request is still under way"));
    if (link() != Link::Plain && link() != Link::Secure)
        return refuse(QStringLiteral("The POP3 client is not connected"));
    return true;
}

// One request covers the whole opening: greeting, CAPA and, where offered on a plain link, STLS.
// What an earlier connection left behind is cleared, so an old STLS offer does not count for the
// new server. step_ is set before openConnection(), so the first line is read as the greeting.
bool Pop3Client::requestConnect()
{
    if (isConnected())
        return refuse(QStringLiteral("The POP3 client is connected already"));
    if (!begin(static_cast<int>(Pop3Request::Connect)))
        return false;
    step_ = Step::Greeting;
    session_ = Session::None;
    stlsOffered_ = false;
    capabilities_.clear();
    replyBytes_ = 0;
    openConnection();
    return true;
}

// Allowed again after an accepted USER, so the name can be changed before PASS.
bool Pop3Client::requestUser()
{
    if (!ready())
        return false;
    if (session_ != Session::Authorization && session_ != Session::UserGiven)
        return refuse(QStringLiteral("The POP3 client is logged in already"));
    if (!mayLogIn())
        return refuse(QStringLiteral("The connection to %1 is not encrypted").arg(serverHost()));
    if (!begin(static_cast<int>(Pop3Request::User)))
        return false;
    // The request has begun by now, so a bad name ends it through fail() and the return value
    // stays true: the result comes as an error code, not as a refusal.
    if (userName_.isEmpty() || hasLineBreakOrNul(userName_)) {
        fail(kErrorValue, QStringLiteral("The user name cannot be sent"));
        return true;
    }
    step_ = Step::User;
    replyBytes_ = 0;
    sendLine("USER " + userName_.toUtf8());
    return true;
}

// Needs the session that an accepted USER leaves.
bool Pop3Client::requestPass()
{
    if (!ready())
        return false;
    if (session_ != Session::UserGiven)
        return refuse(QStringLiteral("PASS needs an accepted USER first"));
    // Stands apart from mayLogIn(): once the server has listed STLS, a plain link is refused here
    // whatever that function would permit.
    if (stlsOffered_ && !isEncrypted())
        return refuse(QStringLiteral("The server offered encryption; the password is not sent in the clear"));
    if (!mayLogIn())
        return refuse(QStringLiteral("The connection to %1 is not encrypted").arg(serverHost()));
    if (!begin(static_cast<int>(Pop3Request::Pass)))
        return false;
    if (hasLineBreakOrNul(password_)) {
        fail(kErrorValue, QStringLiteral("The password holds a character that cannot be sent"));
        return true;
    }
    step_ = Step::Pass;
    replyBytes_ = 0;
    // The second argument is a masked form of the command, which keeps the password out of that
    // text.
    sendLine("PASS " + password_.toUtf8(), QStringLiteral("PASS ********"));
    return true;
}

bool Pop3Client::requestStat()
{
    if (!ready())
        return false;
    if (session_ != Session::Transaction)
        return refuse(QStringLiteral("STAT needs a log-in first"));
    if (!begin(static_cast<int>(Pop3Request::Stat)))
        return false;
    step_ = Step::Stat;
    replyBytes_ = 0;
    sendLine("STAT");
    return true;
}

// Needs no log-in, just a link that is up and free.
bool Pop3Client::requestQuit()
{
    if (!ready())
        return false;
    if (!begin(static_cast<int>(Pop3Request::Quit)))
        return false;
    step_ = Step::Quit;
    replyBytes_ = 0;
    sendLine("QUIT");
    return true;
}

// Nothing is sent yet, because in POP3 the server speaks first; onLine() goes on from the
// greeting.
void Pop3Client::onConnected() {}

// Acts only for TLS started by STLS. In any other step, such as waiting for the greeting, the
// dialogue goes on with the next line.
void Pop3Client::onSecure()
{
    // Capabilities may change with TLS; the log-in needs none of them.
    if (step_ == Step::Stls) {
        session_ = Session::Authorization;
        step_ = Step::Idle;
        finish(kOk);
    }
}

// A log-in belongs to its connection, so the next one starts from None.
void Pop3Client::onClosed()
{
    session_ = Session::None;
    step_ = Step::Idle;
}

void Pop3Client::emitDone(int request, int error)
{
    emit requestDone(static_cast<Pop3Request>(request), error);
}

// Ends the request but leaves session_ alone: a refused STAT keeps the log-in. step_ goes back to
// Idle before finish(), so code run from there finds the client at rest.
void Pop3Client::fail(int code, const QString& text)
{
    step_ = Step::Idle;
    finish(code, text);
}

// Reached when the CAPA exchange is over, not when the socket opens: after a list that calls for
// no STLS, or after a refused CAPA.
void Pop3Client::connected()
{
    step_ = Step::Idle;
    if (!mayLogIn()) {
        // Leaving STLS out (or stripping it on the way) must not get the
        // password in the clear.
        drop(kErrorNotEncrypted,
             QStringLiteral("The server %1 offers no encryption (STLS); the user name and password are not sent "
                            "over an unencrypted connection")
                 .arg(serverHost()));
        return;
    }
    session_ = Session::Authorization;
    finish(kOk);
}

// Takes each line from the server and reads it by step_, the reply being waited for. An accepted
// reply moves to the next step or ends the request.
void Pop3Client::onLine(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    if (step_ == Step::CapaList || step_ == Step::Idle) {
        // A list, or lines nobody asked for, has bounds: a server that talks
        // on and on gets no more room (and no more time) than one that answers.
        replyBytes_ += line.size() + 2;
        if (capabilities_.size() >= kMaxReplyLines || replyBytes_ > kMaxReplyBytes) {
            drop(kErrorProtocol, QStringLiteral("The server %1 sent an overlong reply").arg(serverHost()));
            return;
        }
    }
    if (step_ == Step::CapaList) {
        if (line == ".") {
            // The offer is judged when the list is complete, so no command goes out while the
            // server is still sending.
            for (const QString& c : capabilities_)
                stlsOffered_ = stlsOffered_ || c.compare(QStringLiteral("STLS"), Qt::CaseInsensitive) == 0;
            if (stlsOffered_ && !isEncrypted()) {
                step_ = Step::Stls;
                sendLine("STLS");
            } else {
                connected();
            }
        } else {
            // Byte-stuffed lines (RFC 1939 3) lose their first ".".
            capabilities_.append((line.startsWith("..") ? text.mid(1) : text).trimmed());
        }
        return;
    }
    const bool ok = line.startsWith("+OK");
    const bool err = line.startsWith("-ERR");
    if (!ok && !err) {
        // An unreadable line while idle is passed over, though its bytes have been counted above.
        if (step_ != Step::Idle)
            drop(kErrorProtocol, QStringLiteral("The server %1 sent an unreadable reply").arg(serverHost()));
        return;
    }
    switch (step_) {
    case Step::Idle:
        break;
    case Step::Greeting:
        if (ok) {
            step_ = Step::Capa;
            replyBytes_ = 0;
            sendLine("CAPA");
        } else {
            drop(kErrorServerRefused, text);
        }
        break;
    case Step::Capa:
        // A server without CAPA answers -ERR. stlsOffered_ is still false then, and connected()
        // decides whether a plain link will do.
        if (ok)
            step_ = Step::CapaList;
        else
            connected();
        break;
    case Step::CapaList:
        break;
    case Step::Stls:
        // step_ stays at Stls, by which onSecure() knows that this handshake completes the connect
        // request.
        if (ok)
            startTls();
        else
            drop(kErrorSecurity,
                 QStringLiteral("The server %1 offered encryption and refused it: %2").arg(serverHost(), text));
        break;
    case Step::User:
        if (ok) {
            session_ = Session::UserGiven;
            step_ = Step::Idle;
            finish(kOk);
        } else {
            fail(kErrorServerRefused, text);
        }
        break;
    case Step::Pass:
        if (ok) {
            session_ = Session::Transaction;
            step_ = Step::Idle;
            finish(kOk);
        } else {
            // A refused password takes the session back, so USER has to be sent again before the
            // next PASS.
            session_ = Session::Authorization;
            fail(kErrorServerRefused, text);
        }
        break;
    case Step::Stat:
        if (ok) {
            // "+OK 2 320" splits into three parts, giving 2 messages and 320 bytes; further parts
            // are ignored. With fewer than three, both flags stay false and the reply is rejected,
            // leaving the earlier figures as they were.
            const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
            bool countOk = false;
            bool sizeOk = false;
            const int count = parts.size() >= 3 ? parts[1].toInt(&countOk) : 0;
            const qint64 size = parts.size() >= 3 ? parts[2].toLongLong(&sizeOk) : 0;
            if (!countOk || !sizeOk || count < 0 || size < 0) {
                fail(kErrorProtocol, QStringLiteral("The server %1 sent an unreadable reply").arg(serverHost()));
                break;
            }
            messageCount_ = count;
            messageSize_ = size;
            step_ = Step::Idle;
            finish(kOk);
        } else {
            fail(kErrorServerRefused, text);
        }
        break;
    case Step::Quit:
        // The connection is closed whatever the server answers; the reply only decides the error
        // code.
        step_ = Step::Idle;
        closeConnection();
        finish(ok ? kOk : kErrorServerRefused, text);
        break;
    }
}

}  // namespace mail
