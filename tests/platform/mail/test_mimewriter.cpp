// The message as Python's email package reads it: headers that cannot be
// split by what the user typed, texts in any script, bodies whose lines come
// back as typed, attachments byte for byte.
#include "platform/mail/mimewriter.h"
#include "tests/platform/mail/mailpeers.h"
#include "tests/support/testsupport.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using mailpeers::ParsedMail;

// The message as the server stores it: undone dot-stuffing, without the
// final "." line.
QByteArray stored(const QByteArray& wire)
{
    // EXPECT only records a failure, so the rest still runs on a wire text with a wrong ending.
    EXPECT_TRUE(wire.endsWith("\r\n.\r\n"));
    QByteArray out;
    // Dropping three bytes takes off ".\r\n" and keeps the line end before it. "a\r\n..\r\n.\r\n"
    // becomes "a\r\n..\r\n", splits into "a\r", "..\r" and an empty tail, and comes out as
    // "a\r\n.\r\n". An empty line of the message is "\r" here, so the isEmpty test does not drop
    // it.
    for (const QByteArray& line : wire.chopped(3).split('\n')) {
        if (line.isEmpty())
            continue;
        out += line.startsWith('.') ? line.mid(1) : line;
        out += '\n';
    }
    return out;
}

// Takes the parts the whole way: composed, turned back into the stored form, written to a file and
// read by Python. wireOut gets the bytes as sent, dots still doubled. Each call with the same dir
// overwrites m.eml, so a test keeps the returned values and not the file.
ParsedMail parse(const QTemporaryDir& dir, const mail::MessageParts& parts, QByteArray* wireOut = nullptr)
{
    QByteArray wire;
    QString error;
    EXPECT_TRUE(mail::MessageStream::Compose(parts, wire, error)) << error.toStdString();
    if (wireOut)
        *wireOut = wire;
    const QString path = dir.path() + QStringLiteral("/m.eml");
    testsupport::WriteFile(path, stored(wire));
    return mailpeers::ParseMail(path);
}

// The body lines as the reader gives them back.
QStringList bodyLines(const QString& body, bool multipart)
{
    QString b = body;
    // A single-part body ends with the line end of its last line, which split would turn into an
    // extra empty line. In a multipart message the line end before the boundary belongs to the
    // boundary, so nothing is taken off. Only one is removed: "a\n\n" gives "a" and "", as typed.
    if (!multipart && b.endsWith(u'\n'))
        b.chop(1);
    // Splitting an empty string gives one empty line, not an empty list. A body of a single empty
    // line would therefore also read as no lines, so it cannot serve as a test body here.
    if (b.isEmpty())
        return {};
    return b.split(u'\n');
}

TEST(MimeWriter, HeaderTextsComeBackAsTypedAndNothingStartsAHeaderOfItsOwn)
{
    QTemporaryDir dir;
    const QString longAscii = QStringLiteral("Kopie der Seiten ").repeated(20);
    // No blank to fold at, and longer than the 998 bytes a line may have, unlike the long text
    // above with its many blanks.
    const QString oneLongWord = QString(1500, u'x');
    // The emoji take two UTF-16 units and four UTF-8 bytes each, so a cut inside a character would
    // show. The text that already looks like an encoded word must come back literally and not
    // decoded.
    const QString cases[] = {
        QStringLiteral("Kopie"),
        QString(),
        QStringLiteral("Grüße aus Köln – Seite 1/3"),
        longAscii,
        oneLongWord,
        QStringLiteral("日本語のテキスト").repeated(12),
        QStringLiteral("Smile \U0001F600 and more \U0001F4E7").repeated(6),
        QStringLiteral("=?utf-8?q?not_a_word?= as typed"),
        QStringLiteral("  leading and  double  blanks "),
        QStringLiteral("quote \" and backslash \\ and (comment)"),
    };
    for (const QString& subject : cases) {
        // Every subject is tried with every name. The comma and the quotes have a meaning in an
        // address line: unquoted, "Müller, Max" would read as two entries.
        for (const QString& name : {QStringLiteral("Max Müller"), QStringLiteral("Müller, Max \"Büro\""),
                                    QStringLiteral("Plain Name"), QStringLiteral("Dr. A. Smith")}) {
            mail::MessageParts parts;
            parts.senderName = name;
            parts.senderAddress = QStringLiteral("max@example.org");
            parts.subject = subject;
            QByteArray wire;
            const ParsedMail m = parse(dir, parts, &wire);
            ASSERT_TRUE(m.ok) << m.error.toStdString();
            EXPECT_EQ(m.subject, subject) << subject.toStdString();
            EXPECT_EQ(m.fromName, name) << name.toStdString();
            EXPECT_EQ(m.fromAddress, QStringLiteral("max@example.org"));
            // Python's email package notes malformed input as defects rather than refusing it, so
            // correct values alone do not show that the message is well formed.
            EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
            EXPECT_LE(m.json.value(QStringLiteral("longest_line")).toInt(), 998);
            EXPECT_EQ(m.json.value(QStringLiteral("bare_line_ends")).toInt(), 0);
            // Measures the bytes as sent, before dot-stuffing is undone. The limit of 998 does not
            // include the line end, so the "\r" left by the split is taken off first.
            for (const QByteArray& line : wire.split('\n'))
                EXPECT_FALSE(line.chopped(line.endsWith('\r') ? 1 : 0).size() > 998);
        }
    }
}

