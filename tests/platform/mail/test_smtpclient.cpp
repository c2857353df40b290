// The SMTP client against aiosmtpd: the commands the server saw, the message
// it received, STARTTLS and TLS from the first byte with a checked
// certificate, no mail in the clear, and the ways a server (a hostile one of
// our own among them) or a value can make a send fail.
#include "platform/mail/smtpclient.h"
#include "tests/platform/mail/clientrunner.h"
#include "tests/platform/mail/mailpeers.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testsupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using mail::SmtpClient;
using mail::SmtpRequest;
using mailpeers::SmtpPeer;
using Runner = mailpeers::ClientRunner<SmtpClient, SmtpRequest>;

const QString kSender = QStringLiteral("max@example.org");

// Each test gets its own fixture object, and with it a fresh body and an empty directory. The
// trusted authority and the rule for plain loopback connections belong to the whole process
// instead, so SetUp and TearDown have to manage them around each test.
class SmtpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const mailpeers::Certificates& certs = mailpeers::TestCertificates();
        // When the certificates could not be made, the test stops here with the reason, as gtest
        // does not run the body after a fatal failure in SetUp.
        ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
        mail::SetExtraTrustedCertificates(certs.authority());
    }
    void TearDown() override
    {
        // Both settings would otherwise outlast the test. The second is changed by one test only,
        // but putting it back here also covers the case that an ASSERT ends that test early.
        mail::SetExtraTrustedCertificates({});
        mail::SetPlainToLoopback(true);
    }

    // A client set up for a plain mail to one recipient.
    void prepare(SmtpClient& c, const QString& server)
    {
        c.setHost(server);
        c.setPort(QStringLiteral("smtp"));
        // This name is what the server sees after EHLO or HELO, and the expected command lists
        // repeat it literally.
        c.setSignOn(QStringLiteral("tessolan.example"));
        c.setSender(kSender);
        c.setSenderName(QStringLiteral("Max"));
        c.setRecipients({QStringLiteral("anna@example.org")});
        c.setSubject(QStringLiteral("Kopie"));
        // The client asks for the body line by line, counting from 1, and false marks the end.
        // With the body {"Hallo"}, n = 1 yields "Hallo" and n = 2 ends the text. The function
        // reads the member when it is called, so a test may still change body after prepare(). It
        // holds a pointer to the fixture, so a client must not ask for lines after the fixture is
        // gone.
        c.setOnGetData([this](int n, QString& line) {
            if (n > body.size())
                return false;
            line = body[n - 1];
            return true;
        });
    }

    QStringList body{QStringLiteral("Hallo")};
    // Removed together with its files when the fixture is destroyed, so attachments of one test
    // are not there in the next.
    QTemporaryDir dir;
};

