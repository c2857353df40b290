// The e-mail dialog through the real window, sending to real servers:
// aiosmtpd and dovecot's POP3 server on loopback ports, in the clear, with
// STARTTLS/STLS and with TLS from the first byte, and hostile servers of our
// own. What the servers saw and received is read back independently
// (Python's email package).
#include "tests/windows/windowtesting.h"

#include "engine/mailinfo.h"
#include "engine/pagepicture.h"
#include "engine/secretstore.h"
#include "engine/sharedtools.h"
#include "platform/corvanel/dibview.h"
#include "platform/mail/hostport.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/win/numtext.h"
#include "platform/win/registry.h"
#include "tests/platform/mail/mailpeers.h"
#include "tests/support/peakmemory.h"
#include "windows/mailf.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>

#include <sys/stat.h>

#include <map>

namespace {

using mailpeers::ParsedMail;
using mailpeers::Pop3Peer;
using mailpeers::SmtpPeer;

const QString kAddress = QStringLiteral("max@example.org");
// With the user name testuser this is the log-in the POP3 tests expect their server to accept; the
// wrong-password case uses another text.
const QString kPassword = QStringLiteral("geheim-Pa55");

// Keeps secrets in a map for the length of one test and counts the lookups, so a test can tell
// when the program asks for the password as well as what it gets.
class MemorySecrets : public TSecretStore {
public:
    Lookup lookup(const QString& key, const QString& name) override
    {
        // Counted before the search, so a lookup that finds nothing counts too.
        ++lookups;
        // Key and name are joined with a bar into one map key. A test that fills the map directly
        // has to build the same form, as the last test does for MailPassword.
        const auto it = secrets.find(key + u'|' + name);
        return it == secrets.end() ? Lookup{Status::NotFound, {}} : Lookup{Status::Found, it->second};
    }
    bool store(const QString& key, const QString& name, const QString& value) override
    {
        secrets[key + u'|' + name] = value;
        return true;
    }
    bool clear(const QString& key, const QString& name) override
    {
        // Erasing an entry that is not there does nothing and still reports success.
        secrets.erase(key + u'|' + name);
        return true;
    }
    std::map<QString, QString> secrets;
    int lookups = 0;
};

// The first SMTP line the client should send: the machine's host name if it passes as a domain
// name, otherwise the loopback address in brackets, which is how SMTP writes an address in place
// of a name.
QString expectedGreeting()
{
    const QString host = QSysInfo::machineHostName();
    return QStringLiteral("EHLO ") + (mail::IsDomainName(host) ? host : QStringLiteral("[127.0.0.1]"));
}

// Fixture for the dialog tests: it opens the main window with a secret store in memory and the
// test certificates in place. A test then starts its servers, calls settings() and addPage() as
// needed, and makeDialog() last. The send runs inside SendenB->click(), so the results can be
// checked as soon as the click returns.
class MailDialogTest : public windowtesting::MainWindowTest {
protected:
    void SetUp() override
    {
        // Put in place before the base class sets up, so whatever the program reads from then on
        // comes from the memory store and not from the user's own.
        previousSecrets_ = SetSecretStore(&secrets_);
        MainWindowTest::SetUp();
        // A skip or failure in the base SetUp returns from that function alone; without this check
        // the window would still be opened here.
        if (IsSkipped())
            return;
        const mailpeers::Certificates& certs = mailpeers::TestCertificates();
        ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
        // Makes the client accept the servers that show serverCert, while one with untrustedCert
        // is still refused.
        mail::SetExtraTrustedCertificates(certs.authority());
        open();
    }
    void TearDown() override
    {
        // The dialog was built on the main window, so it has to go before the base class takes its
        // own things down.
        dialog.reset();
        MainWindowTest::TearDown();
        mail::SetExtraTrustedCertificates({});
        // Process-wide settings: a test that forbids plain connections to loopback would otherwise
        // change the tests that run after it.
        mail::SetPlainToLoopback(true);
        // Last, because secrets_ dies with the fixture and the program must not keep a pointer to
        // it.
        SetSecretStore(previousSecrets_);
    }

