// Shared by the tests of the copy road: a private cups-pdf queue whose PDFs
// land in a folder of the test's own (the queue "PDF" writes every job with
// the same title into one folder, so tests running side by side could not
// tell their files apart), an IPP Everywhere printer emulated on loopback by
// ippeveprinter and added to CUPS as a driverless queue, and the answers to
// the main window's file dialogs.
#pragma once

#include "platform/print/printer.h"
#include "tests/engine/printpdf.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unistd.h>

namespace copytesting {

// Runs a program; its exit code, -1 when it did not run to its end.
inline int RunTool(const QString& program, const QStringList& args, QString* output = nullptr, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// PDFs in folder (cups-pdf names them "<title>-job_<n>.pdf"), in job order.
inline QStringList PdfsIn(const QString& folder)
{
    QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    auto job = [](const QString& name) {
        const auto m = QRegularExpression(QStringLiteral("job_(\\d+)")).match(name);
        return m.hasMatch() ? m.captured(1).toLongLong() : 0LL;
    };
    std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) { return job(a) < job(b); });
    QStringList paths;
    for (const QString& f : files)
        paths << folder + u'/' + f;
    return paths;
}

// The ids of the jobs CUPS lists for queue, of the kind given to lpstat -W
// ("completed", "not-completed", "all").
inline QList<int> JobsOf(const QString& queue, const QString& which)
{
    QString out;
    if (RunTool(QStringLiteral("lpstat"), {QStringLiteral("-W"), which, QStringLiteral("-o"), queue}, &out) != 0)
        return {};
    QList<int> ids;
    const QRegularExpression job(QStringLiteral("^") + QRegularExpression::escape(queue) + QStringLiteral("-(\\d+)\\s"),
                                 QRegularExpression::MultilineOption);
    for (auto it = job.globalMatch(out); it.hasNext();)
        ids << it.next().captured(1).toInt();
    return ids;
}

// Waits (at most timeoutMs) until count PDFs are in folder and have stopped
// growing; a few seconds more show whether any further one arrives.
inline QStringList WaitForPdfs(const QString& folder, int count, int timeoutMs = 90000)
{
    QElapsedTimer timer;
    timer.start();
    qint64 lastTotal = -1;
    QStringList found;
    while (timer.elapsed() < timeoutMs) {
        found = PdfsIn(folder);
        qint64 total = 0;
        for (const QString& f : found)
            total += QFileInfo(f).size();
        if (found.size() >= count && total == lastTotal && total > 0)
            break;
        lastTotal = total;
        QThread::msleep(400);
    }
    return found;
}

// A cups-pdf queue of the test's own: a cups-pdf instance (its own
// configuration file names the output folder) with the PPD of the queue
// "PDF", optionally with printer margins on A4 (points: left, bottom, right,
// top). Removed again at the end.
class PrivatePdfQueue {
public:
    explicit PrivatePdfQueue(int marginLeft = 0, int marginBottom = 0, int marginRight = 0, int marginTop = 0)
    {
        static std::atomic<int> counter{0};
        name_ = QStringLiteral("TessCopy_%1_%2").arg(getpid()).arg(counter++);
        instance_ = name_.toLower();
        folder_ = dir_.path() + QStringLiteral("/out");
        QDir().mkpath(folder_);
        QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        QFile ppdIn(QStringLiteral("/etc/cups/ppd/PDF.ppd"));
        if (!ppdIn.open(QIODevice::ReadOnly)) {
            error_ = "no PPD of the queue \"PDF\" (tools/test-services.sh sets it up)";
            return;
        }
        QByteArray ppd = ppdIn.readAll();
        if (marginLeft || marginBottom || marginRight || marginTop) {
            const QByteArray area = QStringLiteral("*ImageableArea A4/A4: \"%1 %2 %3 %4\"")
                                        .arg(marginLeft)
                                        .arg(marginBottom)
                                        .arg(595 - marginRight)
                                        .arg(842 - marginTop)
                                        .toLatin1();
            ppd.replace("*ImageableArea A4/A4: \"0 0 595 842\"", area);
            ppd.replace("*HWMargins: 0 0 0 0", QStringLiteral("*HWMargins: %1 %2 %3 %4")
                                                   .arg(marginLeft)
                                                   .arg(marginBottom)
                                                   .arg(marginRight)
                                                   .arg(marginTop)
                                                   .toLatin1());
        }
        const QString ppdPath = dir_.path() + QStringLiteral("/queue.ppd");
        QFile ppdOut(ppdPath);
        if (!ppdOut.open(QIODevice::WriteOnly) || ppdOut.write(ppd) != ppd.size()) {
            error_ = "cannot write the queue's PPD";
            return;
        }
        ppdOut.close();
        conf_ = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(instance_);
        QFile conf(conf_);
        if (!conf.open(QIODevice::WriteOnly)) {
            error_ = "cannot write " + conf_.toStdString() + " (needs root)";
            conf_.clear();
            return;
        }
        conf.write(QStringLiteral("Out %1\n").arg(folder_).toUtf8());
        conf.close();
        QString out;
        if (RunTool(QStringLiteral("lpadmin"),
                    {QStringLiteral("-p"), name_, QStringLiteral("-E"), QStringLiteral("-v"),
                     QStringLiteral("cups-pdf:/") + instance_, QStringLiteral("-P"), ppdPath},
                    &out) != 0) {
            error_ = "lpadmin could not add the queue: " + out.toStdString();
            return;
        }
        added_ = true;
        for (int i = 0; i < 50 && !print::InstalledPrinters().contains(name_); ++i)
            QThread::msleep(100);
        ok_ = print::InstalledPrinters().contains(name_);
        if (!ok_)
            error_ = "the new queue does not show among the printers";
    }
    ~PrivatePdfQueue()
    {
        if (added_)
            RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name_});
        if (!conf_.isEmpty())
            QFile::remove(conf_);
    }
    PrivatePdfQueue(const PrivatePdfQueue&) = delete;
    PrivatePdfQueue& operator=(const PrivatePdfQueue&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const QString& name() const { return name_; }
    const QString& folder() const { return folder_; }
    QStringList waitForPdfs(int count, int timeoutMs = 90000) const { return WaitForPdfs(folder_, count, timeoutMs); }
    // Forgets the PDFs written so far.
    void clear() const
    {
        for (const QString& f : PdfsIn(folder_))
            QFile::remove(f);
    }

private:
    QTemporaryDir dir_;
    QString name_, instance_, folder_, conf_;
    std::string error_;
    bool added_ = false;
    bool ok_ = false;
};

