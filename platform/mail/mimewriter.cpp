// The message in its wire form. See mimewriter.h.
#include "platform/mail/mimewriter.h"

#include "platform/mail/hostport.h"

#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>

namespace mail {

namespace {

// A header line should stay within 78 characters (RFC 5322 2.1.1).
constexpr int kFoldWidth = 78;
// Hard limit of a line on the wire without its CRLF (RFC 5321 4.5.3.1.6).
constexpr int kMaxLine = 998;
// UTF-8 bytes per encoded word: 52 base64 characters, a word of 64, so that
// "Subject: " and one word stay within the fold width.
constexpr int kWordBytes = 39;
// Attachment bytes per base64 line (76 characters).
constexpr int kBase64Group = 57;
// Bytes read from an attachment at a time.
constexpr qint64 kReadBlock = kBase64Group * 1024;

// Accepts 0x20 to 0x7E, so a tab, CR or LF fails and an empty text passes. UnstructuredHeader()
// and MailboxHeader() test with it before toLatin1(), which then loses nothing.
bool isPrintableAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// atext of RFC 5322 and the blank: a display name that needs no quotes.
bool isPlainPhrase(QStringView text)
{
    static const QByteArray kSpecials("()<>[]:;@\\,.\"");
    for (const QChar c : text) {
        // The range test has to come before the cast, which keeps just the low byte: U+0122 would
        // otherwise be taken for a quote (0x22).
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || kSpecials.contains(static_cast<char>(c.unicode())))
            return false;
    }
    return !text.trimmed().isEmpty();
}

// The text as encoded words, each holding whole characters.
QList<QByteArray> encodedWords(const QString& text)
{
    // chunk gathers the UTF-8 of whole characters and is flushed before one that would pass
    // kWordBytes. Twenty "ä" make 40 bytes, so the first word takes 19 of them (38 bytes) and the
    // second takes the last. Readers drop the blank between neighbouring encoded words, so the cut
    // does not show; blanks of the text itself travel inside the words.
    QList<QByteArray> words;
    QByteArray chunk;
    const auto flush = [&] {
        if (!chunk.isEmpty())
            words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        // One character, a surrogate pair kept together.
        qsizetype n = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            n = 2;
        const QByteArray bytes = text.mid(i, n).toUtf8();
        if (chunk.size() + bytes.size() > kWordBytes)
            flush();
        chunk += bytes;
        i += n;
    }
    // The last word is usually not full yet; without this flush its characters would be lost. An
    // empty text gives an empty list.
    flush();
    return words;
}

// "Name: " followed by the pieces, a line break before a piece that would
// pass the fold width. Pieces that start with a blank may break there.
QByteArray foldWords(const char* name, const QList<QByteArray>& words)
{
    QByteArray out = QByteArray(name) + ':';
    qsizetype lineLength = out.size();
    for (const QByteArray& w : words) {
        // The second condition bars a break straight after the colon, where lineLength is still
        // the name plus one, so the first line always holds a word.
        if (lineLength + 1 + w.size() > kFoldWidth && lineLength > qsizetype(qstrlen(name)) + 1) {
            out += "\r\n";
            lineLength = 0;
        }
        // The blank separates the words and, after a break, also marks the line as a continuation
        // of the header; without it the line would read as a new header.
        out += ' ' + w;
        lineLength += 1 + w.size();
    }
    return out;
}

// Wraps the text in quotes and puts a backslash before each quote or backslash in it.
// MailboxHeader() calls it for printable ASCII alone, so the narrowing to Latin-1 changes nothing.
QByteArray quotedString(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Goes by the extension after the last dot, in any case of letters, without looking at the
// content: "SCAN.TIF" gives image/tiff. Other extensions, or none, give the general binary type.
QByteArray contentTypeOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QStringLiteral("bmp"))
        return "image/bmp";
    if (suffix == QStringLiteral("jpg") || suffix == QStringLiteral("jpeg"))
        return "image/jpeg";
    if (suffix == QStringLiteral("tif") || suffix == QStringLiteral("tiff"))
        return "image/tiff";
    return "application/octet-stream";
}