    // A page of w x h pixels whose bytes follow seed.
    void addPage(int w, int h, int seed)
    {
        // A failed ASSERT leaves this helper but not the test that called it; the test would go on
        // with a page too few.
        corvanel::NewDib dib(w, h, 24, 3937, 3937);
        ASSERT_TRUE(dib.ok());
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = dib.row(y);
            // Bytes, not pixels: three to a pixel. With seed 1, row 2, byte 3 the value is 21 + 26
            // + 31 = 78; larger sums wrap at 256. Different seeds give pages that cannot be
            // mistaken for each other.
            for (int x = 0; x < w * 3; ++x)
                row[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 31) & 0xFF);
        }
        auto page = ScanBitmapList->NewPicture();
        // Release() gives up the picture's memory to the page, so dib must not be used after this
        // line.
        ASSERT_TRUE(page->AssignDib(dib.Release()));
        // Appended behind the preview, which sits at index 0: the first page added is Pictures[1]
        // and becomes attachment 1.
        ScanBitmapList->Pictures.push_back(std::move(page));
    }

    // Fills the global MailInfo that the send reads. By default there is no password and no POP3
    // server, so a test has to ask for a log-in. The permission to send unencrypted is not touched
    // here and keeps its value.
    void settings(const QString& out, const QString& address = kAddress, const QString& password = {},
                  const QString& in = {})
    {
        MailInfo->SetMailOut(out);
        MailInfo->SetMailIn(in);
        // Deliberately no e-mail address: with an empty address argument there is then nothing to
        // send from.
        MailInfo->SetMailName(QStringLiteral("testuser"));
        MailInfo->SetMailPassword(password);
        MailInfo->SetMailBenutzername(QStringLiteral("Max Müller"));
        MailInfo->SetMailAdresse(address);
    }

    // Shows a fresh dialog with recipient, subject and text filled in. expectKeptOpen() compares
    // with the same subject and text, so the two must be changed together.
    TMailF& makeDialog(const QString& to = QStringLiteral("anna@example.org"))
    {
        // The new dialog is built first and the former one destroyed by the assignment, so a
        // reference returned by an earlier call is invalid from here on.
        dialog = std::make_unique<TMailF>(window.get());
        dialog->show();
        dialog->EmpfaengerE->setEditText(to);
        dialog->BetreffE->setText(QStringLiteral("Kopie"));
        dialog->Mailtext->setPlainText(QStringLiteral("Hallo"));
        pump(10);
        return *dialog;
    }

    // Chooses an attachment format as a user would. The tests rely on these indexes: 0 writes BMP
    // files, 1 and 2 JPG, 3 attaches nothing, 4 writes TIF.
    static void chooseFormat(TMailF& d, int index)
    {
        d.MailFileFormatC->setCurrentIndex(index);
        // Qt sends activated for a user's choice but not for setCurrentIndex, so it is emitted by
        // hand. That also makes index 0 work, which is already current in a new dialog.
        emit d.MailFileFormatC->activated(index);
    }

    // The dialog after a failed send: open, everything typed still there,
    // Senden available again.
    static void expectKeptOpen(const TMailF& d, const QString& to)
    {
        // Fits tests that left subject and text as makeDialog() set them; the recipient is the one
        // field passed in.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.EmpfaengerE->currentText(), to);
        EXPECT_EQ(d.BetreffE->text(), QStringLiteral("Kopie"));
        EXPECT_EQ(d.Mailtext->toPlainText(), QStringLiteral("Hallo"));
        EXPECT_TRUE(d.SendenB->isEnabled());
        EXPECT_FALSE(d.Sending);
    }

    // The stored recipients as name=text, read from the registry anew at each call, so lists from
    // before and after a send can be compared. A value that cannot be read as text appears as a
    // question mark.
    QStringList history() const
    {
        const win::RegistryKey key(kMailHistoryKey);
        QStringList out;
        for (const QString& name : key.valueNames())
            out.append(name + u'=' + key.readString(name).value_or(QStringLiteral("?")));
        return out;
    }

    std::unique_ptr<TMailF> dialog;
    // The program holds a pointer to this between SetUp and TearDown, so it has to live as long as
    // the fixture.
    MemorySecrets secrets_;

private:
    TSecretStore* previousSecrets_ = nullptr;
};

