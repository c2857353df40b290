// What a device or a scanner server can do to the Source Manager, on the
// table backend: an option larger than any driver needs, a name and password
// asked for when the device opens, a lamp that takes its time in sane_start.
#include "tests/platform/twaindsm/tabletesting.h"

#include "tests/support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace dsmtesting;
using namespace tabletesting;

namespace {

// Answers the next dialog of that name once it shows: the handler works it.
class AnswerWhenShown {
public:
    AnswerWhenShown(const char* name, std::function<void(QDialog&)> handler)
        : poll_([this, name, handler] {
            QDialog* d = FindDialog(name);
            if (d) {
                ++answered;
                handler(*d);
            }
            return d != nullptr;
        })
    {
    }
    int answered = 0;

private:
    testsupport::Poll poll_;
};

// Every message of the Source Manager's logging categories, all switched on.
class CapturedLog {
public:
    CapturedLog()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("tessolan.*.debug=true"));
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines() << text;
        });
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QStringLiteral("tessolan.*.debug=false"));
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

// The mode and a note of 200,000 bytes: the Source Manager takes neither
// (a smaller buffer would be overrun by the driver), opens the device, shows
// its other options and scans.
TEST(HugeOption, IsLeftOutAndTheDeviceStillWorks)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Wide 7"));
    ASSERT_TRUE(d.enable(true));
    QDialog* ui = FindDialog("TwainSourceUI");
    ASSERT_TRUE(ui);
    EXPECT_FALSE(ui->findChild<QWidget*>(QStringLiteral("opt_mode")));
    EXPECT_FALSE(ui->findChild<QWidget*>(QStringLiteral("opt_note")));
    EXPECT_TRUE(ui->findChild<QWidget*>(QStringLiteral("opt_resolution")));
    TW_USERINTERFACE off{};
    ASSERT_EQ(d.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off), TWRC_SUCCESS);
    SetFrame(d, 1, 1);
    EXPECT_FALSE(ScanOnePage(d, 0, files.path()).empty());
}

// A network scanner asks for a name and password when it opens: the Source
// Manager's dialog asks the user, the answer goes to the driver and into no
// log, no settings and no window text.
TEST(Authorization, TheUserIsAskedAndThePasswordIsNeverWritten)
{
    testsupport::ScopedFolders folders;
    CapturedLog log;
    QString shown;
    AnswerWhenShown answer("TwainAuthorize", [&](QDialog& dialog) {
        for (QLabel* l : dialog.findChildren<QLabel*>())
            shown += l->text() + u'\n';
        auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("Password"));
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        dialog.findChild<QLineEdit*>(QStringLiteral("UserName"))->setText(QLatin1String(kUser));
        password->setText(QLatin1String(kPassword));
        dialog.findChild<QAbstractButton*>(QStringLiteral("OkButton"))->click();
    });
    Config().clearTrace();
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Net 8"));
    EXPECT_EQ(answer.answered, 1);
    EXPECT_TRUE(shown.contains(QStringLiteral("„auth“"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("MD5")));
    EXPECT_EQ(TraceOf("auth").first(), QStringLiteral("auth auth scan accepted"));

    d.current(ICAP_PIXELTYPE);
    EXPECT_FALSE(CapturedLog::lines().isEmpty()) << "the debug lines were on";
    for (const QString& line : CapturedLog::lines())
        EXPECT_FALSE(line.contains(QLatin1String(kPassword))) << line.toStdString();
    QDirIterator files(folders.configHome(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        EXPECT_FALSE(testsupport::ReadFile(files.next()).contains(kPassword)) << files.filePath().toStdString();
}

TEST(Authorization, AWrongPasswordOrACancelIsRefused)
{
    testsupport::ScopedFolders folders;
    for (bool cancel : {false, true}) {
        AnswerWhenShown answer("TwainAuthorize", [&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("UserName"))->setText(QLatin1String(kUser));
            dialog.findChild<QLineEdit*>(QStringLiteral("Password"))->setText(QStringLiteral("wrong"));
            dialog.findChild<QAbstractButton*>(cancel ? QStringLiteral("CancelButton") : QStringLiteral("OkButton"))
                ->click();
        });
        Dsm d;
        EXPECT_FALSE(d.openSource("Orlin Net 8"));
        EXPECT_EQ(d.dsmCondition(), TWCC_DENIED);
        EXPECT_EQ(answer.answered, 1);
    }
}

namespace {

// Scan limits for a test: a short stall limit, so that a long sane_start
// shows whether it is measured by its own.
class ScopedScanLimits {
public:
    ScopedScanLimits(int stallMs, int startMs)
    {
        qputenv("TESSOLAN_SANE_SCAN_LIMITS", QByteArray::number(stallMs) + ',' + QByteArray::number(startMs));
    }
    ~ScopedScanLimits() { qunsetenv("TESSOLAN_SANE_SCAN_LIMITS"); }
};

}  // namespace

// The lamp warms for kWarmupMs in sane_start, far beyond the stall limit.
TEST(WarmUp, ALongStartHasItsOwnLimit)
{
    testsupport::ScopedFolders folders;
    const ScopedScanLimits limits(300, 20000);
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Lamp 9"));
    ASSERT_EQ(d.setOneValue(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    SetFrame(d, 1, 1);
    ASSERT_TRUE(d.toState6());
    QElapsedTimer clock;
    clock.start();
    TW_HANDLE h = 0;
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
    EXPECT_GE(clock.elapsed(), kWarmupMs - 100);
    if (h)
        GlobalFree(h);
}

TEST(WarmUp, AStartBeyondItsLimitFails)
{
    testsupport::ScopedFolders folders;
    const ScopedScanLimits limits(300, 600);
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Lamp 9"));
    ASSERT_EQ(d.setOneValue(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    ASSERT_TRUE(d.toState6());
    QElapsedTimer clock;
    clock.start();
    TW_HANDLE h = 0;
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
    EXPECT_EQ(d.dsCondition(), TWCC_OPERATIONERROR);
    EXPECT_LT(clock.elapsed(), kWarmupMs);
}

// Cancel in the progress window while the lamp warms ends the scan at once.
TEST(WarmUp, CancelInTheProgressWindowEndsTheWait)
{
    testsupport::ScopedFolders folders;
    const ScopedScanLimits limits(300, 20000);
    Dsm d;
    ASSERT_TRUE(d.openSource("Orlin Lamp 9"));
    ASSERT_TRUE(d.toState6());
    Config().clearTrace();
    AnswerWhenShown cancel("TwainProgress", [](QDialog& progress) {
        progress.findChild<QAbstractButton*>(QStringLiteral("CancelButton"))->click();
    });
    QElapsedTimer clock;
    clock.start();
    TW_HANDLE h = 0;
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL);
    EXPECT_LT(clock.elapsed(), kWarmupMs - 300);
    EXPECT_EQ(cancel.answered, 1);
    EXPECT_TRUE(TraceOf("warmup").contains(QStringLiteral("start-cancelled warmup")));
}
