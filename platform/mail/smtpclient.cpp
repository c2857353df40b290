// The SMTP client. See smtpclient.h.
#include "platform/mail/smtpclient.h"

#include "platform/mail/hostport.h"

#include <QPointer>

#include <cctype>

namespace mail {

namespace {

// The message is handed to the socket in pieces of about this size, the
// next one once less than kQueueLimit waits to be sent.
constexpr qsizetype kPieceBytes = 64 * 1024;
// The limit is checked before a piece is fetched, so the queue can pass it by about one piece:
// with 262143 bytes waiting, another 65536 or so are still added.
constexpr qint64 kQueueLimit = 256 * 1024;

// Takes "250", "250 OK" and "250-SIZE"; "25 OK" and "2500" fail. The size test comes first because
// the indexing relies on it, and the casts are needed because std::isdigit is undefined for
// negative char values.
bool isReplyLine(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

}  // namespace

SmtpClient::SmtpClient(QObject* parent) : MailConnection(parent)
{
    setImplicitTlsPort(465);
}

SmtpClient::~SmtpClient() = default;

// True means only that the request has begun; reply() decides the outcome when the server's
// greeting arrives.
bool SmtpClient::requestConnect()
{
    if (isConnected())
        return refuse(QStringLiteral("The SMTP client is connected already"));
    if (!begin(static_cast<int>(SmtpRequest::Connect)))
        return false;
    // Set before the connection is opened, because reply() ignores whatever comes in while the
    // step is Idle.
    step_ = Step::Greeting;
    session_ = Session::None;
    replyLines_.clear();
    replyBytes_ = 0;
    openConnection();
    return true;
}

// Allowed in a Greeted session too, so the greeting can be repeated; only a session that has not
// seen the server's 220 is turned away.
bool SmtpClient::requestHelo()
{
    if (isBusy())
        return refuse(QStringLiteral("A request is still under way"));
    if (session_ == Session::None || (link() != Link::Plain && link() != Link::Secure))
        return refuse(QStringLiteral("The SMTP client is not connected"));
    if (!begin(static_cast<int>(SmtpRequest::Helo)))
        return false;
    sendEhlo();
    return true;
}

bool SmtpClient::requestMail()
{
    if (isBusy())
        return refuse(QStringLiteral("A request is still under way"));
    if (session_ != Session::Greeted || (link() != Link::Plain && link() != Link::Secure))
        return refuse(QStringLiteral("The SMTP client has not greeted the server"));
    // greeted() has tested this once; testing again here means the mail depends on what
    // plainAllowed() says now.
    if (link() != Link::Secure && !plainAllowed())
        return refuse(QStringLiteral("The connection to %1 is not encrypted").arg(serverHost()));
    if (!begin(static_cast<int>(SmtpRequest::Mail)))
        return false;

    // From here on the request has begun, so trouble is reported through fail() and the return
    // value stays true. The addresses are checked before the first command, so a bad one leaves no
    // half-made mail at the server.
    if (!IsAddress(sender_)) {
        fail(kErrorValue, QStringLiteral("The sender address \"%1\" cannot be used").arg(OneLine(sender_)));
        return true;
    }
    // The list is copied because sendNextRecipient() walks it across several replies, during which
    // setRecipients() may change recipients_.
    rcpt_.clear();
    for (const QString& r : recipients_) {
        const QString address = r.trimmed();
        if (address.isEmpty())
            continue;
        if (!IsAddress(address)) {
            fail(kErrorValue, QStringLiteral("The recipient address \"%1\" cannot be used").arg(OneLine(address)));
            return true;
        }
        rcpt_.append(address);
    }
    if (rcpt_.isEmpty()) {
        fail(kErrorValue, QStringLiteral("The mail has no recipient"));
        return true;
    }
    MessageParts parts;
    parts.senderName = senderName_;
    parts.senderAddress = sender_;
    parts.recipients = rcpt_;
    parts.subject = subject_;
    parts.attachments = attachments_;
    // The handler is called with 1, 2, 3 and so on until it returns false, all before this method
    // returns. Clearing line keeps one line's text from showing up in the next.
    if (getData_) {
        QString line;
        for (int n = 1; getData_(n, line); ++n) {
            parts.bodyLines.append(line);
            line.clear();
        }
    }
    // Opened before MAIL FROM, so an attachment that fails here ends the request before the server
    // hears of the mail.
    message_ = std::make_unique<MessageStream>(std::move(parts));
    QString error;
    if (!message_->open(error)) {
        fail(kErrorAttachment, error);
        return true;
    }
    step_ = Step::MailFrom;
    sendLine("MAIL FROM:<" + sender_.toLatin1() + '>');
    return true;
}

// Needs a live link but no greeting, so a connection whose greeting failed can still be ended
// politely.
bool SmtpClient::requestQuit()
{
    if (isBusy())
        return refuse(QStringLiteral("A request is still under way"));
    if (link() != Link::Plain && link() != Link::Secure)
        return refuse(QStringLiteral("The SMTP client is not connected"));
    if (!begin(static_cast<int>(SmtpRequest::Quit)))
        return false;
    step_ = Step::Quit;
    sendLine("QUIT");
    return true;
}

QByteArray SmtpClient::greetingDomain() const
{
    return (IsDomainName(signOn_) ? signOn_ : localAddressLiteral()).toLatin1();
}

// Serves both the first greeting and the one after TLS. The step records which it is, and reply()
// offers STARTTLS and the HELO fallback only for Step::Ehlo.
void SmtpClient::sendEhlo()
{
    replyLines_.clear();
    replyBytes_ = 0;
    step_ = link() == Link::Secure ? Step::EhloSecure : Step::Ehlo;
    sendLine("EHLO " + greetingDomain());
}

void SmtpClient::onConnected() {}

void SmtpClient::onSecure()
{
    // Only the STARTTLS path sets EhloSecure beforehand. When TLS runs from the first byte the
    // step is Greeting, and the server has to speak first.
    if (step_ == Step::EhloSecure)
        sendEhlo();
}

// Clears step_ and message_, both of which pump() tests before each piece, so a close also ends
// the sending.
void SmtpClient::onClosed()
{
    session_ = Session::None;
    message_.reset();
    step_ = Step::Idle;
}

void SmtpClient::emitDone(int request, int error)
{
    emit requestDone(static_cast<SmtpRequest>(request), error);
}

void SmtpClient::onLine(const QByteArray& line)
{
    if (!isReplyLine(line)) {
        drop(kErrorProtocol, QStringLiteral("The server %1 sent an unreadable reply").arg(serverHost()));
        return;
    }
    // A reply is bounded: a server that talks on and on gets no more room
    // (and no more time) than one that answers.
    replyBytes_ += line.size() + 2;
    // The line count is tested before the append, so at most kMaxReplyLines lines are held. The 2
    // added to each line's size stands for its line end.
    if (replyLines_.size() >= kMaxReplyLines || replyBytes_ > kMaxReplyBytes) {
        drop(kErrorProtocol, QStringLiteral("The server %1 sent an overlong reply").arg(serverHost()));
        return;
    }
    replyLines_.append(QString::fromUtf8(line));
    // A dash after the code means more lines follow. For "250-mx", "250-STARTTLS", "250 HELP" the
    // first two return here, and the third passes all three on as one reply with code 250.
    if (line.size() > 3 && line[3] == '-')
        return;
    const int code = line.left(3).toInt();
    const QString text = replyLines_.join(u'\n');
    reply(code, text);
}

// Ends the request but, unlike drop(), keeps the connection and session_. The step and message are
// cleared before finish(), so that a new request started from a requestDone handler is not
// overwritten.
void SmtpClient::fail(int code, const QString& text)
{
    step_ = Step::Idle;
    message_.reset();
    finish(code, text);
}

void SmtpClient::reply(int code, const QString& text)
{
    // The EHLO case needs the single lines, while the shared buffers must be empty before the next
    // command's reply comes in.
    const QStringList lines = replyLines_;
    replyLines_.clear();
    replyBytes_ = 0;
    switch (step_) {
    case Step::Idle:
        // Nothing was asked: a server that says it is closing (421) will
        // close; anything else is of no use.
        break;
    case Step::Greeting:
        if (code == 220) {
            session_ = Session::Connected;
            step_ = Step::Idle;
            finish(kOk);
        } else {
            // 554: the server does not want us; it closes.
            step_ = Step::Idle;
            drop(code, text);
        }
        break;
    case Step::Ehlo:
    case Step::EhloSecure:
        if (code == 250) {
            extensions_.clear();
            for (qsizetype i = 1; i < lines.size(); ++i)
                extensions_.append(lines[i].mid(4).trimmed());
            startTlsOffered_ = false;
            for (const QString& e : extensions_)
                startTlsOffered_ = startTlsOffered_ || e.compare(QStringLiteral("STARTTLS"), Qt::CaseInsensitive) == 0;
            // Tried only on the unencrypted greeting; a server that lists STARTTLS again after TLS
            // goes straight on to greeted().
            if (step_ == Step::Ehlo && startTlsOffered_) {
                // The greeting request stays open through STARTTLS, the handshake and the second
                // EHLO, and succeeds only in greeted().
                step_ = Step::StartTls;
                sendLine("STARTTLS");
                break;
            }
            greeted();
        } else if (step_ == Step::Ehlo && (code == 500 || code == 502 || code == 504)) {
            // An old server without the extensions: the plain greeting.
            step_ = Step::Helo;
            sendLine("HELO " + greetingDomain());
        } else if (step_ == Step::EhloSecure) {
            // There is no HELO fallback once encrypted: even a 502 ends the connection here.
            drop(code, text);
        } else {
            fail(code, text);
        }
        break;
    case Step::Helo:
        if (code == 250) {
            // HELO brings no extension list, so one left from an earlier EHLO must go. This step
            // is reached only over a plain link, so greeted() accepts it just when plainAllowed()
            // holds.
            extensions_.clear();
            greeted();
        } else {
            fail(code, text);
        }
        break;
    case Step::StartTls:
        if (code == 220) {
            // Set before startTls(), because onSecure() sends the second EHLO only when it finds
            // this step.
            step_ = Step::EhloSecure;
            startTls();
        } else {
            // Offered and then refused: the connection is not used in the
            // clear.
            drop(code == 0 ? kErrorSecurity : code,
                 QStringLiteral("The server %1 offered encryption and refused it: %2").arg(serverHost(), text));
        }
        break;
    case Step::MailFrom:
        if (code == 250) {
            nextRcpt_ = 0;
            sendNextRecipient();
        } else {
            fail(code, text);
        }
        break;
    case Step::RcptTo:
        // 251 means the server will forward the mail, which counts as accepted. One refusal fails
        // the whole mail: if the second of three recipients gets 550, the third is not asked and
        // DATA is not sent.
        if (code == 250 || code == 251)
            sendNextRecipient();
        else
            fail(code, text);
        break;
    case Step::Data:
        if (code == 354) {
            step_ = Step::Sending;
            pump();
        } else {
            fail(code, text);
        }
        break;
    case Step::Sending:
        // The server answered before the message was complete: it will
        // not take it; the rest cannot be sent on this connection.
        drop(code >= 400 ? code : kErrorProtocol, text);
        break;
    case Step::DataEnd:
        if (code == 250) {
            step_ = Step::Idle;
            // Freed before finish(), so that a handler may start the next mail at once and keep
            // its new message.
            message_.reset();
            finish(kOk);
        } else {
            fail(code, text);
        }
        break;
    case Step::Quit:
        step_ = Step::Idle;
        // Any reply to QUIT closes the connection; a code other than 221 is still reported as the
        // result.
        closeConnection();
        finish(code == 221 ? kOk : code, text);
        break;
    }
}

void SmtpClient::greeted()
{
    step_ = Step::Idle;
    if (link() != Link::Secure && !plainAllowed()) {
        // Stripping STARTTLS on the way must not get the mail in the clear.
        drop(kErrorNotEncrypted,
             QStringLiteral("The server %1 offers no encryption (STARTTLS); the mail is not sent over an "
                            "unencrypted connection")
                 .arg(serverHost()));
        return;
    }
    // Set before finish(), since a handler that calls requestMail() straight away needs the
    // Greeted session.
    session_ = Session::Greeted;
    finish(kOk);
}

// Sends one command per reply. With two recipients the calls send rcpt_[0], then rcpt_[1], and the
// third finds nextRcpt_ at 2 and sends DATA.
void SmtpClient::sendNextRecipient()
{
    if (nextRcpt_ < rcpt_.size()) {
        step_ = Step::RcptTo;
        sendLine("RCPT TO:<" + rcpt_[nextRcpt_++].toLatin1() + '>');
        return;
    }
    step_ = Step::Data;
    sendLine("DATA");
}

void SmtpClient::onBytesWritten()
{
    if (step_ != Step::Sending && step_ != Step::DataEnd)
        return;
    // A messageProgress handler may delete the client, so no member is touched afterwards without
    // asking alive. In DataEnd progress is still told while the last bytes drain, but nothing is
    // left to pump.
    const QPointer<SmtpClient> alive(this);
    emit messageProgress();
    if (alive && step_ == Step::Sending)
        pump();
}

void SmtpClient::pump()
{
    // Signals sent below can lead back here; a nested run would take the next piece while this one
    // is still being shown.
    if (pumping_)
        return;
    pumping_ = true;
    const QPointer<SmtpClient> alive(this);
    while (step_ == Step::Sending && message_ && bytesToWrite() < kQueueLimit) {
        QByteArray piece;
        QString error;
        if (!message_->next(piece, kPieceBytes, error)) {
            // Without its end the server drops the message.
            drop(kErrorAttachment, error);
            break;
        }
        // Moved on before the last piece is written, because a 250 that finds the step still at
        // Sending would drop the connection.
        if (message_->atEnd())
            step_ = Step::DataEnd;
        writeRaw(piece);
        qsizetype start = 0;
        while (start < piece.size()) {
            // Shows the piece line by line without line ends: "ab\r\ncd" gives end 3 and length 2,
            // then start 4, end 6 and length 2. A line cut by the piece border is shown in two
            // parts.
            qsizetype end = piece.indexOf('\n', start);
            if (end < 0)
                end = piece.size();
            const qsizetype length = end - start - (end > start && piece[end - 1] == '\r' ? 1 : 0);
            emit display(QStringLiteral("> ") + QString::fromUtf8(piece.constData() + start, length));
            // pumping_ went with the object, so it must not be reset here.
            if (!alive)
                return;
            // A display handler may have ended the request; the outer loop's condition then stops
            // the sending as well.
            if (step_ != Step::Sending && step_ != Step::DataEnd)
                break;
            start = end + 1;
        }
    }
    pumping_ = false;
}

}  // namespace mail