// name="x" when the file name is plain, else the RFC 2231 form.
QByteArray fileNameParameter(const char* parameter, const QString& fileName)
{
    // The plain set leaves out the quote and the backslash, so the quoted form below needs no
    // escaping.
    bool plain = !fileName.isEmpty();
    for (const QChar c : fileName) {
        const char16_t u = c.unicode();
        plain = plain && ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '-' || u == '_' || u == ' ');
    }
    if (plain)
        return QByteArray(parameter) + "=\"" + fileName.toLatin1() + '"';
    // The "*" after the parameter marks the value as one with a character set and percent
    // encoding: "ä.bmp" becomes name*=utf-8''%C3%A4.bmp.
    return QByteArray(parameter) + "*=utf-8''" + fileName.toUtf8().toPercentEncoding();
}

// bounded(62) yields 0 to 61, the 62 letters and digits, which keeps the closing NUL of kAlphabet
// out of the token. The numbers come from the system's generator.
QByteArray randomToken(int length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out;
    for (int i = 0; i < length; ++i)
        out += kAlphabet[QRandomGenerator::system()->bounded(62)];
    return out;
}

// Random characters and the clock in milliseconds keep two messages apart, even when both are
// written in the same millisecond. The right side is the sender's domain, or "localhost" where
// IsDomainName() turns that down.
QByteArray messageId(const QString& sender)
{
    QString domain = sender.section(u'@', -1);
    if (!IsDomainName(domain))
        domain = QStringLiteral("localhost");
    return '<' + randomToken(20) + '.' + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '@' +
           domain.toLatin1() + '>';
}

// The text's lines as UTF-8 and whether they can go as they are.
bool plainText(const QList<QByteArray>& lines)
{
    // A CR or LF inside a line fails the test as well. The text then goes as quoted-printable,
    // which writes them as =0D and =0A, so one body line cannot turn into two on the wire.
    for (const QByteArray& line : lines) {
        if (line.size() > kMaxLine)
            return false;
        for (const char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && u != '\t') || u > 0x7E)
                return false;
        }
    }
    return true;
}

}  // namespace

// Characters are replaced one for one, so the length stays the same and CRLF becomes two blanks.
// The Unicode line and paragraph separators are replaced too.
QString OneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return out;
}

// What is left after these tests can stand in a header or between "<" and ">" without quoting,
// which is why MailboxHeader() and AddressListHeader() write addresses as they are.
bool IsAddress(const QString& address)
{
    if (address.isEmpty() || address.size() > 254 || !isPrintableAscii(address))
        return false;
    static const QString kForbidden = QStringLiteral(" <>()[],;:\"\\");
    for (const QChar c : address) {
        if (kForbidden.contains(c))
            return false;
    }
    const qsizetype at = address.lastIndexOf(u'@');
    return at > 0 && at < address.size() - 1 && address.count(u'@') == 1;
}