TEST_F(MailDialogTest, TheFormItsSizesAndItsAttachmentFolder)
{
    addPage(120, 80, 1);
    addPage(60, 50, 2);
    TMailF& d = makeDialog();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Tessolan 2000 - send e-mail"));
    EXPECT_EQ(d.MailFileFormatC->itemText(4), QStringLiteral("TIF file"));
    EXPECT_EQ(d.MailFileFormatC->currentIndex(), 0);
    EXPECT_EQ(d.SendenB->text(), QStringLiteral("&Send"));
    EXPECT_TRUE(d.SendenB->isDefault());
    EXPECT_EQ(d.minimumSize(), QSize(640, 480));
    ASSERT_EQ(d.StatusBar->panelCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.StatusBar->panelWidth(i), (std::array{160, 160, 120, 50})[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(d.RequestAbortT->enabled());
    // Milliseconds. The timer is off until a request waits for its answer; the time-out tests
    // shorten it.
    EXPECT_EQ(d.RequestAbortT->interval(), 20000);
    for (QWidget* w : {static_cast<QWidget*>(d.EmpfaengerE), static_cast<QWidget*>(d.BetreffE),
                       static_cast<QWidget*>(d.Mailtext), static_cast<QWidget*>(d.MailFileFormatC),
                       static_cast<QWidget*>(d.StatusBar)})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();

    // Before the files exist: the pages' picture blocks; the current
    // picture is the preview.
    const auto& pages = ScanBitmapList->Pictures;
    // Index 0 is the preview and is counted apart in AktuellL, so the total is made of pages 1 and
    // 2.
    const auto blocks = static_cast<std::int32_t>(GlobalSize(pages[1]->SourceDib) + GlobalSize(pages[2]->SourceDib));
    EXPECT_EQ(d.GesamtL->text(), SizeToText(blocks));
    EXPECT_EQ(d.AktuellL->text(), SizeToText(static_cast<std::int32_t>(GlobalSize(pages[0]->SourceDib))));
    // Opening the dialog makes no folder; that waits until files are first written.
    EXPECT_TRUE(d.AttachmentFolder().isEmpty());

    // Choosing a format writes the files into the dialog's own folder.
    chooseFormat(d, 0);
    ASSERT_TRUE(d.AttachmentsMade);
    // Copied, because the path is needed after the dialog is gone. It ends in a slash, so file
    // names can be added directly.
    const QString folder = d.AttachmentFolder();
    EXPECT_TRUE(folder.startsWith(folders.userFolder()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits. 0700 lets the owner in and nobody else, which matters
    // because the folder holds the scanned pages.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // One path to a line, in page order; other tests read the files back through this list.
    const QStringList files = d.AttachMemo->toPlainText().split(u'\n');
    EXPECT_EQ(files, (QStringList{folder + QStringLiteral("1.BMP"), folder + QStringLiteral("2.BMP")}));
    // Now the sizes of the files on disk, no longer those of the picture blocks in memory shown
    // before.
    EXPECT_EQ(d.TotalSize, QFileInfo(files[0]).size() + QFileInfo(files[1]).size());
    EXPECT_EQ(d.GesamtL->text(), SizeToText(d.TotalSize));

    // Another format replaces them all.
    chooseFormat(d, 1);
    // The listing covers the whole folder, so a BMP file left from the first choice would show up
    // here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("1.JPG"), QStringLiteral("2.JPG")}));

    // Wider: the fields end 30 pixels before the panel's edge, the hint
    // lines up with them.
    d.resize(900, 600);
    pump(20);
    const QRect subject = d.BetreffE->geometry();
    // QRect::right() is the last pixel inside, hence the 1: in a panel 900 wide a field whose
    // right() is 869 leaves 900 - 870 = 30.
    EXPECT_EQ(d.InfoP->width() - (subject.right() + 1), 30);
    EXPECT_EQ(d.EmpfaengerE->geometry().right(), subject.right());
    EXPECT_EQ(d.MEmpfaengerL->geometry().right(), subject.right());

    dialog.reset();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the attachments go with the dialog";
}

// The dialog holds its attachment folder while it lives: the clean-up at
// the start of the program takes the folders of copies that ended
// abnormally, never the folder of a dialog that is open.
TEST_F(MailDialogTest, TheAttachmentFolderIsHeldWhileTheDialogLives)
{
    addPage(40, 30, 1);
    // Stands for the folder of a run that ended without cleaning up; no running dialog holds it.
    const QString abandoned = folders.userFolder() + "mail-x1y2z3";
    ASSERT_TRUE(QDir().mkpath(abandoned));
    ASSERT_TRUE(testsupport::WriteFile(abandoned + "/1.BMP", "a page of an earlier run"));
    TMailF& d = makeDialog();
    chooseFormat(d, 0);
    ASSERT_TRUE(d.AttachmentsMade);
    const QString folder = d.AttachmentFolder();
    // The clean-up returns how many folders it removed: the abandoned one counts, the open
    // dialog's does not.
    EXPECT_EQ(TMailF::RemoveAbandonedAttachmentFolders(), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(folder + "1.BMP"));
    // Another format empties the folder but keeps it held.
    chooseFormat(d, 1);
    // Had the change of format let go of the folder, it would be counted and removed here,
    // together with the new files.
    EXPECT_EQ(TMailF::RemoveAbandonedAttachmentFolders(), 0);
    EXPECT_TRUE(QFileInfo::exists(folder + "1.JPG"));
    dialog.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(MailDialogTest, APlainSendDeliversWhatWasTypedWithEveryPageByteForByte)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    addPage(100, 70, 3);
    addPage(90, 40, 4);
    // The closing semicolon is part of the test: it must not turn into a third, empty recipient.
    TMailF& d = makeDialog(QStringLiteral("anna@example.org; bert@example.org;"));
    const QString subject = QStringLiteral("Grüße – Seite 1 und 2");
    // Lines that are easily damaged on the way: a lone dot, which ends a message in SMTP unless it
    // is escaped; letters outside ASCII; 1200 characters, more than the 998 SMTP allows in a line;
    // and an empty line.
    const QStringList body = {QStringLiteral("Hallo Anna,"), QStringLiteral("."), QStringLiteral("Ümlaute und €"),
                              QString(1200, u'w'), QString(), QStringLiteral("Max")};
    d.BetreffE->setText(subject);
    d.Mailtext->setPlainText(body.join(u'\n'));
    chooseFormat(d, 2);
    ASSERT_TRUE(d.AttachmentsMade);
    // Read before the send, since the folder is removed with it and nothing would be left to
    // compare.
    std::vector<QByteArray> written;
    for (const QString& path : d.AttachMemo->toPlainText().split(u'\n'))
        written.push_back(testsupport::ReadFile(path));
    ASSERT_EQ(written.size(), 2u);
    const QString folder = d.AttachmentFolder();

    // The mail's date has whole seconds, so the moment is bounded by whole seconds on both sides
    // and both bounds are included.
    const qint64 sentFrom = QDateTime::currentSecsSinceEpoch();
    d.SendenB->click();
    const qint64 sentUntil = QDateTime::currentSecsSinceEpoch();

    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes->shown().empty());
    // The complete conversation in order: one RCPT for each recipient and nothing after QUIT. No
    // password is set, so there is no log-in to see.
    EXPECT_EQ(peer.commands(), (QStringList{expectedGreeting(), QStringLiteral("MAIL FROM:<max@example.org>"),
                                            QStringLiteral("RCPT TO:<anna@example.org>"),
                                            QStringLiteral("RCPT TO:<bert@example.org>"), QStringLiteral("DATA"),
                                            QStringLiteral("QUIT")}));
    const auto received = peer.messages();
    ASSERT_EQ(received.size(), 1u);
    const ParsedMail m = mailpeers::ParseMail(received[0].emlPath);
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    EXPECT_EQ(m.subject, subject);
    EXPECT_EQ(m.fromName, QStringLiteral("Max Müller"));
    EXPECT_EQ(m.fromAddress, kAddress);
    // A strict reader takes the To and Date lines: the recipients as typed,
    // the moment of the send.
    QStringList to;
    for (const QJsonValue v : m.json.value(QStringLiteral("to_addresses")).toArray())
        to.append(v.toString());
    EXPECT_EQ(to, (QStringList{QStringLiteral("anna@example.org"), QStringLiteral("bert@example.org")}));
    const QJsonValue date = m.json.value(QStringLiteral("date_epoch"));
    ASSERT_TRUE(date.isDouble()) << m.json.value(QStringLiteral("date")).toString().toStdString();
    EXPECT_GE(date.toDouble(), sentFrom);
    EXPECT_LE(date.toDouble(), sentUntil);
    // Compared line by line, so a lost dot, a broken long line or a dropped empty line shows.
    EXPECT_EQ(m.body.split(u'\n'), body);
    ASSERT_EQ(m.attachments.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(m.attachments[i].fileName, QStringLiteral("%1.JPG").arg(i + 1));
        EXPECT_EQ(m.attachments[i].contentType, QStringLiteral("image/jpeg"));
        EXPECT_EQ(m.attachments[i].data, written[i]);
    }
    EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the attachments are removed after the send";
    // The history keeps the recipients as typed, closing semicolon included, as one entry. In an
    // empty history it gets number 1.
    EXPECT_EQ(history(), QStringList{QStringLiteral("1=anna@example.org; bert@example.org;")});
    EXPECT_EQ(d.StatusBar->panelText(0), QStringLiteral("Anfrage durchgeführt..."));
}

TEST_F(MailDialogTest, OnlyThePreviewSendsATextMailAndAnEmptyBodyHasNoLines)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server(), QString());
    MailInfo->SetMailName(kAddress);  // the user name is an address: it serves
    TMailF& d = makeDialog();
    d.Mailtext->clear();
    // Format 3 attaches nothing, so the mail is a plain text/plain message and not a multipart one
    // with an empty list.
    chooseFormat(d, 3);
    EXPECT_EQ(d.TotalSize, 0);
    EXPECT_EQ(d.GesamtL->text(), SizeToText(0));
    d.SendenB->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(peer.messages().size(), 1u);
    EXPECT_EQ(peer.messages()[0].mailFrom, kAddress);
    const ParsedMail m = mailpeers::ParseMail(peer.messages()[0].emlPath);
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    EXPECT_TRUE(m.attachments.empty());
    EXPECT_EQ(m.json.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(m.body, QString());
}

TEST_F(MailDialogTest, WithoutAnAddressToSendFromNothingGoesOut)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server(), QString());  // user name "testuser": no address
    TMailF& d = makeDialog();
    // The answer has to be ready before the click: the message box comes up while click() is still
    // running, and nothing after it in the test could answer.
    boxes->answer(win::IDOK);
    d.SendenB->click();
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("e-mail address")));
    // Not even a greeting: the missing address is noticed before the SMTP server is spoken to.
    EXPECT_TRUE(peer.commands().isEmpty());
    expectKeptOpen(d, QStringLiteral("anna@example.org"));
}