// A TCP port nobody listens on just now.
inline quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// An IPP Everywhere printer on loopback: ippeveprinter, which takes PDF and
// keeps every document it receives, added to CUPS as a driverless queue
// (lpadmin -m everywhere). ippeveprinter announces itself over DNS-SD, so a
// private D-Bus and avahi-daemon run beside it for the test's time.
class IppEverywherePrinter {
public:
    IppEverywherePrinter()
    {
        for (const char* tool : {"ippeveprinter", "avahi-daemon", "dbus-daemon", "lpadmin"}) {
            if (findTool(tool).isEmpty()) {
                error_ = std::string(tool) + " is not installed (tools/setup.sh lists it)";
                return;
            }
        }
        spool_ = dir_.path() + QStringLiteral("/spool");
        QDir().mkpath(spool_);
        const QString socket = dir_.path() + QStringLiteral("/bus.sock");
        const QString busConf = dir_.path() + QStringLiteral("/bus.conf");
        writeFile(busConf, QStringLiteral(
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                               .arg(socket));
        const QString avahiConf = dir_.path() + QStringLiteral("/avahi.conf");
        writeFile(avahiConf, QStringLiteral("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                            "enable-dbus=yes\n[publish]\npublish-addresses=no\npublish-hinfo=no\n"
                                            "publish-workstation=no\n"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);

        bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + busConf, QStringLiteral("--nofork")});
        bus_.waitForStarted(10000);
        if (!waitFor([&] { return QFile::exists(socket); })) {
            error_ = "the private D-Bus did not start";
            return;
        }
        QDir().mkpath(QStringLiteral("/run/avahi-daemon"));
        avahi_.setProcessEnvironment(env);
        avahi_.setProcessChannelMode(QProcess::MergedChannels);
        avahi_.start(QStringLiteral("avahi-daemon"), {QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"),
                                                      QStringLiteral("--no-rlimits"), QStringLiteral("-f"), avahiConf});
        avahi_.waitForStarted(10000);
        if (!waitFor([&] {
                avahi_.waitForReadyRead(200);
                avahiLog_ += QString::fromUtf8(avahi_.readAll());
                return avahiLog_.contains(QStringLiteral("Server startup complete"));
            })) {
            error_ = "avahi-daemon did not start: " + avahiLog_.toStdString();
            return;
        }
        port_ = FreePort();
        name_ = QStringLiteral("TessIpp_%1").arg(getpid());
        ippeve_.setProcessEnvironment(env);
        ippeve_.setProcessChannelMode(QProcess::MergedChannels);
        ippeve_.start(QStringLiteral("ippeveprinter"),
                      {QStringLiteral("-p"), QString::number(port_), QStringLiteral("-d"), spool_, QStringLiteral("-k"),
                       QStringLiteral("-f"), QStringLiteral("application/pdf"), name_});
        ippeve_.waitForStarted(10000);
        const QString uri = QStringLiteral("ipp://localhost:%1/ipp/print").arg(port_);
        const bool answers = waitFor([&] {
            if (ippeve_.state() != QProcess::Running)
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            return probe.waitForConnected(500);
        });
        if (!answers) {
            ippeve_.waitForReadyRead(200);
            error_ = "ippeveprinter does not answer: " + QString::fromUtf8(ippeve_.readAll()).toStdString();
            return;
        }
        QString out;
        if (RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name_, QStringLiteral("-E"), QStringLiteral("-v"),
                                                uri, QStringLiteral("-m"), QStringLiteral("everywhere")},
                    &out) != 0) {
            error_ = "lpadmin could not add the driverless queue: " + out.toStdString();
            return;
        }
        added_ = true;
        ok_ = waitFor([&] { return print::InstalledPrinters().contains(name_); });
        if (!ok_)
            error_ = "the driverless queue does not show among the printers";
    }
    ~IppEverywherePrinter()
    {
        if (added_)
            RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name_});
        for (QProcess* p : {&ippeve_, &avahi_, &bus_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(2000);
                }
            }
        }
    }
    IppEverywherePrinter(const IppEverywherePrinter&) = delete;
    IppEverywherePrinter& operator=(const IppEverywherePrinter&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const QString& name() const { return name_; }
    // The documents the printer received ("<job>-<title>.pdf").
    QStringList waitForDocuments(int count, int timeoutMs = 90000) const { return WaitForPdfs(spool_, count, timeoutMs); }
    // What CUPS and the printer say of the jobs, for a test that waited in vain.
    std::string jobReport()
    {
        QString jobs, state;
        RunTool(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o"), name_}, &jobs);
        RunTool(QStringLiteral("lpstat"), {QStringLiteral("-l"), QStringLiteral("-p"), name_}, &state);
        return ("jobs:\n" + jobs + "\nqueue:\n" + state + "\nippeveprinter:\n" + QString::fromUtf8(ippeve_.readAll()))
            .toStdString();
    }

private:
    static QString findTool(const char* name)
    {
        const QString tool = QLatin1String(name);
        const QString onPath = QStandardPaths::findExecutable(tool);
        return onPath.isEmpty() ? QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                                : onPath;
    }
    static void writeFile(const QString& path, const QString& text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    }
    template <class F>
    static bool waitFor(F done, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (done())
                return true;
            QThread::msleep(100);
        }
        return done();
    }

    QTemporaryDir dir_;
    QString spool_, name_, avahiLog_;
    quint16 port_ = 0;
    QProcess bus_, avahi_, ippeve_;
    std::string error_;
    bool added_ = false;
    bool ok_ = false;
};