// Three outcomes: one line when name and value fit into 78 characters, plain text folded at its
// blanks when longer, and encoded words for the rest. For "Subject" a plain value of up to 69
// characters stays on one line.
QByteArray UnstructuredHeader(const char* name, const QString& value)
{
    const QString v = OneLine(value);
    const qsizetype nameLength = qsizetype(qstrlen(name)) + 2;
    // Plain ASCII goes as it is, folded at its blanks; "=?" would read as
    // the start of an encoded word, and readers drop blanks at either end,
    // so such texts are encoded.
    const bool blankEnds = !v.isEmpty() && (v.front() == u' ' || v.back() == u' ');
    if (isPrintableAscii(v) && !v.contains(QStringLiteral("=?")) && !blankEnds) {
        if (nameLength + v.size() <= kFoldWidth)
            return QByteArray(name) + ": " + v.toLatin1();
        // Break before blanks; a line without a blank to break at must still
        // stay below the hard limit, else the text is encoded.
        QList<QByteArray> pieces;
        const QByteArray bytes = v.toLatin1();
        qsizetype start = 0;
        // A piece ends where a run of blanks begins, so each piece after the first carries the
        // blanks before its word: "ab  cd" gives "ab" and "  cd". A reader who takes the line
        // break out gets the text back with every blank in place.
        for (qsizetype i = 1; i <= bytes.size(); ++i) {
            if (i == bytes.size() || (bytes[i] == ' ' && bytes[i - 1] != ' ')) {
                pieces.append(bytes.mid(start, i - start));
                start = i;
            }
        }
        // A piece cannot be broken, so a single one near the hard limit sends the whole value to
        // the encoded form, which can be cut anywhere between characters.
        bool fits = true;
        for (const QByteArray& p : pieces)
            fits = fits && p.size() + nameLength < kMaxLine;
        if (fits && !pieces.isEmpty()) {
            QByteArray out = QByteArray(name) + ':';
            qsizetype lineLength = out.size();
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                // The first piece carries no blank of its own: the one after
                // the colon is the separator.
                const QByteArray piece = i == 0 ? ' ' + pieces[i] : pieces[i];
                // The first piece stays on the line of the name, whatever its length.
                if (i > 0 && lineLength + piece.size() > kFoldWidth) {
                    out += "\r\n";
                    lineLength = 0;
                }
                out += piece;
                lineLength += piece.size();
            }
            return out;
        }
    }
    if (v.isEmpty())
        return QByteArray(name) + ": ";
    return foldWords(name, encodedWords(v));
}

// The display name goes out in the simplest form that holds it: as it is (Jane Doe), quoted (Doe,
// Jane has a comma), or as encoded words. The address is a word of its own, so foldWords() may
// break the line before it.
QByteArray MailboxHeader(const char* name, const QString& displayName, const QString& address)
{
    const QString display = OneLine(displayName).trimmed();
    const QByteArray angle = '<' + address.toLatin1() + '>';
    if (display.isEmpty())
        return QByteArray(name) + ": " + address.toLatin1();
    QList<QByteArray> words;
    if (isPlainPhrase(display))
        words.append(display.toLatin1());
    else if (isPrintableAscii(display) && !display.contains(QStringLiteral("=?")))
        words.append(quotedString(display));
    else
        words = encodedWords(display);
    words.append(angle);
    return foldWords(name, words);
}

// The comma is joined to the address before it, so a folded line starts with a blank and an
// address. An empty list would leave a bare "To:", so produce() skips the header then.
QByteArray AddressListHeader(const char* name, const QStringList& addresses)
{
    QList<QByteArray> words;
    for (qsizetype i = 0; i < addresses.size(); ++i)
        words.append(addresses[i].toLatin1() + (i + 1 < addresses.size() ? "," : ""));
    return foldWords(name, words);
}

// The offset is split after its sign is taken off, as dividing a negative number would put a minus
// into both parts: -18000 seconds are -300 minutes, written "-", "05", "00". The C locale keeps
// the day and month names English.
QByteArray DateText(const QDateTime& when)
{
    const int offset = when.offsetFromUtc() / 60;
    const int a = offset < 0 ? -offset : offset;
    // The sign is a character; two digits each for hours and minutes.
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QChar(offset < 0 ? u'-' : u'+'))
                             .arg(a / 60, 2, 10, QLatin1Char('0'))
                             .arg(a % 60, 2, 10, QLatin1Char('0'));
    return (QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) + u' ' + zone).toLatin1();
}

// Each byte becomes a token of one character or of three ("=" gives "=3D", "é" gives "=C3=A9"),
// and a soft break falls between tokens, not inside one. A blank or tab at the end is encoded,
// since it could be lost on the way: "ab " gives "ab=20".
QByteArray QuotedPrintableLine(const QByteArray& line)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto u = static_cast<unsigned char>(line[i]);
        const bool last = i == line.size() - 1;
        QByteArray token;
        if ((u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last))
            token = QByteArray(1, static_cast<char>(u));
        else
            token = QByteArray("=") + kHex[u >> 4] + kHex[u & 15];
        // At most 76 characters a line, the soft break's "=" included.
        if (lineLength + token.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += token;
        lineLength += token.size();
    }
    return out;
}