// One pair of servers serves both halves, so the SMTP counts after the wrong password still
// include the first, successful mail.
TEST_F(MailDialogTest, ThePop3LogInComesFirstAndAWrongPasswordStopsTheSend)
{
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.started()) << smtp.error().toStdString();
    Pop3Peer pop;
    ASSERT_TRUE(pop.started()) << pop.error().toStdString();
    {
        settings(smtp.server(), kAddress, kPassword, pop.server());
        TMailF& d = makeDialog();
        d.SendenB->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(boxes->shown().empty());
        // The server writes its log on its own, perhaps a little after the dialog is done, so the
        // test waits for the line instead of looking once.
        EXPECT_TRUE(pop.waitForLog(QStringLiteral("Login: user=<testuser>"))) << pop.log().toStdString();
        EXPECT_EQ(smtp.messages().size(), 1u);
    }
    {
        settings(smtp.server(), kAddress, QStringLiteral("falsch"), pop.server());
        TMailF& d = makeDialog();
        boxes->answer(win::IDOK);
        d.SendenB->click();
        ASSERT_EQ(boxes->shown().size(), 1u);
        // A refusal in POP3 starts with -ERR: the box shows the server's own words, not a general
        // text.
        EXPECT_TRUE(boxes->shown()[0].text.startsWith(QStringLiteral("-ERR"))) << boxes->shown()[0].text.toStdString();
        EXPECT_EQ(boxes->shown()[0].caption, QStringLiteral("Tessolan 2000"));
        EXPECT_EQ(boxes->shown()[0].flags, win::MB_OK | win::MB_ICONEXCLAMATION);
        EXPECT_TRUE(pop.waitForLog(QStringLiteral("auth failed"))) << pop.log().toStdString();
        // Connections are numbered from 1. If the last command seen belongs to connection 1, the
        // refused log-in led to no further SMTP connection.
        EXPECT_EQ(smtp.commandLog().back().connection, 1) << "no second SMTP connection";
        EXPECT_EQ(smtp.messages().size(), 1u);
        expectKeptOpen(d, QStringLiteral("anna@example.org"));
    }
}

TEST_F(MailDialogTest, StartTlsWithATrustedCertificateAndARefusedOne)
{
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    {
        SmtpPeer peer(QStringLiteral("normal"), certs.serverCert, certs.serverKey);
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        settings(peer.server());
        TMailF& d = makeDialog();
        d.SendenB->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        ASSERT_EQ(peer.messages().size(), 1u);
        EXPECT_TRUE(peer.messages()[0].tls);
    }
    {
        SmtpPeer peer(QStringLiteral("normal"), certs.untrustedCert, certs.untrustedKey);
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        settings(peer.server());
        TMailF& d = makeDialog();
        boxes->answer(win::IDOK);
        d.SendenB->click();
        ASSERT_EQ(boxes->shown().size(), 1u);
        // Nothing follows STARTTLS: after the refused certificate the client does not carry on
        // unencrypted, so sender and recipients stay unknown to the server.
        EXPECT_EQ(peer.commands(), (QStringList{expectedGreeting(), QStringLiteral("STARTTLS")}));
        EXPECT_TRUE(peer.messages().empty());
        expectKeptOpen(d, QStringLiteral("anna@example.org"));
    }
}