// The mail is checked at three places: the commands the server recorded, the envelope it stored,
// and the message as parsed back from the stored file. The values are picked so that an error in
// encoding, dot handling or line length would change what comes back.
TEST_F(SmtpClientTest, AMailReachesTheServerWithTheseCommandsAndComesBackAsSent)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    c.setSenderName(QStringLiteral("Max Müller"));
    // The empty entry must vanish and the blanks around the last address must be cut off, so that
    // three entries lead to two RCPT TO commands.
    c.setRecipients({QStringLiteral("anna@example.org"), QString(), QStringLiteral("  bert@example.org ")});
    c.setSubject(QStringLiteral("Grüße – drei Seiten"));
    // Lines that are awkward for SMTP: a single dot would end the message, a leading dot could be
    // swallowed, the umlauts and the euro sign are not ASCII, and 1500 characters are more than
    // the 998 that a line of a message may have.
    body = {QStringLiteral("Zeile 1"), QStringLiteral("."), QStringLiteral("Ümlaut und €"), QString(1500, u'z'),
            QStringLiteral(".vorn")};
    std::vector<QByteArray> pages;
    QStringList paths;
    for (int n = 1; n <= 2; ++n) {
        // The sizes are 70003 and 140003 bytes. Divided by three they leave remainders of 1 and 2,
        // so both kinds of Base64 padding occur at the end of an attachment.
        QByteArray bytes(70000 * n + 3, '\0');
        // Random bytes cover zeros, line ends and values above 127, which a text conversion on the
        // way would damage. The contents differ from run to run, so they are kept in pages for the
        // comparison.
        for (char& b : bytes)
            b = static_cast<char>(QRandomGenerator::global()->bounded(256));
        const QString path = dir.path() + QStringLiteral("/%1.BMP").arg(n);
        ASSERT_TRUE(testsupport::WriteFile(path, bytes));
        pages.push_back(bytes);
        paths.append(path);
    }
    c.setAttachments(paths);

    Runner r(c);
    // Only bytes of the message the server takes count as its progress.
    int progress = 0;
    QObject::connect(&c, &SmtpClient::messageProgress, &c, [&progress] { ++progress; });
    EXPECT_EQ(r.run(&SmtpClient::requestConnect), 0) << c.errorText().toStdString();
    EXPECT_EQ(r.run(&SmtpClient::requestHelo), 0) << c.errorText().toStdString();
    EXPECT_FALSE(c.isEncrypted()) << "the peer offers no STARTTLS; on loopback that is allowed";
    // Connecting and greeting also send bytes, but they must not move the progress of the message.
    EXPECT_EQ(progress, 0);
    // The clock is read before and after the send, in whole seconds like the Date line, so the
    // date must lie between the two values, ends included.
    const qint64 sentFrom = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(r.run(&SmtpClient::requestMail), 0) << c.errorText().toStdString();
    const qint64 sentUntil = QDateTime::currentSecsSinceEpoch();
    EXPECT_GT(progress, 0);
    const int afterMessage = progress;
    EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0) << c.errorText().toStdString();
    // QUIT travels after the message and must leave the count where it was.
    EXPECT_EQ(progress, afterMessage);
    EXPECT_FALSE(c.isConnected());
    // Connect, greeting, mail and QUIT make four requests, and each has to report its end exactly
    // once.
    EXPECT_EQ(r.completions, 4);

    EXPECT_EQ(peer.commands(), (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("MAIL FROM:<max@example.org>"),
                                            QStringLiteral("RCPT TO:<anna@example.org>"),
                                            QStringLiteral("RCPT TO:<bert@example.org>"), QStringLiteral("DATA"),
                                            QStringLiteral("QUIT")}));
    const auto received = peer.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, kSender);
    EXPECT_EQ(received[0].rcptTos, (QStringList{QStringLiteral("anna@example.org"), QStringLiteral("bert@example.org")}));
    const mailpeers::ParsedMail m = mailpeers::ParseMail(received[0].emlPath);
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    EXPECT_EQ(m.subject, QStringLiteral("Grüße – drei Seiten"));
    EXPECT_EQ(m.fromName, QStringLiteral("Max Müller"));
    EXPECT_EQ(m.fromAddress, kSender);
    // The To line names the recipients the envelope carried; the Date line
    // is the moment of the send in this machine's zone.
    QStringList to;
    for (const QJsonValue v : m.json.value(QStringLiteral("to_addresses")).toArray())
        to.append(v.toString());
    EXPECT_EQ(to, received[0].rcptTos);
    const QJsonValue date = m.json.value(QStringLiteral("date_epoch"));
    // Without a date that could be parsed there is no number here, and the range checks below
    // would compare a default value. The message shows the date's text instead.
    ASSERT_TRUE(date.isDouble()) << m.json.value(QStringLiteral("date")).toString().toStdString();
    EXPECT_GE(date.toDouble(), sentFrom);
    EXPECT_LE(date.toDouble(), sentUntil);
    // The default of -9999 keeps a missing offset from passing as 0, which is a valid offset. The
    // expected value is this machine's offset at the very moment of the date, so summer time is
    // taken into account: 7200 seconds give 120 minutes.
    EXPECT_EQ(m.json.value(QStringLiteral("date_offset_minutes")).toInt(-9999),
              QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.toDouble())).offsetFromUtc() / 60);
    // Equal lists mean that the doubled dots were undone and that the long line came back in one
    // piece.
    EXPECT_EQ(m.body.split(u'\n'), body);
    ASSERT_EQ(m.attachments.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(m.attachments[i].fileName, QStringLiteral("%1.BMP").arg(i + 1));
        EXPECT_EQ(m.attachments[i].data, pages[i]);
    }
    EXPECT_TRUE(m.defects.isEmpty());
    // The protocol lines shown, the message's lines among them.
    EXPECT_TRUE(r.shown.contains(QStringLiteral("> MAIL FROM:<max@example.org>")));
    // The body's line with the single dot, with a second dot put in front because a lone dot would
    // end the message. The server takes it away again.
    EXPECT_TRUE(r.shown.contains(QStringLiteral("> ..")));
    // 57 bytes make a Base64 line of 76 characters. The right side is 140000 / 57 = 2456, well
    // below what the two attachments with their 210006 bytes need, so the check holds without
    // counting the headers.
    EXPECT_GT(r.shown.size(), 2 * 70000 / 57);
}