// The stream works on its own parts. open() must come before next(), since it fills files_ and
// boundary_, which produce() reads.
MessageStream::MessageStream(MessageParts parts) : parts_(std::move(parts)) {}

MessageStream::~MessageStream() = default;

// All attachments are opened before the first byte is made, so an unreadable path shows up before
// anything is sent. On failure the files opened so far are let go. files_ keeps the order of
// parts_.attachments, so current_ can index both.
bool MessageStream::open(QString& error)
{
    files_.clear();
    for (const QString& path : parts_.attachments) {
        auto f = std::make_unique<QFile>(path);
        if (!QFileInfo(path).isFile() || !f->open(QIODevice::ReadOnly)) {
            error = QStringLiteral("The attachment %1 cannot be read").arg(path);
            files_.clear();
            return false;
        }
        files_.push_back(std::move(f));
    }
    // A boundary that no line of the text holds; base64 and quoted-printable
    // lines can never hold "=_".
    for (;;) {
        // The token is drawn again until no body line contains it. With 35 characters it stays
        // under the 70 that MIME allows a boundary.
        boundary_ = "=_Tessolan_" + randomToken(24);
        bool found = false;
        for (const QString& line : parts_.bodyLines)
            found = found || line.contains(QString::fromLatin1(boundary_));
        if (!found)
            break;
    }
    state_ = State::Head;
    current_ = 0;
    return true;
}

// Queues one line for next(). The line must come without its CRLF, which is added here; ".x" is
// queued as "..x" and CRLF.
void MessageStream::addLine(QByteArrayView line)
{
    if (line.startsWith('.'))
        pending_ += '.';
    pending_ += line;
    pending_ += "\r\n";
}

// Does one step of the message per call and queues its lines in pending_: the headers with the
// whole text, one attachment's headers, one block of its data, or the end. next() calls it until
// enough is queued.
void MessageStream::produce(QString& error, bool& failed)
{
    failed = false;
    switch (state_) {
    case State::Head: {
        QList<QByteArray> text;
        for (const QString& line : parts_.bodyLines)
            text.append(line.toUtf8());
        const bool plain = plainText(text);
        const QByteArray textType = "Content-Type: text/plain; charset=utf-8";
        const QByteArray textEncoding =
            QByteArray("Content-Transfer-Encoding: ") + (plain ? "7bit" : "quoted-printable");
        // The header functions return folded text with CRLF inside. It is split into bare lines
        // here because addLine() adds the line end itself.
        const auto addHeader = [this](const QByteArray& folded) {
            for (const QByteArray& l : folded.split('\n'))
                addLine(l.endsWith('\r') ? l.chopped(1) : l);
        };
        addHeader(MailboxHeader("From", parts_.senderName, parts_.senderAddress));
        if (!parts_.recipients.isEmpty())
            addHeader(AddressListHeader("To", parts_.recipients));
        addHeader(UnstructuredHeader("Subject", parts_.subject));
        addLine("Date: " + DateText(parts_.date.isValid() ? parts_.date : QDateTime::currentDateTime()));
        addLine("Message-ID: " + messageId(parts_.senderAddress));
        addLine("MIME-Version: 1.0");
        if (files_.empty()) {
            addLine(textType);
            addLine(textEncoding);
            addLine("");
        } else {
            // The quotes are required, as the boundary contains "=".
            addLine("Content-Type: multipart/mixed; boundary=\"" + boundary_ + '"');
            addLine("");
            addLine("--" + boundary_);
            addLine(textType);
            addLine(textEncoding);
            addLine("");
        }
        for (const QByteArray& line : text) {
            if (plain) {
                addLine(line);
            } else {
                // The line feeds here are those of the soft breaks; one in the text has been
                // encoded as =0A.
                for (const QByteArray& l : QuotedPrintableLine(line).split('\n'))
                    addLine(l.endsWith('\r') ? l.chopped(1) : l);
            }
        }
        state_ = files_.empty() ? State::Closing : State::PartHeader;
        break;
    }
    case State::PartHeader: {
        const QString path = parts_.attachments[static_cast<qsizetype>(current_)];
        const QString fileName = QFileInfo(path).fileName();
        addLine("--" + boundary_);
        addLine("Content-Type: " + contentTypeOf(path) + "; " + fileNameParameter("name", fileName));
        addLine("Content-Transfer-Encoding: base64");
        addLine("Content-Disposition: attachment; " + fileNameParameter("filename", fileName));
        addLine("");
        // carry_ must be empty at the start of a file, or bytes of the one before would run into
        // it.
        carry_.clear();
        state_ = State::PartData;
        break;
    }
    case State::PartData: {
        QFile& f = *files_[current_];
        const QByteArray block = f.read(kReadBlock);
        // read() returns an empty block both at the end and on an error, so error() decides. An
        // empty file passes and gives a part without data lines.
        if (block.isEmpty() && f.error() != QFileDevice::NoError) {
            error = QStringLiteral("The attachment %1 cannot be read").arg(f.fileName());
            failed = true;
            return;
        }
        carry_ += block;
        const bool end = block.isEmpty() || f.atEnd();
        qsizetype used = 0;
        // Whole groups of 57 bytes give lines of 76 characters without "=" padding. The rest waits
        // in carry_ for the next block, since padding may stand only at the end of the data. A
        // file of 100 bytes gives one full line, and its last 43 bytes a line of 60 characters.
        while (carry_.size() - used >= kBase64Group) {
            addLine(carry_.mid(used, kBase64Group).toBase64());
            used += kBase64Group;
        }
        carry_.remove(0, used);
        if (end) {
            if (!carry_.isEmpty())
                addLine(carry_.toBase64());
            carry_.clear();
            f.close();
            ++current_;
            state_ = current_ < files_.size() ? State::PartHeader : State::Closing;
        }
        break;
    }
    case State::Closing:
        if (!files_.empty())
            addLine("--" + boundary_ + "--");
        // Written past addLine(), which would double the dot and leave the message without its
        // end.
        pending_ += ".\r\n";
        state_ = State::Done;
        break;
    case State::Done:
        break;
    }
}