TEST_F(MailDialogTest, AFailedSendShowsTheServersTextAndKeepsTheDialog)
{
    struct Case {
        const char* mode;
        const char* to;
        const char* shown;
    };
    // In the first case one recipient is accepted and the other refused, and the mail goes to
    // neither. In the second the connection breaks after DATA has begun.
    const Case cases[] = {
        {"reject-rcpt", "anna@example.org;reject@example.org", "Recipient address rejected"},
        {"close-in-data", "anna@example.org", "closed the connection"},
    };
    for (const Case& c : cases) {
        SmtpPeer peer(QString::fromLatin1(c.mode));
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        settings(peer.server());
        TMailF& d = makeDialog(QString::fromLatin1(c.to));
        // The boxes of earlier rounds stay in the list, so each round counts from where the last
        // one ended.
        const std::size_t before = boxes->shown().size();
        boxes->answer(win::IDOK);
        d.SendenB->click();
        ASSERT_EQ(boxes->shown().size(), before + 1) << c.mode;
        EXPECT_TRUE(boxes->shown().back().text.contains(QString::fromLatin1(c.shown)))
            << boxes->shown().back().text.toStdString();
        EXPECT_TRUE(peer.messages().empty());
        // DATA is forbidden in the reject-rcpt case alone; in close-in-data it has to occur, and
        // there the second half of the condition is false.
        EXPECT_FALSE(peer.commands().contains(QStringLiteral("DATA")) && std::string(c.mode) == "reject-rcpt");
        expectKeptOpen(d, QString::fromLatin1(c.to));
        // A recipient enters the history after a successful send; both cases fail, so it stays
        // empty across the loop.
        EXPECT_TRUE(history().isEmpty());
    }
}

TEST_F(MailDialogTest, AServerThatNeverAnswersTimesOutWithAMessage)
{
    // One that never greets (the first request), one that never takes the
    // message's end (the transfer).
    mailpeers::SilentPeer silent;
    SmtpPeer stalling(QStringLiteral("stall-data"));
    ASSERT_TRUE(stalling.started()) << stalling.error().toStdString();
    for (const QString& server : {silent.server(), stalling.server()}) {
        settings(server);
        TMailF& d = makeDialog();
        // 700 ms keeps the test short; the message gives whole seconds, so the text below says 1.
        d.RequestAbortT->setInterval(700);
        boxes->answer(win::IDOK);
        const std::size_t before = boxes->shown().size();
        d.SendenB->click();
        ASSERT_EQ(boxes->shown().size(), before + 1);
        EXPECT_TRUE(boxes->shown().back().text.contains(QStringLiteral("did not answer within 1 seconds")))
            << boxes->shown().back().text.toStdString();
        expectKeptOpen(d, QStringLiteral("anna@example.org"));
        EXPECT_FALSE(d.SmtpClient->isConnected()) << "the waiting request was abandoned";
        EXPECT_FALSE(d.RequestAbortT->enabled());
    }
    // The client gives up after the time limit and does not try again by itself.
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_TRUE(stalling.messages().empty());
}

TEST_F(MailDialogTest, AbbruchStopsTheSendWithNoRequestAfterIt)
{
    SmtpPeer peer(QStringLiteral("stall-data"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    TMailF& d = makeDialog();
    // click() does not return until the send has ended, so the cancel has to come from a timer
    // that fires while the send waits.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        // Waits until the server has really received DATA; a fixed delay could cancel before the
        // transfer on a slow machine.
        if (peer.commands().contains(QStringLiteral("DATA")) && d.Sending) {
            watch.stop();
            // The watch is stopped first, so there is a single click. The 200 ms let the client
            // get into the transfer, and with d as context the click is dropped if the dialog is
            // gone.
            QTimer::singleShot(200, &d, [&d] { d.AbbruchB->click(); });
        }
    });
    watch.start();
    d.SendenB->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(boxes->shown().empty()) << "a cancel shows nothing";
    // Gives a late command time to arrive; without the wait the next check could pass too early.
    pump(300);
    EXPECT_EQ(peer.commands().back(), QStringLiteral("DATA")) << "no QUIT, nothing after the click";
    EXPECT_TRUE(peer.messages().empty());
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(MailDialogTest, TiffPagesAskOnceEachAndAPageNotWrittenStopsTheSend)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    addPage(64, 48, 5);
    addPage(32, 32, 6);
    TMailF& d = makeDialog();

    // Abort in the TIFF options: the first page is not written.
    {
        // The button is found by its Windows number: 2 is Cancel, and 1, used further down, is OK.
        // The handler is in force until the end of this block.
        ui::ScopedDialogHandler tiff([](QDialog& dlg) { dlg.findChild<QPushButton*>(QStringLiteral("2"))->click(); });
        boxes->answer(win::IDOK);
        chooseFormat(d, 4);
        EXPECT_FALSE(d.AttachmentsMade);
        // One box and one options window for two pages: the first page that is not written ends
        // the work, and page 2 is not tried.
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("page 1"))) << boxes->shown()[0].text.toStdString();
        EXPECT_EQ(tiff.shown(), QStringList{QStringLiteral("IDD_TIFOPTIONS")});
        // The send makes the files again; refused again, nothing is sent.
        boxes->answer(win::IDOK);
        d.SendenB->click();
        EXPECT_EQ(boxes->shown().size(), 2u);
        // The attachments are made before any connection, so the server hears nothing.
        EXPECT_TRUE(peer.commands().isEmpty());
        expectKeptOpen(d, QStringLiteral("anna@example.org"));
    }
    // OK for every page: asked once per page, and not again by the send.
    ui::ScopedDialogHandler tiff([](QDialog& dlg) { dlg.findChild<QPushButton*>(QStringLiteral("1"))->click(); });
    chooseFormat(d, 4);
    ASSERT_TRUE(d.AttachmentsMade);
    // The list starts empty with this handler, so two entries mean one question for each of the
    // two pages.
    EXPECT_EQ(tiff.shown().size(), 2);
    std::vector<QByteArray> written;
    for (const QString& path : d.AttachMemo->toPlainText().split(u'\n'))
        written.push_back(testsupport::ReadFile(path));
    d.SendenB->click();
    // Still two after the send: finished files are used as they are. The byte comparison below
    // shows that the same files went out.
    EXPECT_EQ(tiff.shown().size(), 2);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(peer.messages().size(), 1u);
    const ParsedMail m = mailpeers::ParseMail(peer.messages()[0].emlPath);
    ASSERT_EQ(m.attachments.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(m.attachments[i].fileName, QStringLiteral("%1.TIF").arg(i + 1));
        EXPECT_EQ(m.attachments[i].contentType, QStringLiteral("image/tiff"));
        EXPECT_EQ(m.attachments[i].data, written[i]);
    }
}

