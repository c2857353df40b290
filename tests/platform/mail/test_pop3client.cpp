// The POP3 client against dovecot: the log-in with the right and a wrong
// password, STLS and TLS from the first byte with a checked certificate, and
// a password that never travels where it should not, also when a hostile
// server of our own leaves STLS out.
#include "platform/mail/pop3client.h"
#include "tests/platform/mail/clientrunner.h"
#include "tests/platform/mail/mailpeers.h"
#include "tests/support/peakmemory.h"

#include <gtest/gtest.h>

namespace {

using mail::Pop3Client;
using mail::Pop3Request;
using mailpeers::Pop3Peer;
using Pop3Runner = mailpeers::ClientRunner<Pop3Client, Pop3Request>;

// Tests that start a Pop3Peer without arguments log in with this value too, so it has to equal the
// password that peer accepts by default. The others hand it to the peer themselves.
const QString kPassword = QStringLiteral("geheim-Pa55");

// Trust in the test authority and leave to speak plain on loopback are set through free functions
// of the mail namespace, not on a client, so they hold for all clients of the process. The fixture
// sets the first before a test and puts both back afterwards, so that the order of the tests does
// not matter.
class Pop3ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const mailpeers::Certificates& certs = mailpeers::TestCertificates();
        // A fatal failure in SetUp makes gtest skip the test's body. Missing certificates are thus
        // reported here with their cause and not as a puzzling TLS error later.
        ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
        mail::SetExtraTrustedCertificates(certs.authority());
    }
    void TearDown() override
    {
        // This also runs when a test left early through an ASSERT, so a test that forbids plain
        // loopback connections need not restore the setting itself.
        mail::SetExtraTrustedCertificates({});
        mail::SetPlainToLoopback(true);
    }

    static void prepare(Pop3Client& c, const Pop3Peer& peer, const QString& password)
    {
        prepare(c, peer.server(), password);
    }
    static void prepare(Pop3Client& c, const QString& server, const QString& password)
    {
        c.setHost(server);
        // The port is given by its service name here. Tests for TLS from the first byte also call
        // setImplicitTlsPort() with the peer's port before they connect.
        c.setPort(QStringLiteral("pop3"));
        c.setUserName(QStringLiteral("testuser"));
        c.setPassWord(password);
    }
};

// Two clients use the same dovecot one after the other, first with the right password, then with a
// wrong one. The text looked for in the second part, "auth failed", differs from the one in the
// first, because the log holds both sessions.
TEST_F(Pop3ClientTest, TheRightPasswordLogsInAndAWrongOneGetsTheServersAnswer)
{
    Pop3Peer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    {
        Pop3Client c;
        prepare(c, peer, kPassword);
        Pop3Runner r(c);
        // run() starts the given request and returns the code it completed with, 0 for success. A
        // request the client does not accept at all gives mailpeers::kRefused instead.
        EXPECT_EQ(r.run(&Pop3Client::requestConnect), 0) << c.errorText().toStdString();
        // This peer was given no certificate, so there is no encryption to take, and the
        // connection still stands because plain loopback connections are allowed by default.
        EXPECT_FALSE(c.isEncrypted());
        EXPECT_EQ(r.run(&Pop3Client::requestUser), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&Pop3Client::requestPass), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&Pop3Client::requestStat), 0) << c.errorText().toStdString();
        EXPECT_EQ(c.messageCount(), 0);
        EXPECT_EQ(r.run(&Pop3Client::requestQuit), 0);
        EXPECT_FALSE(c.isConnected());
        EXPECT_TRUE(peer.waitForLog(QStringLiteral("Login: user=<testuser>"))) << peer.log().toStdString();
        // The password is never shown, only that it was sent.
        EXPECT_TRUE(r.shown.contains(QStringLiteral("> PASS ********")));
        // The masked line alone would not prove much: the password could still appear in another
        // line, so all of them are searched.
        for (const QString& line : r.shown)
            EXPECT_FALSE(line.contains(kPassword));
    }
    {
        Pop3Client c;
        prepare(c, peer, QStringLiteral("falsch"));
        Pop3Runner r(c);
        ASSERT_EQ(r.run(&Pop3Client::requestConnect), 0);
        ASSERT_EQ(r.run(&Pop3Client::requestUser), 0);
        // A refused password is the server's answer and not a broken connection. The error text is
        // the -ERR line itself, and QUIT below still succeeds on the same connection.
        EXPECT_EQ(r.run(&Pop3Client::requestPass), mail::kErrorServerRefused);
        EXPECT_TRUE(c.errorText().startsWith(QStringLiteral("-ERR"))) << c.errorText().toStdString();
        // The client turns STAT down by itself here, which is why the result is kRefused and not
        // another kErrorServerRefused.
        EXPECT_EQ(r.run(&Pop3Client::requestStat), mailpeers::kRefused) << "not logged in";
        EXPECT_EQ(r.run(&Pop3Client::requestQuit), 0);
        EXPECT_TRUE(peer.waitForLog(QStringLiteral("auth failed"))) << peer.log().toStdString();
    }
}

