// The message the SMTP client sends, in the form it goes over the wire after
// DATA: header lines, the text, the attachments, each line ended by CRLF and
// dot-stuffed, and the closing "." line.
//
// Decisions (RFC 5322, 2045-2047, 2231, 5321):
// - Header values are one line: CR, LF, NUL and the other control characters
//   of a subject or a name become blanks, so nothing typed can start a header
//   of its own. Values outside printable ASCII are written as UTF-8 encoded
//   words ("=?UTF-8?B?...?="), never narrowed to a single-byte code page.
// - The text is UTF-8: sent as it is (7bit) while every line is printable
//   ASCII of at most 998 bytes, else quoted-printable, which keeps lines of
//   any length whole (soft line breaks) and leaves every byte as typed.
// - Without attachments the message is a single text/plain part; with them
//   multipart/mixed, the text first, then each file base64-encoded in lines
//   of 76 characters with its name and a content type by its extension.
// - Every line that starts with "." gets a second one (RFC 5321 4.5.2), so
//   no line of the message ends it early. Only the text can start a line with
//   "."; the rule is applied to every line all the same.
// - The attachments are read while the message is sent, a block at a time,
//   so a large page is never held in memory twice.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace mail {

// The text with every control character (CR, LF and NUL among them) made a
// blank: what a header line may carry.
QString OneLine(const QString& text);

// True for an address the envelope may carry: printable ASCII without
// blanks, "<", ">", "(", ")", ",", ";" or quotes, one "@" with text on
// both sides, at most 254 characters.
bool IsAddress(const QString& address);

// "Name: value" for a text field (Subject), folded, encoded where needed,
// without the final CRLF.
QByteArray UnstructuredHeader(const char* name, const QString& value);
// "Name: display <address>", the display name quoted or encoded as needed;
// the address alone when the display name is empty.
QByteArray MailboxHeader(const char* name, const QString& displayName, const QString& address);
// "Name: a@x, b@y", folded between the addresses, without the final CRLF.
// The addresses are ones IsAddress accepts.
QByteArray AddressListHeader(const char* name, const QStringList& addresses);
// The date of a Date line (RFC 5322 3.3): "Thu, 17 Dec 2026 16:24:14 -0500",
// in the zone when carries.
QByteArray DateText(const QDateTime& when);

// One line of text as quoted-printable lines (soft breaks "=" CRLF between
// them), without the final CRLF.
QByteArray QuotedPrintableLine(const QByteArray& line);

struct MessageParts {
    QString senderName;
    QString senderAddress;
    QStringList recipients;  // the To line's addresses; no To line when empty
    QString subject;
    QStringList bodyLines;
    QStringList attachments;  // file paths
    QDateTime date;           // current time when not valid
};

class MessageStream {
public:
    explicit MessageStream(MessageParts parts);
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // Opens every attachment; false with the reason when one cannot be read.
    bool open(QString& error);
    // Appends the next whole lines, about maxBytes of them, to out; the last
    // piece ends with the "." line. False with the reason when an attachment
    // cannot be read on: the message must then not be ended.
    bool next(QByteArray& out, qsizetype maxBytes, QString& error);
    bool atEnd() const { return state_ == State::Done && pending_.isEmpty(); }

    // The whole wire form at once (tests, small messages).
    static bool Compose(const MessageParts& parts, QByteArray& out, QString& error);

private:
    enum class State { Head, PartHeader, PartData, Closing, Done };
    void produce(QString& error, bool& failed);
    void addLine(QByteArrayView line);

    MessageParts parts_;
    QByteArray boundary_;
    std::vector<std::unique_ptr<QFile>> files_;
    std::size_t current_ = 0;
    QByteArray carry_;
    QByteArray pending_;
    qsizetype pendingStart_ = 0;
    State state_ = State::Head;
};

}  // namespace mail