TEST_F(MailDialogTest, TheHistoryIsReadSafelyAndANewLineTakesTheNextNumber)
{
    {
        // Four awkward entries: a gap in the numbers, a name that is no number, and a value that
        // is a number instead of text. The next entry is the highest number plus one, 7 + 1 = 8,
        // and not the count of entries plus one.
        const win::RegistryKey key(kMailHistoryKey);
        key.writeString(QStringLiteral("1"), QStringLiteral("anna@example.org"));
        key.writeString(QStringLiteral("7"), QStringLiteral("bert@example.org"));
        key.writeString(QStringLiteral("Notiz"), QStringLiteral("carl@example.org"));
        key.writeInteger(QStringLiteral("3"), 5);
    }
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    struct Send {
        const char* to;
        const char* stored;  // the new value, nullptr: none
    };
    // The second recipient differs from entry 7 in upper and lower case alone, so it counts as
    // known and adds nothing.
    const Send sends[] = {
        {"dora@example.org", "8=dora@example.org"},
        {"BERT@example.ORG", nullptr},
    };
    for (const Send& s : sends) {
        TMailF& d = makeDialog(QString::fromLatin1(s.to));
        QStringList listed;
        for (int i = 0; i < d.EmpfaengerE->count(); ++i)
            listed.append(d.EmpfaengerE->itemText(i));
        EXPECT_TRUE(listed.contains(QStringLiteral("anna@example.org")));
        EXPECT_TRUE(listed.contains(QStringLiteral("carl@example.org")));
        // The number stored under 3 must not appear among the recipients as if it were text.
        EXPECT_FALSE(listed.contains(QStringLiteral("5")));
        const QStringList before = history();
        d.SendenB->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // Taking the old entries out of the new list leaves exactly what the send added.
        QStringList added = history();
        for (const QString& v : before)
            added.removeOne(v);
        EXPECT_EQ(added, s.stored ? QStringList{QString::fromLatin1(s.stored)} : QStringList{});
    }
    // A history at the largest number takes no more, and nothing breaks.
    win::RegistryKey(kMailHistoryKey).writeString(QStringLiteral("2147483647"), QStringLiteral("x@example.org"));
    TMailF& d = makeDialog(QStringLiteral("erna@example.org"));
    const QStringList before = history();
    d.SendenB->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // 2147483647 is the largest 32-bit signed number, so there is no next one. The mail is sent
    // all the same, and the recipient is simply not stored.
    EXPECT_EQ(history(), before);
    EXPECT_TRUE(boxes->shown().empty());
}

}  // namespace

namespace {

TEST_F(MailDialogTest, TheProgressBarMovesBackAndForthWhileSending)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    addPage(200, 150, 7);
    TMailF& d = makeDialog();
    // Drawn only while a send runs, as wide as the position says.
    auto greyColumns = [&d] {
        // Paints the status bar on a white image and counts the grey pixels on the middle row of
        // panel 2, which gives the length of the bar as drawn.
        QImage img(d.StatusBar->size(), QImage::Format_RGB32);
        img.fill(Qt::white);
        d.StatusBar->render(&img);
        const QRect r = d.StatusBar->panelRect(2);
        int n = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, r.center().y()) == QColor(128, 128, 128) ? 1 : 0;
        return std::pair{n, r.width()};
    };
    d.ProgressPosition = 50;
    EXPECT_EQ(greyColumns().first, 0);
    // Set by hand to look at the drawing without a server; it is set back before the real send
    // below.
    d.Sending = true;
    const auto [grey, width] = greyColumns();
    // The position is a percentage of the panel: with a width of 120, position 50 gives 60 grey
    // columns.
    EXPECT_EQ(grey, *win::NearestInt32(width / 100.0 * 50));
    d.Sending = false;

    // The ping-pong: 1, 6, ... 96, 101, then back by 5.
    d.ProgressPosition = 1;
    d.ProgressStep = 5;
    for (int i = 0; i < 20; ++i)
        d.AdvanceProgress();
    // The turn comes once the position has reached 100 or more: 96 is still below, so the bar goes
    // on to 101 and the step changes sign there. On the way back it turns at -4, the first value
    // below 0.
    EXPECT_EQ(d.ProgressPosition, 101);
    EXPECT_EQ(d.ProgressStep, -5);
    d.AdvanceProgress();
    EXPECT_EQ(d.ProgressPosition, 96);

    // A send counts the protocol lines and moves the bar every 20th.
    d.ProgressPosition = 1;
    d.ProgressStep = 5;
    d.SendenB->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The page has 200 * 150 * 3 = 90000 bytes, and a base64 line in a mail carries 57 of them: at
    // least 1578 lines, even without the headers and commands.
    EXPECT_GT(d.DisplayCount, 200 * 150 * 3 / 57);
    int position = 1;
    int step = 5;
    // Repeats the ping-pong independently of AdvanceProgress(). The division rounds up: 1 to 20
    // lines make one move, 21 make two.
    for (int moves = (d.DisplayCount + 19) / 20; moves > 0; --moves) {
        position += step;
        if (position >= 100 || position < 0)
            step = -step;
    }
    EXPECT_EQ(d.ProgressPosition, position);
}

}  // namespace