// The upgrade is part of requestConnect: when it completes with 0 the connection is already
// encrypted, so USER and PASS cannot come before it.
TEST_F(Pop3ClientTest, StlsIsTakenWhenOfferedBeforeTheUserAndPassword)
{
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    Pop3Peer peer({QStringLiteral("testuser"), kPassword, certs.serverCert, certs.serverKey});
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    Pop3Client c;
    prepare(c, peer, kPassword);
    Pop3Runner r(c);
    ASSERT_EQ(r.run(&Pop3Client::requestConnect), 0) << c.errorText().toStdString();
    EXPECT_TRUE(c.isEncrypted());
    EXPECT_TRUE(c.capabilities().contains(QStringLiteral("STLS")));
    EXPECT_EQ(r.run(&Pop3Client::requestUser), 0);
    EXPECT_EQ(r.run(&Pop3Client::requestPass), 0) << c.errorText().toStdString();
    EXPECT_EQ(r.run(&Pop3Client::requestQuit), 0);
    ASSERT_TRUE(peer.waitForLog(QStringLiteral("Login: user=<testuser>"))) << peer.log().toStdString();
    // Cuts out the rest of the log-in line: section(..., 1) keeps what follows the first match,
    // the second section() what stands before the next line end. From "a\nLogin: user=<testuser>,
    // TLS\nb" remains ", TLS". The word TLS elsewhere in the log therefore does not count.
    const QString login = peer.log().section(QStringLiteral("Login: user=<testuser>"), 1).section(u'\n', 0, 0);
    EXPECT_TRUE(login.contains(QStringLiteral("TLS"))) << login.toStdString();
}

TEST_F(Pop3ClientTest, ACertificateThatFailsTheCheckGetsNoUserAndNoPassword)
{
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    // One certificate the test authority does not vouch for, and one made out to another name.
    // Both have to fail, since a check of the issuer alone would let the second through.
    const std::pair<QString, QString> wrong[] = {{certs.untrustedCert, certs.untrustedKey},
                                                 {certs.wrongNameCert, certs.wrongNameKey}};
    for (const auto& [cert, key] : wrong) {
        Pop3Peer peer({QStringLiteral("testuser"), kPassword, cert, key});
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        Pop3Client c;
        prepare(c, peer, kPassword);
        Pop3Runner r(c);
        EXPECT_EQ(r.run(&Pop3Client::requestConnect), mail::kErrorSecurity) << cert.toStdString();
        EXPECT_FALSE(c.isConnected());
        // The failed connect left no connection, so both requests are refused on the spot and
        // nothing can reach the server.
        EXPECT_EQ(r.run(&Pop3Client::requestUser), mailpeers::kRefused);
        EXPECT_EQ(r.run(&Pop3Client::requestPass), mailpeers::kRefused);
        // That a line is missing from the log means something only once dovecot has written the
        // end of the session. Without this wait the next check could pass just because the log
        // lags behind.
        ASSERT_TRUE(peer.waitForLog(QStringLiteral("Disconnected"))) << peer.log().toStdString();
        EXPECT_FALSE(peer.log().contains(QStringLiteral("user=<testuser>"))) << peer.log().toStdString();
    }
}