// Makes the program's printer object print on a queue for the life of the
// object, A4 portrait, and puts the former queue back at the end.
class ScopedPrinter {
public:
    explicit ScopedPrinter(const QString& queue)
    {
        print::Printer& p = print::Printer::Instance();
        saved_ = p.printerName();
        p.qprinter().setOutputFileName(QString());
        p.qprinter().setOutputFormat(QPrinter::NativeFormat);
        ok_ = p.setPrinterName(queue);
        p.setPageSize(QPageSize(QPageSize::A4));
        p.setOrientation(QPageLayout::Portrait);
        p.qprinter().setCopyCount(1);
    }
    ~ScopedPrinter()
    {
        print::Printer& p = print::Printer::Instance();
        p.qprinter().setOutputFileName(QString());
        p.qprinter().setOutputFormat(QPrinter::NativeFormat);
        if (!saved_.isEmpty() && print::InstalledPrinters().contains(saved_))
            p.setPrinterName(saved_);
    }
    ScopedPrinter(const ScopedPrinter&) = delete;
    ScopedPrinter& operator=(const ScopedPrinter&) = delete;
    bool ok() const { return ok_; }

private:
    QString saved_;
    bool ok_ = false;
};

// A file dialog's answer: the entry `filter` (1-based) of its filters and
// the file `path`; or Cancel when path is empty.
inline void AnswerFileDialog(QDialog& d, const QString& path, int filter = 0)
{
    auto* fd = qobject_cast<QFileDialog*>(&d);
    if (!fd) {
        ADD_FAILURE() << "not a file dialog: " << d.objectName().toStdString();
        d.reject();
        return;
    }
    if (path.isEmpty()) {
        fd->reject();
        return;
    }
    if (filter >= 1 && filter <= fd->nameFilters().size())
        fd->selectNameFilter(fd->nameFilters()[filter - 1]);
    fd->setDirectory(QFileInfo(path).absolutePath());
    // As typed into the name field (selectFile leaves a focused field alone).
    auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) {
        ADD_FAILURE() << "the file dialog has no name field";
        fd->reject();
        return;
    }
    name->setText(QFileInfo(path).fileName());
    // QFileDialog hides accept(); the dialog's own slot takes the answer.
    static_cast<QDialog*>(fd)->accept();
}

}  // namespace copytesting