namespace {

TEST_F(MailDialogTest, AfterAFailedSendTheCorrectedMailGoesOut)
{
    SmtpPeer peer(QStringLiteral("reject-rcpt"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    addPage(40, 30, 8);
    TMailF& d = makeDialog(QStringLiteral("reject@example.org"));
    boxes->answer(win::IDOK);
    d.SendenB->click();
    ASSERT_EQ(boxes->shown().size(), 1u);
    expectKeptOpen(d, QStringLiteral("reject@example.org"));
    // Pressed again at once: the farewell of the failed attempt is still
    // on its way.
    d.EmpfaengerE->setEditText(QStringLiteral("anna@example.org"));
    d.SendenB->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Still the one box from the first attempt.
    EXPECT_EQ(boxes->shown().size(), 1u);
    ASSERT_EQ(peer.messages().size(), 1u);
    EXPECT_EQ(peer.messages()[0].rcptTos, QStringList{QStringLiteral("anna@example.org")});
    // The page goes along again: the failed attempt must not cost the corrected mail its
    // attachment.
    EXPECT_EQ(mailpeers::ParseMail(peer.messages()[0].emlPath).attachments.size(), 1u);
    // Number 1 is still free for the good address, because the refused one was not stored.
    EXPECT_EQ(history(), QStringList{QStringLiteral("1=anna@example.org")});
}

}  // namespace

namespace {

TEST_F(MailDialogTest, AServerWithoutEncryptionGetsNeitherPasswordNorMailUntilTheUserAllowsIt)
{
    // The test's servers on loopback stand for ones elsewhere; neither
    // offers encryption.
    mail::SetPlainToLoopback(false);
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.started()) << smtp.error().toStdString();
    Pop3Peer pop;
    ASSERT_TRUE(pop.started()) << pop.error().toStdString();
    // With a password the POP3 log-in stops before USER; without one the
    // SMTP greeting stops before MAIL FROM.
    for (const bool withPassword : {true, false}) {
        // The POP3 server is entered in both rounds; the missing password alone decides that the
        // log-in is left out in the second.
        settings(smtp.server(), kAddress, withPassword ? kPassword : QString(), pop.server());
        TMailF& d = makeDialog();
        boxes->answer(win::IDOK);
        const std::size_t before = boxes->shown().size();
        d.SendenB->click();
        ASSERT_EQ(boxes->shown().size(), before + 1);
        const QString text = boxes->shown().back().text;
        EXPECT_TRUE(text.contains(QStringLiteral("offers no encrypted connection"))) << text.toStdString();
        // The message has to name the server that stopped the send: the POP3 server with a
        // password, the SMTP server without.
        EXPECT_TRUE(text.contains(withPassword ? pop.server() : smtp.server())) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("e-mail settings"))) << "it says where to allow it";
        expectKeptOpen(d, QStringLiteral("anna@example.org"));
    }
    // A single greeting for both rounds: the first ended at POP3 and did not reach this server.
    EXPECT_EQ(smtp.commands(), QStringList{expectedGreeting()});
    EXPECT_TRUE(smtp.messages().empty());
    // Waits for the end of the session in the log first; otherwise the missing log-in below might
    // only mean that the log was not written yet.
    ASSERT_TRUE(pop.waitForLog(QStringLiteral("Disconnected"))) << pop.log().toStdString();
    EXPECT_FALSE(pop.log().contains(QStringLiteral("user=<testuser>"))) << pop.log().toStdString();
    EXPECT_TRUE(history().isEmpty());

    // Allowed in the settings: both go in the clear.
    MailInfo->SetMailAllowPlain(true);
    settings(smtp.server(), kAddress, kPassword, pop.server());
    TMailF& d = makeDialog();
    d.SendenB->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(pop.waitForLog(QStringLiteral("Login: user=<testuser>"))) << pop.log().toStdString();
    ASSERT_EQ(smtp.messages().size(), 1u);
    EXPECT_FALSE(smtp.messages()[0].tls);
}