TEST(MimeWriter, TheDateLineReadsAsTheSameMomentInItsZone)
{
    QTemporaryDir dir;
    // A moment in each zone, the offsets a strict reader must take.
    const QDateTime utc(QDate(2026, 12, 17), QTime(16, 24, 14), Qt::UTC);
    struct Case {
        int offsetSeconds;
        const char* zone;
    };
    // The offsets include half hours (5 * 3600 + 1800 seconds is "+0530") and one below an hour:
    // -45 * 60 must keep its minus sign though the hour part is zero.
    const Case cases[] = {
        {0, "+0000"}, {-5 * 3600, "-0500"}, {2 * 3600, "+0200"}, {5 * 3600 + 1800, "+0530"},
        {-(3 * 3600 + 1800), "-0330"}, {14 * 3600, "+1400"}, {-12 * 3600, "-1200"}, {-45 * 60, "-0045"},
    };
    for (const Case& c : cases) {
        // Only the clock reading changes, not the moment. At +1400, 16:24 on the 17th becomes
        // 06:24 on the 18th, so the day must come from the shifted time, and every row expects the
        // same epoch seconds.
        const QDateTime local = utc.toOffsetFromUtc(c.offsetSeconds);
        EXPECT_TRUE(mail::DateText(local).endsWith(QByteArray(" ") + c.zone)) << mail::DateText(local).constData();
        mail::MessageParts parts;
        parts.senderAddress = QStringLiteral("max@example.org");
        parts.date = local;
        QByteArray wire;
        const ParsedMail m = parse(dir, parts, &wire);
        ASSERT_TRUE(m.ok) << m.error.toStdString();
        EXPECT_EQ(m.json.value(QStringLiteral("date_epoch")).toDouble(), utc.toSecsSinceEpoch())
            << c.zone << ": " << wire.left(wire.indexOf("MIME-Version")).constData();
        // The default -9999 keeps a missing value from passing as the 0 that the UTC row expects.
        EXPECT_EQ(m.json.value(QStringLiteral("date_offset_minutes")).toInt(-9999), c.offsetSeconds / 60) << c.zone;
        EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
    }
    // The day and month names are English whatever the locale.
    EXPECT_EQ(mail::DateText(utc), QByteArray("Thu, 17 Dec 2026 16:24:14 +0000"));
}

TEST(MimeWriter, TheToLineNamesEveryRecipient)
{
    QTemporaryDir dir;
    // Twelve addresses of 31 or 32 characters are far too long for one line, so this list forces
    // folding.
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many.append(QStringLiteral("empfaenger.nummer.%1@example.org").arg(i));
    const QStringList cases[] = {
        {QStringLiteral("anna@example.org")},
        {QStringLiteral("anna@example.org"), QStringLiteral("bert@example.org")},
        many,
        {},
    };
    for (const QStringList& to : cases) {
        mail::MessageParts parts;
        parts.senderAddress = QStringLiteral("max@example.org");
        parts.recipients = to;
        QByteArray wire;
        const ParsedMail m = parse(dir, parts, &wire);
        ASSERT_TRUE(m.ok) << m.error.toStdString();
        if (to.isEmpty()) {
            // Qt returns undefined, not null, for a key that is absent, so this holds only if the
            // script prints "to" as an explicit null.
            EXPECT_TRUE(m.json.value(QStringLiteral("to")).isNull());
            continue;
        }
        QStringList read;
        for (const QJsonValue v : m.json.value(QStringLiteral("to_addresses")).toArray())
            read.append(v.toString());
        EXPECT_EQ(read, to);
        EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
        // The size still counts the "\r", which leaves 79 characters of text.
        for (const QByteArray& line : wire.split('\n'))
            EXPECT_LE(line.size(), 80) << "header lines are folded";
    }
}