// Here the upgrade is part of requestHelo, not of requestConnect: greeting, STARTTLS and a second
// greeting under TLS are one request for the caller.
TEST_F(SmtpClientTest, StartTlsIsTakenWhenOfferedAndTheMailGoesEncrypted)
{
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    SmtpPeer peer(QStringLiteral("normal"), certs.serverCert, certs.serverKey);
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    Runner r(c);
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0) << c.errorText().toStdString();
    ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0) << c.errorText().toStdString();
    EXPECT_TRUE(c.isEncrypted());
    EXPECT_EQ(r.run(&SmtpClient::requestMail), 0) << c.errorText().toStdString();
    EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0);
    const auto log = peer.commandLog();
    QStringList plain, secure;
    // Sorts the commands by whether they arrived under TLS. The order within each list is kept, so
    // both can be compared as a whole.
    for (const auto& cmd : log)
        (cmd.tls ? secure : plain).append(cmd.line);
    // What was readable on the way: the greeting and STARTTLS, but neither sender nor recipient.
    EXPECT_EQ(plain, (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("STARTTLS")}));
    EXPECT_EQ(secure, (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("MAIL FROM:<max@example.org>"),
                                   QStringLiteral("RCPT TO:<anna@example.org>"), QStringLiteral("DATA"),
                                   QStringLiteral("QUIT")}));
    ASSERT_EQ(peer.messages().size(), 1u);
    EXPECT_TRUE(peer.messages()[0].tls);
}

TEST_F(SmtpClientTest, ACertificateThatFailsTheCheckEndsTheConnectionBeforeTheMail)
{
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    const std::pair<QString, QString> wrong[] = {{certs.untrustedCert, certs.untrustedKey},
                                                 {certs.wrongNameCert, certs.wrongNameKey}};
    for (const auto& [cert, key] : wrong) {
        SmtpPeer peer(QStringLiteral("normal"), cert, key);
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        SmtpClient c;
        prepare(c, peer.server());
        Runner r(c);
        // The connect still succeeds, since the certificate comes into play only when STARTTLS is
        // taken during the greeting.
        ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
        EXPECT_EQ(r.run(&SmtpClient::requestHelo), mail::kErrorSecurity) << cert.toStdString();
        EXPECT_FALSE(c.errorText().isEmpty());
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(r.run(&SmtpClient::requestMail), mailpeers::kRefused);
        // No second EHLO: the client ended the connection at the failed check and did not go on in
        // the clear.
        EXPECT_EQ(peer.commands(), (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("STARTTLS")}));
        EXPECT_TRUE(peer.messages().empty());
    }
}

TEST_F(SmtpClientTest, StartTlsOfferedAndRefusedIsNotFollowedInTheClear)
{
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    SmtpPeer peer(QStringLiteral("refuse-tls"), certs.serverCert, certs.serverKey);
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    Runner r(c);
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
    // A refusal by the server is returned as its own reply code, here 454, while failures the
    // client finds itself come as mail::kError values.
    EXPECT_EQ(r.run(&SmtpClient::requestHelo), 454);
    EXPECT_TRUE(c.errorText().contains(QStringLiteral("TLS not available")));
    EXPECT_FALSE(c.isConnected());
    // After the refused STARTTLS nothing more was sent, so the server did not learn the sender or
    // a recipient.
    EXPECT_EQ(peer.commands(), (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("STARTTLS")}));
}