// maxBytes must be above zero, as with 0 nothing would be produced and atEnd() would not turn
// true. On failure out gets nothing from this call.
bool MessageStream::next(QByteArray& out, qsizetype maxBytes, QString& error)
{
    while (pending_.size() - pendingStart_ < maxBytes && state_ != State::Done) {
        bool failed = false;
        produce(error, failed);
        if (failed)
            return false;
    }
    // Whole lines only, so that every piece can be shown line by line.
    qsizetype end = pending_.size();
    if (end - pendingStart_ > maxBytes) {
        // Looks for the first line end at or after the last byte allowed, so a piece may run over
        // maxBytes by the rest of a line: with a limit of 10 and a line feed at offset 14, it has
        // 15 bytes.
        const qsizetype cut = pending_.indexOf('\n', pendingStart_ + maxBytes - 1);
        end = cut < 0 ? pending_.size() : cut + 1;
    }
    out += QByteArrayView(pending_).sliced(pendingStart_, end - pendingStart_);
    pendingStart_ = end;
    if (pendingStart_ == pending_.size()) {
        // atEnd() tests whether pending_ is empty, so a fully handed out buffer has to be cleared.
        pending_.clear();
        pendingStart_ = 0;
    } else if (pendingStart_ > (qsizetype(1) << 20)) {
        // Handed out bytes are cut off once they pass 1 MiB, which spares moving the rest of the
        // buffer on every call.
        pending_.remove(0, pendingStart_);
        pendingStart_ = 0;
    }
    return true;
}

// Runs open() and next() just as a sender would. After a failure out may already hold the
// beginning of the message.
bool MessageStream::Compose(const MessageParts& parts, QByteArray& out, QString& error)
{
    MessageStream s(parts);
    if (!s.open(error))
        return false;
    while (!s.atEnd()) {
        if (!s.next(out, 1 << 20, error))
            return false;
    }
    return true;
}

}  // namespace mail