TEST_F(MailDialogTest, ALogInAndSendOverEncryptedConnectionsOnly)
{
    // STARTTLS and STLS on the usual ports, and TLS from the first byte on
    // the ports made for it; the test's servers stand for remote ones, so
    // nothing may go in the clear.
    mail::SetPlainToLoopback(false);
    const mailpeers::Certificates& certs = mailpeers::TestCertificates();
    for (const bool fromTheFirstByte : {false, true}) {
        SCOPED_TRACE(fromTheFirstByte ? "TLS from the first byte" : "STARTTLS and STLS");
        SmtpPeer smtp(QStringLiteral("normal"), certs.serverCert, certs.serverKey,
                      fromTheFirstByte ? SmtpPeer::Tls::FromTheFirstByte : SmtpPeer::Tls::StartTls);
        ASSERT_TRUE(smtp.started()) << smtp.error().toStdString();
        Pop3Peer pop({QStringLiteral("testuser"), kPassword, certs.serverCert, certs.serverKey, fromTheFirstByte});
        ASSERT_TRUE(pop.started()) << pop.error().toStdString();
        settings(smtp.server(), kAddress, kPassword, pop.server());
        TMailF& d = makeDialog();
        if (fromTheFirstByte) {
            // The test servers listen on ports of their own, so the client has to be told that
            // these speak TLS from the first byte; otherwise it would wait for a plain greeting.
            d.SmtpClient->setImplicitTlsPort(smtp.port());
            d.Pop3->setImplicitTlsPort(pop.port());
        }
        d.SendenB->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // The text after << is evaluated when the check fails, and then there is a first box to
        // show.
        EXPECT_TRUE(boxes->shown().empty()) << boxes->shown().front().text.toStdString();
        ASSERT_TRUE(pop.waitForLog(QStringLiteral("Login: user=<testuser>"))) << pop.log().toStdString();
        // Cuts out the rest of the log-in's own line, so that TLS mentioned elsewhere in the log
        // does not count.
        const QString login = pop.log().section(QStringLiteral("Login: user=<testuser>"), 1).section(u'\n', 0, 0);
        EXPECT_TRUE(login.contains(QStringLiteral("TLS"))) << login.toStdString();
        ASSERT_EQ(smtp.messages().size(), 1u);
        EXPECT_TRUE(smtp.messages()[0].tls);
        // Before encryption the client may greet and ask for STARTTLS, no more; sender, recipients
        // and text have to come after it.
        for (const auto& cmd : smtp.commandLog())
            EXPECT_TRUE(cmd.tls || cmd.line.startsWith(QStringLiteral("EHLO")) || cmd.line == QStringLiteral("STARTTLS"))
                << cmd.line.toStdString();
    }
}

TEST_F(MailDialogTest, AServerThatTalksWithoutEndCannotHoldTheSendOpen)
{
    // One that answers MAIL FROM with a line every 0.1 s: what it sends
    // does not restart the time limit.
    {
        mailpeers::HostilePeer peer(QStringLiteral("smtp-trickle-mail"));
        ASSERT_TRUE(peer.started()) << peer.error().toStdString();
        settings(peer.server());
        TMailF& d = makeDialog();
        // At a line every 0.1 s about ten lines arrive within this limit; if each restarted the
        // timer, the limit would not be reached.
        d.RequestAbortT->setInterval(1000);
        boxes->answer(win::IDOK);
        // Only a net against hanging: a client whose limit the talk restarts
        // would wait for good.
        QTimer net;
        net.setSingleShot(true);
        QObject::connect(&net, &QTimer::timeout, &d, [&d] { d.AbbruchB->click(); });
        net.start(60000);
        d.SendenB->click();
        net.stop();
        // A cancel shows no box, so if the net had ended the send the list would be empty here.
        ASSERT_EQ(boxes->shown().size(), 1u) << "the send was cut off by the net";
        EXPECT_TRUE(boxes->shown()[0].text.contains(QStringLiteral("did not answer within 1 seconds")))
            << boxes->shown()[0].text.toStdString();
        expectKeptOpen(d, QStringLiteral("anna@example.org"));
        EXPECT_FALSE(d.SmtpClient->isConnected());
    }
    // One that floods its answer: the reply's bounds end the send, and the
    // flood is not kept.
    mailpeers::HostilePeer peer(QStringLiteral("smtp-flood-mail"));
    ASSERT_TRUE(peer.started()) << peer.error().toStdString();
    settings(peer.server());
    TMailF& d = makeDialog();
    boxes->answer(win::IDOK);
    const std::int64_t growth = testsupport::PeakGrowth([&] { d.SendenB->click(); });
    // The second box in this test; the first belongs to the slow server above.
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_TRUE(boxes->shown()[1].text.contains(QStringLiteral("overlong reply"))) << boxes->shown()[1].text.toStdString();
    expectKeptOpen(d, QStringLiteral("anna@example.org"));
    // A negative growth is not compared. The limit is 24 << 20, that is 24 MiB, which a reply kept
    // in full would exceed.
    if (growth >= 0) {
        EXPECT_LT(growth, 24 << 20) << "the reply was held in memory";
    }
}

TEST_F(MailDialogTest, ThePasswordIsLookedUpWhenTheSendNeedsItNotAtStart)
{
    // The fixture has already opened the main window at this point, so this covers the start of
    // the program.
    EXPECT_EQ(secrets_.lookups, 0) << "the start waits on no Secret Service";
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.started()) << smtp.error().toStdString();
    Pop3Peer pop;
    ASSERT_TRUE(pop.started()) << pop.error().toStdString();
    // Put straight into the store and not set through settings(), which would hand MailInfo the
    // password, or an empty one, and leave nothing to look up.
    secrets_.secrets[win::kProgramKey + QStringLiteral("|MailPassword")] = kPassword;
    MailInfo->SetMailOut(smtp.server());
    MailInfo->SetMailIn(pop.server());
    MailInfo->SetMailName(QStringLiteral("testuser"));
    MailInfo->SetMailAdresse(kAddress);
    TMailF& d = makeDialog();
    // Opening the dialog does not ask for the password either; the one lookup below therefore
    // belongs to the send.
    EXPECT_EQ(secrets_.lookups, 0);
    d.SendenB->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(secrets_.lookups, 1);
    EXPECT_TRUE(pop.waitForLog(QStringLiteral("Login: user=<testuser>"))) << pop.log().toStdString();
    EXPECT_EQ(smtp.messages().size(), 1u);
}

}  // namespace