TEST(MimeWriter, LineBreaksInHeaderValuesBecomeBlanks)
{
    QTemporaryDir dir;
    mail::MessageParts parts;
    parts.senderName = QStringLiteral("Max\r\nBcc: victim@example.org");
    parts.senderAddress = QStringLiteral("max@example.org");
    // QStringLiteral takes its length from the array, so the text after the NUL stays in the
    // subject; the next line adds a second NUL.
    parts.subject = QStringLiteral("Hallo\r\nBcc: evil@example.org\nX-Evil: 1\0zero");
    parts.subject.append(QChar(0)).append(QStringLiteral("end"));
    QByteArray wire;
    const ParsedMail m = parse(dir, parts, &wire);
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    // Looks for the names only at the start of a line: the typed words may stay inside the value,
    // but must not begin a header.
    EXPECT_FALSE(wire.contains("\nBcc:"));
    EXPECT_FALSE(wire.contains("\nX-Evil:"));
    EXPECT_FALSE(wire.contains('\0'));
    // The expected text comes from OneLine itself, so this ties the written subject to that
    // function; the next check shows that no line break is left.
    EXPECT_EQ(m.subject, mail::OneLine(parts.subject));
    EXPECT_FALSE(m.subject.contains(u'\n'));
    EXPECT_EQ(m.fromAddress, QStringLiteral("max@example.org"));
}

TEST(MimeWriter, BodyLinesComeBackWholeWithOrWithoutAttachments)
{
    QTemporaryDir dir;
    const QString attachment = dir.path() + QStringLiteral("/1.BMP");
    // The explicit length is needed because the data holds a NUL, where a plain C string would
    // end.
    testsupport::WriteFile(attachment, QByteArray("BM\0\1\2", 5));
    // Lone dots test the stuffing, "a=b =3D" the escaping of text that looks escaped already, and
    // trailing blanks and empty lines what is easily lost. The 5000 letters exceed the line limit,
    // and 3000 "ä" are 6000 bytes in UTF-8, so breaks can fall between the two bytes of a
    // character.
    const QStringList bodies[] = {
        {},
        {QStringLiteral("Eine Zeile")},
        {QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".Punkt vorn"), QStringLiteral("")},
        {QStringLiteral("Grüße"), QStringLiteral("…und € 5"), QStringLiteral("\U0001F600")},
        {QString(5000, u'a'), QStringLiteral("kurz")},
        {QString(3000, u'ä') + QStringLiteral(" Ende")},
        {QStringLiteral("trailing blanks   "), QStringLiteral("tab\tinside\t"), QStringLiteral("a=b =3D")},
        {QStringLiteral("--=_Tessolan_ looks like a boundary"), QStringLiteral("From the start")},
        {QString(), QString(), QStringLiteral("after two empty lines"), QString()},
    };
    for (const bool withAttachment : {false, true}) {
        for (const QStringList& lines : bodies) {
            mail::MessageParts parts;
            parts.senderAddress = QStringLiteral("max@example.org");
            parts.bodyLines = lines;
            if (withAttachment)
                parts.attachments = {attachment};
            QByteArray wire;
            const ParsedMail m = parse(dir, parts, &wire);
            ASSERT_TRUE(m.ok) << m.error.toStdString();
            EXPECT_EQ(bodyLines(m.body, withAttachment), lines) << lines.join(u'|').left(80).toStdString();
            EXPECT_EQ(m.json.value(QStringLiteral("body_charset")).toString(), QStringLiteral("utf-8"));
            EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
            EXPECT_LE(m.json.value(QStringLiteral("longest_line")).toInt(), 998);
            EXPECT_EQ(m.attachments.size(), withAttachment ? 1u : 0u);
            // No line of the body ends the message early.
            EXPECT_EQ(wire.indexOf("\r\n.\r\n"), wire.size() - 5);
        }
    }
}