TEST_F(SmtpClientTest, OnTheTlsPortTheConnectionIsEncryptedFromTheFirstByte)
{
    EXPECT_EQ(SmtpClient().implicitTlsPort(), 465);
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    {
        SmtpPeer peer(QStringLiteral("normal"), certs.serverCert, certs.serverKey, SmtpPeer::Tls::FromTheFirstByte);
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        SmtpClient c;
        prepare(c, peer.server());
        c.setImplicitTlsPort(peer.port());
        Runner r(c);
        ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0) << c.errorText().toStdString();
        // Already true before the greeting, unlike with STARTTLS, where requestHelo brings the
        // encryption.
        EXPECT_TRUE(c.isEncrypted());
        ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&SmtpClient::requestMail), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0);
        // One EHLO is enough here. The second one belongs to STARTTLS, which this connection does
        // not need.
        EXPECT_EQ(peer.commands(), (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("MAIL FROM:<max@example.org>"),
                                                QStringLiteral("RCPT TO:<anna@example.org>"), QStringLiteral("DATA"),
                                                QStringLiteral("QUIT")}));
        for (const auto& cmd : peer.commandLog())
            EXPECT_TRUE(cmd.tls) << cmd.line.toStdString();
        ASSERT_EQ(peer.messages().size(), 1u);
        EXPECT_TRUE(peer.messages()[0].tls);
    }
    // The same check as with STARTTLS, and a server that speaks plain on the
    // TLS port: not one command reaches it.
    const std::pair<QString, QString> refused[] = {{certs.untrustedCert, certs.untrustedKey},
                                                   {certs.wrongNameCert, certs.wrongNameKey},
                                                   {QString(), QString()}};
    // The last pair is empty and gives a peer without a certificate, the one that speaks plain.
    // The client must treat the failed handshake like a failed check and not fall back to plain
    // SMTP.
    for (const auto& [cert, key] : refused) {
        SmtpPeer peer(QStringLiteral("normal"), cert, key, SmtpPeer::Tls::FromTheFirstByte);
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        SmtpClient c;
        prepare(c, peer.server());
        c.setImplicitTlsPort(peer.port());
        Runner r(c);
        EXPECT_EQ(r.run(&SmtpClient::requestConnect), mail::kErrorSecurity) << cert.toStdString();
        EXPECT_FALSE(c.errorText().isEmpty());
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(r.run(&SmtpClient::requestHelo), mailpeers::kRefused);
        EXPECT_TRUE(peer.commands().isEmpty()) << peer.commands().join(u',').toStdString();
    }
}

TEST_F(SmtpClientTest, AServerWithoutStartTlsGetsNoMailUnlessTheClearIsAllowed)
{
    // The test's server on loopback stands for one elsewhere; one that
    // cannot speak EHLO cannot offer STARTTLS either.
    mail::SetPlainToLoopback(false);
    // Each server mode comes with the commands it may see before the client gives up.
    const std::pair<const char*, QStringList> cases[] = {
        {"normal", {QStringLiteral("EHLO tessolan.example")}},
        {"no-ehlo", {QStringLiteral("EHLO tessolan.example"), QStringLiteral("HELO tessolan.example")}},
    };
    for (const auto& [mode, greeting] : cases) {
        SmtpPeer peer(QString::fromLatin1(mode));
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        {
            SmtpClient c;
            prepare(c, peer.server());
            Runner r(c);
            ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0) << c.errorText().toStdString();
            // The connect succeeded, as the client learns only from the answer to its greeting
            // that there is no STARTTLS.
            EXPECT_EQ(r.run(&SmtpClient::requestHelo), mail::kErrorNotEncrypted) << mode;
            EXPECT_TRUE(c.errorText().contains(QStringLiteral("no encryption"))) << c.errorText().toStdString();
            EXPECT_FALSE(c.isConnected());
            EXPECT_EQ(r.run(&SmtpClient::requestMail), mailpeers::kRefused);
            // Has to be checked before the second client uses the same peer, whose record would
            // then hold both sessions.
            EXPECT_EQ(peer.commands(), greeting) << mode;
            EXPECT_TRUE(peer.messages().empty());
        }
        // The user's explicit choice: the mail goes in the clear.
        SmtpClient c;
        prepare(c, peer.server());
        // Loopback still counts as a foreign server here, so it is this client's own permission
        // that lets the mail through.
        c.setAllowPlain(true);
        Runner r(c);
        ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0) << c.errorText().toStdString();
        ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&SmtpClient::requestMail), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0);
        // Exactly one message: the one of the second client, none of the first.
        ASSERT_EQ(peer.messages().size(), 1u) << mode;
        EXPECT_FALSE(peer.messages()[0].tls);
    }
}