TEST_F(Pop3ClientTest, WithoutEncryptionNeitherUserNorPasswordIsSentUnlessTheClearIsAllowed)
{
    // The test's servers on loopback stand for ones elsewhere: dovecot
    // without STLS, one that answers CAPA with an error, and one whose STLS
    // was stripped on the way.
    mail::SetPlainToLoopback(false);
    Pop3Peer dovecot;
    ASSERT_TRUE(dovecot.started()) << dovecot.error().toStdString();
    mailpeers::HostilePeer capaError(QStringLiteral("pop3-capa-err"));
    mailpeers::HostilePeer stripped(QStringLiteral("pop3-capa-nostls"));
    for (const mailpeers::HostilePeer* p : {&capaError, &stripped})
        ASSERT_TRUE(p->started()) << p->error().toStdString();
    for (const QString& server : {dovecot.server(), capaError.server(), stripped.server()}) {
        Pop3Client c;
        prepare(c, server, kPassword);
        Pop3Runner r(c);
        // The connect itself fails, before the caller gets a chance to ask for USER or PASS.
        EXPECT_EQ(r.run(&Pop3Client::requestConnect), mail::kErrorNotEncrypted) << server.toStdString();
        EXPECT_TRUE(c.errorText().contains(QStringLiteral("no encryption"))) << c.errorText().toStdString();
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(r.run(&Pop3Client::requestUser), mailpeers::kRefused);
        EXPECT_EQ(r.run(&Pop3Client::requestPass), mailpeers::kRefused);
        for (const QString& line : r.shown)
            EXPECT_FALSE(line.startsWith(QStringLiteral("> USER")) || line.startsWith(QStringLiteral("> PASS")));
    }
    // The exact list shows that the client left after CAPA without sending anything more, not even
    // QUIT.
    for (const mailpeers::HostilePeer* p : {&capaError, &stripped})
        EXPECT_EQ(p->received(), (QStringList{QStringLiteral("(connected)"), QStringLiteral("CAPA")}));
    ASSERT_TRUE(dovecot.waitForLog(QStringLiteral("Disconnected"))) << dovecot.log().toStdString();
    // This check has to stay ahead of the log-in below, which uses the same dovecot and puts
    // exactly this text into its log.
    EXPECT_FALSE(dovecot.log().contains(QStringLiteral("user=<testuser>"))) << dovecot.log().toStdString();

    // The user's explicit choice: the log-in goes in the clear.
    Pop3Client c;
    prepare(c, dovecot, kPassword);
    // The permission belongs to this one client. SetPlainToLoopback is still false, so the log-in
    // succeeds because of setAllowPlain and not because the server is on loopback.
    c.setAllowPlain(true);
    Pop3Runner r(c);
    ASSERT_EQ(r.run(&Pop3Client::requestConnect), 0) << c.errorText().toStdString();
    EXPECT_FALSE(c.isEncrypted());
    EXPECT_EQ(r.run(&Pop3Client::requestUser), 0);
    EXPECT_EQ(r.run(&Pop3Client::requestPass), 0) << c.errorText().toStdString();
    EXPECT_EQ(r.run(&Pop3Client::requestQuit), 0);
    EXPECT_TRUE(dovecot.waitForLog(QStringLiteral("Login: user=<testuser>"))) << dovecot.log().toStdString();
}

TEST_F(Pop3ClientTest, OnTheTlsPortTheConnectionIsEncryptedFromTheFirstByte)
{
    // Checked on a fresh client, because the tests below replace the value with the port their
    // peer listens on.
    EXPECT_EQ(Pop3Client().implicitTlsPort(), 995);
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    {
        Pop3Peer peer({QStringLiteral("testuser"), kPassword, certs.serverCert, certs.serverKey, true});
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        Pop3Client c;
        prepare(c, peer, kPassword);
        // The peer does not listen on 995. Naming its port as the TLS port makes the client start
        // TLS at once instead of waiting for a plain greeting.
        c.setImplicitTlsPort(peer.port());
        Pop3Runner r(c);
        ASSERT_EQ(r.run(&Pop3Client::requestConnect), 0) << c.errorText().toStdString();
        EXPECT_TRUE(c.isEncrypted());
        // Encrypted although no STLS was sent: the TLS came first and was not negotiated
        // afterwards.
        EXPECT_FALSE(r.shown.contains(QStringLiteral("> STLS")));
        EXPECT_EQ(r.run(&Pop3Client::requestUser), 0);
        EXPECT_EQ(r.run(&Pop3Client::requestPass), 0) << c.errorText().toStdString();
        EXPECT_EQ(r.run(&Pop3Client::requestStat), 0);
        EXPECT_EQ(r.run(&Pop3Client::requestQuit), 0);
        ASSERT_TRUE(peer.waitForLog(QStringLiteral("Login: user=<testuser>"))) << peer.log().toStdString();
        const QString login = peer.log().section(QStringLiteral("Login: user=<testuser>"), 1).section(u'\n', 0, 0);
        EXPECT_TRUE(login.contains(QStringLiteral("TLS"))) << login.toStdString();
    }
    // The same two bad certificates as with STLS, since the check must not depend on the way TLS
    // was started.
    for (const auto& [cert, key] : {std::pair{certs.untrustedCert, certs.untrustedKey},
                                    std::pair{certs.wrongNameCert, certs.wrongNameKey}}) {
        Pop3Peer peer({QStringLiteral("testuser"), kPassword, cert, key, true});
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        Pop3Client c;
        prepare(c, peer, kPassword);
        c.setImplicitTlsPort(peer.port());
        Pop3Runner r(c);
        EXPECT_EQ(r.run(&Pop3Client::requestConnect), mail::kErrorSecurity) << cert.toStdString();
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(r.run(&Pop3Client::requestUser), mailpeers::kRefused);
        ASSERT_TRUE(peer.waitForLog(QStringLiteral("Disconnected"))) << peer.log().toStdString();
        EXPECT_FALSE(peer.log().contains(QStringLiteral("user=<testuser>")));
    }
}