TEST(MimeWriter, AttachmentsComeBackByteForByteWithTheirNamesAndTypes)
{
    QTemporaryDir dir;
    struct File {
        const char* name;
        qsizetype size;
        const char* type;
    };
    // Sizes around the base64 line (57 bytes) and the read block.
    const File files[] = {
        {"1.BMP", 0, "image/bmp"},       {"2.JPG", 1, "image/jpeg"},       {"3.TIF", 56, "image/tiff"},
        {"4.TIF", 57, "image/tiff"},     {"5.BMP", 58, "image/bmp"},       {"6.JPG", 57 * 1024, "image/jpeg"},
        {"7.BMP", 57 * 1024 + 1, "image/bmp"}, {"8.BMP", 300001, "image/bmp"}, {"seite.dat", 10, "application/octet-stream"},
    };
    mail::MessageParts parts;
    parts.senderAddress = QStringLiteral("max@example.org");
    parts.bodyLines = {QStringLiteral("Anbei die Seiten.")};
    // Kept in the order of files, as the checks below compare by index; the attachments must
    // therefore come back in the order they were added.
    std::vector<QByteArray> contents;
    // 57 bytes make 76 base64 characters, so 57 * 1024 bytes fill exactly 1024 lines and one byte
    // more starts another. 300001 bytes are 5263 full lines and 10 bytes over.
    for (const File& f : files) {
        QByteArray bytes(f.size, '\0');
        // Random bytes differ from run to run and can include NUL, line ends and dots.
        for (char& b : bytes)
            b = static_cast<char>(QRandomGenerator::global()->bounded(256));
        const QString path = dir.path() + u'/' + QString::fromLatin1(f.name);
        ASSERT_TRUE(testsupport::WriteFile(path, bytes));
        parts.attachments.append(path);
        contents.push_back(bytes);
    }
    const ParsedMail m = parse(dir, parts);
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    // ASSERT, since the loop indexes m.attachments by the count of files.
    ASSERT_EQ(m.attachments.size(), std::size(files));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(m.attachments[i].fileName, QString::fromLatin1(files[i].name));
        EXPECT_EQ(m.attachments[i].contentType, QString::fromLatin1(files[i].type));
        EXPECT_EQ(m.attachments[i].data, contents[i]) << files[i].name;
    }
    EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
    EXPECT_EQ(m.json.value(QStringLiteral("content_type")).toString(), QStringLiteral("multipart/mixed"));
}

// Compose must fail with nothing in wire, so that no half message exists, and the error must name
// the file.
TEST(MimeWriter, AMissingAttachmentStopsTheMessageBeforeItStarts)
{
    mail::MessageParts parts;
    parts.senderAddress = QStringLiteral("max@example.org");
    parts.attachments = {QStringLiteral("/nonexistent/1.BMP")};
    QByteArray wire;
    QString error;
    EXPECT_FALSE(mail::MessageStream::Compose(parts, wire, error));
    EXPECT_TRUE(wire.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("1.BMP")));
}

TEST(MimeWriter, Addresses)
{
    for (const char* good : {"max@example.org", "a.b+c@sub.example.de", "x@localhost"})
        EXPECT_TRUE(mail::IsAddress(QString::fromLatin1(good))) << good;
    // The entry with "RCPT TO" would add a command of its own if it reached the server, and a line
    // break at the very end is refused too. This list is read as UTF-8 because of the "ü".
    for (const char* bad : {"", "max", "@example.org", "max@", "a@b@c", "Max Müller <max@example.org>", "max @example.org",
                            "max@example.org>\r\nRCPT TO:<x@y.org", "max@example.org\n", "müller@example.org",
                            "<max@example.org>", "a,b@example.org"})
        EXPECT_FALSE(mail::IsAddress(QString::fromUtf8(bad))) << bad;
}

TEST(MimeWriter, QuotedPrintableLinesStayShortAndKeepEveryByte)
{
    // Every byte value, at every position relative to the soft breaks.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Twelve shifts, 0 to 77, move each byte value to different columns, so that soft breaks fall
    // at different places in and around the escapes.
    for (int shift = 0; shift < 80; shift += 7) {
        // The added blank makes the line end in one, which quoted-printable must escape.
        const QByteArray line = QByteArray(shift, 'a') + all + ' ';
        const QByteArray qp = mail::QuotedPrintableLine(line);
        QByteArray decoded;
        // A small decoder, independent of the code under test. Raw CR or LF bytes from the input
        // would be taken for line ends here and be missing from decoded, so they must arrive
        // escaped.
        for (const QByteArray& l : qp.split('\n')) {
            QByteArray part = l.endsWith('\r') ? l.chopped(1) : l;
            // Checked before the chop, so the "=" of a soft break counts towards the 76.
            EXPECT_LE(part.size(), 76);
            // A "=" that stands for itself is written "=3D", so one at the end of a line can only
            // be a soft break and adds no byte.
            const bool soft = part.endsWith('=');
            if (soft)
                part.chop(1);
            for (qsizetype i = 0; i < part.size(); ++i) {
                if (part[i] == '=') {
                    decoded += static_cast<char>(part.mid(i + 1, 2).toInt(nullptr, 16));
                    // Together with the loop's own step this passes all three characters: "=3D"
                    // gives the one byte 0x3D.
                    i += 2;
                } else {
                    decoded += part[i];
                }
            }
        }
        EXPECT_EQ(decoded, line);
        EXPECT_FALSE(qp.endsWith(' ')) << "a blank at the end of a line would be lost";
    }
}

}  // namespace