TEST_F(SmtpClientTest, AReplyWithoutEndIsCutOffAtItsBounds)
{
    // Servers that answer EHLO or MAIL FROM with "250-" lines without end.
    const std::pair<const char*, bool> cases[] = {{"smtp-flood-ehlo", true}, {"smtp-flood-mail", false}};
    // The flag tells which request runs into the flood. With "smtp-flood-mail" the greeting has to
    // succeed first and the mail is the one that fails.
    for (const auto& [mode, inGreeting] : cases) {
        mailpeers::HostilePeer peer(QString::fromLatin1(mode));
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        SmtpClient c;
        prepare(c, peer.server());
        Runner r(c);
        int result = 0;
        const std::int64_t growth = testsupport::PeakGrowth([&] {
            // An ASSERT inside the lambda leaves just the lambda. The result then stays 0, and the
            // comparison with kErrorProtocol below fails the test as well.
            ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0) << c.errorText().toStdString();
            if (inGreeting) {
                result = r.run(&SmtpClient::requestHelo);
            } else {
                ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0) << c.errorText().toStdString();
                result = r.run(&SmtpClient::requestMail);
            }
        });
        EXPECT_EQ(result, mail::kErrorProtocol) << mode;
        EXPECT_TRUE(c.errorText().contains(QStringLiteral("overlong reply"))) << c.errorText().toStdString();
        EXPECT_FALSE(c.isConnected());
        // Counts the continuation lines that were shown. The limit in mail::kMaxReplyLines holds
        // for the display too, with two lines to spare.
        EXPECT_LE(r.shown.filter(QStringLiteral("< 250-")).size(), mail::kMaxReplyLines + 2);
        // Skipped when no growth could be measured, which shows as a negative value.
        if (growth >= 0) {
            EXPECT_LT(growth, 24 << 20) << mode << ": the reply was held in memory";
        }
    }
}

TEST_F(SmtpClientTest, AServerWithoutExtensionsIsGreetedWithHelo)
{
    SmtpPeer peer(QStringLiteral("no-ehlo"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    Runner r(c);
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
    ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0) << c.errorText().toStdString();
    ASSERT_EQ(r.run(&SmtpClient::requestMail), 0) << c.errorText().toStdString();
    // mid(0, 3) looks at the start of the session: EHLO is tried first, HELO follows on the same
    // connection, and the mail comes after that.
    EXPECT_EQ(peer.commands().mid(0, 3), (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("HELO tessolan.example"),
                                                      QStringLiteral("MAIL FROM:<max@example.org>")}));
    EXPECT_EQ(peer.messages().size(), 1u);
}

// One refused recipient stops the whole mail. The first one was accepted, yet no DATA follows, so
// nobody gets a mail that the caller believes to have failed.
TEST_F(SmtpClientTest, ARefusedRecipientFailsTheMailWithTheServersText)
{
    SmtpPeer peer(QStringLiteral("reject-rcpt"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    c.setRecipients({QStringLiteral("anna@example.org"), QStringLiteral("reject@example.org")});
    Runner r(c);
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
    ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0);
    // The reply code of the server is the result, and its text goes to errorText().
    EXPECT_EQ(r.run(&SmtpClient::requestMail), 550);
    EXPECT_TRUE(c.errorText().contains(QStringLiteral("Recipient address rejected"))) << c.errorText().toStdString();
    // The session survives the refusal and is ended with QUIT, which the command list below shows
    // as its last entry.
    EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0);
    EXPECT_EQ(peer.commands(), (QStringList{QStringLiteral("EHLO tessolan.example"), QStringLiteral("MAIL FROM:<max@example.org>"),
                                            QStringLiteral("RCPT TO:<anna@example.org>"),
                                            QStringLiteral("RCPT TO:<reject@example.org>"), QStringLiteral("QUIT")}));
    EXPECT_TRUE(peer.messages().empty());
}