TEST_F(Pop3ClientTest, ACapabilityListWithoutEndIsCutOffAtItsBounds)
{
    mailpeers::HostilePeer peer(QStringLiteral("pop3-flood-capa"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    Pop3Client c;
    prepare(c, peer.server(), kPassword);
    Pop3Runner r(c);
    int result = 0;
    // PeakGrowth returns the growth in memory, so the request's own result leaves the lambda
    // through the captured variable.
    const std::int64_t growth = testsupport::PeakGrowth([&] { result = r.run(&Pop3Client::requestConnect); });
    EXPECT_EQ(result, mail::kErrorProtocol);
    EXPECT_TRUE(c.errorText().contains(QStringLiteral("overlong reply"))) << c.errorText().toStdString();
    EXPECT_FALSE(c.isConnected());
    // filter() keeps the lines that contain "< X-", the flood's entries. The one line above the
    // limit leaves room for the line at which the client gives up.
    EXPECT_LE(r.shown.filter(QStringLiteral("< X-")).size(), mail::kMaxReplyLines + 1);
    // A negative growth is no usable measurement, and the memory check is then left out. When it
    // runs, the limit is 24 * 1048576 = 25165824 bytes.
    if (growth >= 0) {
        EXPECT_LT(growth, 24 << 20) << "the list was held in memory";
    }
    EXPECT_EQ(peer.received(), (QStringList{QStringLiteral("(connected)"), QStringLiteral("CAPA")}));
}

TEST_F(Pop3ClientTest, LineBreaksInTheUserNameOrPasswordAreNeverSent)
{
    Pop3Peer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    // A line break would let the rest of the value arrive as a command of its own, such as "DELE
    // 1". The last case appends a zero character, which has to be refused as well.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("testuser\r\nQUIT"), kPassword},
        {QStringLiteral("testuser"), kPassword + QStringLiteral("\r\nDELE 1")},
        {QStringLiteral("testuser"), kPassword + QChar(0)},
    };
    for (const auto& [user, password] : cases) {
        Pop3Client c;
        prepare(c, peer, password);
        c.setUserName(user);
        Pop3Runner r(c);
        ASSERT_EQ(r.run(&Pop3Client::requestConnect), 0);
        // A bad user name already fails at USER. With a bad password USER has to succeed first,
        // and the failure is expected at PASS.
        const int userResult = r.run(&Pop3Client::requestUser);
        if (user.contains(u'\n')) {
            EXPECT_EQ(userResult, mail::kErrorValue);
        } else {
            ASSERT_EQ(userResult, 0);
            EXPECT_EQ(r.run(&Pop3Client::requestPass), mail::kErrorValue);
        }
        // The refused value was not sent, so the session is still in step with the server and can
        // be ended in the normal way.
        EXPECT_EQ(r.run(&Pop3Client::requestQuit), 0);
        for (const QString& line : r.shown) {
            // The QUIT just requested may be shown as a line of its own. The word is wrong only
            // inside a USER line, where it would have come from the user name.
            EXPECT_FALSE(line.contains(QStringLiteral("QUIT")) && line.startsWith(QStringLiteral("> USER")));
            EXPECT_FALSE(line.contains(QStringLiteral("DELE")));
        }
    }
    EXPECT_FALSE(peer.log().contains(QStringLiteral("Login:")));
}

}  // namespace