TEST_F(SmtpClientTest, AServerThatClosesDuringTheMessageFailsTheMail)
{
    SmtpPeer peer(QStringLiteral("close-in-data"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    Runner r(c);
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
    ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0);
    // No reply code arrives in this case, so the client reports the loss of the connection itself
    // instead of waiting further.
    EXPECT_EQ(r.run(&SmtpClient::requestMail), mail::kErrorConnectionLost);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(r.run(&SmtpClient::requestQuit), mailpeers::kRefused);
    EXPECT_TRUE(peer.messages().empty());
}

TEST_F(SmtpClientTest, AbortEndsARequestThatGetsNoAnswer)
{
    // A server that never answers the message's end, and one that never
    // greets at all.
    SmtpPeer stalling(QStringLiteral("stall-data"));
    ASSERT_TRUE(stalling.started()) << stalling.error().toStdString();
    mailpeers::SilentPeer silent;
    for (const QString& server : {stalling.server(), silent.server()}) {
        SmtpClient c;
        prepare(c, server);
        Runner r(c);
        // The silent peer does not get past the connect, so the steps that need an answer are left
        // out and requestConnect is the request that hangs.
        const bool greets = server == stalling.server();
        if (greets) {
            ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
            ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0);
        }
        // Gives up waiting after 800 without ending the request, so the client is still busy with
        // it and can be aborted below.
        EXPECT_EQ(r.run(greets ? &SmtpClient::requestMail : &SmtpClient::requestConnect, 800), mailpeers::kNoCompletion);
        EXPECT_TRUE(c.isBusy());
        // A busy client takes no other request.
        EXPECT_FALSE(c.requestQuit());
        EXPECT_FALSE(c.requestHelo());
        // The count is taken before abort(), so a completion is noticed whether it comes during
        // the call or later.
        const int before = r.completions;
        c.abort();
        ASSERT_TRUE(mailpeers::WaitFor([&] { return r.completions > before; }));
        EXPECT_EQ(r.lastError, mail::kErrorAborted);
        // Aborting must complete the pending request once. A second completion would look to the
        // caller like the answer to another request.
        EXPECT_EQ(r.completions, before + 1);
        EXPECT_FALSE(c.isBusy());
        EXPECT_FALSE(c.isConnected());
    }
    EXPECT_TRUE(stalling.messages().empty());
    // The aborted connect was not tried again: the silent peer saw a single connection.
    EXPECT_EQ(silent.connections(), 1);
}

// The values fail in different ways: a line break that starts a new command, also with a bare
// "\n", a recipient list with nothing but blanks, a sender without an address, and an empty
// sender.
TEST_F(SmtpClientTest, ValuesThatWouldAddCommandsAreRefusedBeforeAnythingIsSent)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    struct Case {
        QString sender;
        QStringList recipients;
    };
    const Case cases[] = {
        {QStringLiteral("max@example.org>\r\nRCPT TO:<evil@example.org"), {QStringLiteral("anna@example.org")}},
        {kSender, {QStringLiteral("anna@example.org>\r\nDATA")}},
        {kSender, {QStringLiteral("anna@example.org\nRSET")}},
        {kSender, {QString(), QStringLiteral("  ")}},
        {QStringLiteral("Max Mustermann"), {QStringLiteral("anna@example.org")}},
        {QString(), {QStringLiteral("anna@example.org")}},
    };
    for (const Case& cs : cases) {
        SmtpClient c;
        prepare(c, peer.server());
        // Set after prepare(), which put a harmless name there. A bad sign-on does not fail the
        // greeting, it is replaced, and so it can be tested along with the other values.
        c.setSignOn(QStringLiteral("pc\r\nMAIL FROM:<x@y.org>"));
        c.setSender(cs.sender);
        c.setRecipients(cs.recipients);
        Runner r(c);
        ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
        ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0);
        // The values are checked in requestMail before MAIL FROM, so the server sees nothing of
        // the mail.
        EXPECT_EQ(r.run(&SmtpClient::requestMail), mail::kErrorValue);
        // The message must stay on one line even though the value at fault may contain line
        // breaks.
        EXPECT_FALSE(c.errorText().contains(u'\n'));
        EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0);
    }
    // The sign-on with a line break became this side's address.
    for (const QString& line : peer.commands())
        EXPECT_TRUE(line == QStringLiteral("EHLO [127.0.0.1]") || line == QStringLiteral("QUIT")) << line.toStdString();
}

TEST_F(SmtpClientTest, RequestsTheClientCannotTakeAreRefusedAtOnce)
{
    // The client has no host yet and no connection, so there is nothing these requests could work
    // on.
    SmtpClient c;
    Runner r(c);
    EXPECT_EQ(r.run(&SmtpClient::requestHelo), mailpeers::kRefused);
    EXPECT_EQ(r.run(&SmtpClient::requestMail), mailpeers::kRefused);
    EXPECT_EQ(r.run(&SmtpClient::requestQuit), mailpeers::kRefused);
    EXPECT_FALSE(c.errorText().isEmpty());
    // A refused request reports no completion. A caller learns of the refusal from the request
    // itself and must not wait for an end.
    EXPECT_EQ(r.completions, 0);

    // A connected client greets before it mails.
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    prepare(c, peer.server());
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
    // The first connection stays in use. The second request is turned down and does not disturb
    // it, as QUIT still succeeds at the end.
    EXPECT_EQ(r.run(&SmtpClient::requestConnect), mailpeers::kRefused);
    EXPECT_EQ(r.run(&SmtpClient::requestMail), mailpeers::kRefused);
    EXPECT_EQ(r.run(&SmtpClient::requestQuit), 0);
}

TEST_F(SmtpClientTest, ServersThatCannotBeReachedFailTheConnect)
{
    // Finds a port with no server behind it: listening on port 0 lets the system pick a free one,
    // and the probe closes it again at the end of its scope. A connection to it is then refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // A port nobody listens on fails in the network. 99999 is above the highest port, 65535, and
    // an empty host names no server, so these two are errors of the value and not of the
    // connection.
    const std::pair<QString, int> cases[] = {
        {QStringLiteral("127.0.0.1:") + QString::number(closedPort), mail::kErrorConnect},
        {QStringLiteral("localhost:99999"), mail::kErrorValue},
        {QString(), mail::kErrorValue},
    };
    for (const auto& [server, error] : cases) {
        SmtpClient c;
        prepare(c, server);
        Runner r(c);
        EXPECT_EQ(r.run(&SmtpClient::requestConnect), error) << server.toStdString();
        EXPECT_FALSE(c.isConnected());
        EXPECT_FALSE(c.errorText().isEmpty());
    }
}

TEST_F(SmtpClientTest, AnAttachmentThatCannotBeReadStopsTheMailBeforeMailFrom)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    SmtpClient c;
    prepare(c, peer.server());
    // No test file was written to the fresh directory, so this path does not exist.
    c.setAttachments({dir.path() + QStringLiteral("/1.JPG")});
    Runner r(c);
    ASSERT_EQ(r.run(&SmtpClient::requestConnect), 0);
    ASSERT_EQ(r.run(&SmtpClient::requestHelo), 0);
    EXPECT_EQ(r.run(&SmtpClient::requestMail), mail::kErrorAttachment);
    // The attachment is opened before the first command of the mail, so the server is not left
    // with a half-started one. QUIT is missing because the test does not request it.
    EXPECT_EQ(peer.commands(), QStringList{QStringLiteral("EHLO tessolan.example")});
}

}  // namespace
