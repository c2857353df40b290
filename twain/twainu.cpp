// The TWAIN driver update dialog. See twainu.h.
//
// Two things differ from the first version of this dialog, both so that an
// update can never lose a system file:
// - A backup in "TWAIN ALT" that exists is kept. Overwriting it on a second
//   run would replace the original files with the ones the first run put in.
// - A replacement is written beside the system file and renamed over it, so
//   a copy that fails half-way leaves the old file in place.
#include "twain/twainu.h"

#include "platform/ui/windowlayer.h"
#include "platform/win/folders.h"
#include "platform/win/msgbox.h"
#include "platform/win/winversion.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// Backs up the TWAIN driver files, puts the supplied ones in their place and runs the dialog that
// offers this. The update button leads to ReplaceTwainSystemFiles, which hands each single copy to
// CopyFileKeepDate and condenses its result codes into an optional bool; the click handler turns
// that into a message or into nothing. A copy passes through a temporary file in the target's
// folder, and the rename comes last, after data, times and mode are in place. The system calls'
// descriptors are held by Fd, so an early return closes them.
constexpr std::size_t kCopyBlock = 4096;

// The file descriptor of an open file, closed when it goes.
class Fd {
public:
    // -1 stands for "holds nothing"; a failed open also yields it, so callers test get() < 0.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    // Not copyable: two owners would close the same number twice, and the second close could hit
    // another file that had received the number meanwhile.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Forgetting the number makes a second reset harmless. CopyFileKeepDate relies on this: it
        // may close the file, then call fail, and the destructor still follows.
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads until the buffer is full or the file ends: a short block then means
// the end, as the copy loop takes it. -1 on a read error.
ssize_t readBlock(int fd, char* buffer, std::size_t size)
{
    std::size_t have = 0;
    while (have < size) {
        // read may deliver less than asked. With 4096 wanted and 1000 received, the next round
        // asks for 3096 bytes at buffer + 1000.
        const ssize_t n = ::read(fd, buffer + have, size - have);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the same read is repeated.
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(have);
}

// Continues after short writes until everything is out. A size of 0 succeeds at once, which the
// copy loop needs for an empty file or one whose length is a multiple of the block size.
bool writeAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as a failure too; otherwise the loop could spin without
        // progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A file that exists and may not be written: the read-only attribute of the
// system the program stands in for is the owner's missing write permission.
bool isProtected(const QByteArray& path)
{
    // A missing file is not protected: stat fails and the copy may create the target.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return false;
    // Both tests are needed. A privileged user passes access even without the owner's write bit,
    // while access also catches a foreign owner or a file system mounted read-only.
    return (st.st_mode & S_IWUSR) == 0 || ::access(path.constData(), W_OK) != 0;
}

// Uses lstat, which does not follow links, so a link whose destination is gone still counts as an
// existing backup and is left alone.
bool existsOrIsLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString programFolder()
{
    return win::ProgramFolderPath();
}

}  // namespace

int CopyFileKeepDate(const QString& source, const QString& target)
{
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(target);

    // Taken before anything is created; the mode found here is given to the copy at the end.
    struct stat attributes {};
    if (::stat(src.constData(), &attributes) != 0)
        return kCopySourceUnreadable;
    const Fd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return kCopySourceUnreadable;

    // Must be asked explicitly: rename needs write permission on the folder, not on the file it
    // replaces, so it would go through on a read-only target.
    if (isProtected(dst))
        return kCopyTargetNotCreated;
    const QFileInfo targetInfo(target);
    // The temporary file shares the target's folder because rename cannot cross file systems. For
    // a target "/w/TWAIN.DLL" the template is "/w/.TWAIN.DLL.XXXXXX"; mkostemp overwrites the six
    // X in this buffer, which then holds the real name for unlink and rename.
    QByteArray beside = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    Fd out(::mkostemp(beside.data(), O_CLOEXEC));
    if (out.get() < 0)
        return kCopyTargetNotCreated;

    // Every failure after the temporary file exists must leave through here, so that no partial
    // copy stays behind; the earlier returns have nothing to remove.
    auto fail = [&](int result) {
        out.reset();
        ::unlink(beside.constData());
        return result;
    };

    std::array<char, kCopyBlock> buffer{};
    for (;;) {
        // A file of 10000 bytes comes as blocks of 4096, 4096 and 1808, and the short one ends the
        // loop. One of 8192 bytes gives two full blocks and then one of 0 bytes.
        const ssize_t n = readBlock(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            return fail(kCopyReadFailed);
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            return fail(kCopyWriteShort);
        if (static_cast<std::size_t>(n) < buffer.size())
            break;
    }

    // Read from the open descriptor, so the times belong to the file that was copied even if the
    // path has been given to another one meanwhile.
    struct stat stamp {};
    if (::fstat(in.get(), &stamp) != 0)
        return fail(kCopyNoSourceDate);
    // futimens expects the access time first, then the modification time. It runs after the last
    // write, since a later write would set the modification time anew. The mask 07777 below strips
    // the file type from the mode: 0100644 becomes 0644.
    const struct timespec times[2] = {stamp.st_atim, stamp.st_mtim};
    ::futimens(out.get(), times);
    ::fchmod(out.get(), attributes.st_mode & 07777);
    out.reset();
    // Replaces the directory entry in one step, so other programs find either the old file or the
    // complete new one. A link at the target is itself replaced, not the file it points to.
    if (::rename(beside.constData(), dst.constData()) != 0)
        return fail(kCopyTargetNotCreated);
    return kCopyDone;
}

std::optional<bool> ReplaceTwainSystemFiles()
{
    // The file names are appended without a separator, so this path and the program folder must
    // both end in a slash.
    const QString windows = win::WindowsFolderPath();
    const std::optional<win::OsVersionInfo> version = win::GetVersionEx();
    // Leaves before the backup folder is made, so an unknown version changes nothing on disk.
    if (!version)
        return std::nullopt;

    const QString program = programFolder();
    const QString backups = program + QStringLiteral("TWAIN ALT/");
    QDir().mkdir(program + QStringLiteral("TWAIN ALT"));
    for (const char* name : kTwainSystemFiles) {
        const QString backup = backups + QLatin1String(name);
        if (!existsOrIsLink(backup))
            CopyFileKeepDate(windows + QLatin1String(name), backup);
    }

    const QString replacements =
        program + (win::IsWindows98(*version) ? QStringLiteral("TWAIN DRV/98/") : QStringLiteral("TWAIN DRV/95/"));
    // Differs from kTwainSystemFiles in its last two entries. The order matters on failure: if
    // TWAIN_32.DLL cannot be copied, TWAIN.DLL is already the new one and both TWUNK files are
    // still the old ones.
    static constexpr const char* kReplaceOrder[4] = {"TWAIN.DLL", "TWAIN_32.DLL", "TWUNK_32.EXE", "TWUNK_16.EXE"};
    for (const char* name : kReplaceOrder) {
        if (CopyFileKeepDate(replacements + QLatin1String(name), windows + QLatin1String(name)) != kCopyDone)
            return false;
    }
    return true;
}

QString ManualCopyMessage()
{
    return QStringLiteral("Die TWAIN-Dateien konnten nicht automatisch ersetzt werden! Bitte kopieren Sie die vier "
                          "Dateien aus dem Verzeichnis \"") +
           programFolder() +
           QStringLiteral("TWAIN DRV\" manuell in das Windowsverzeichnis. "
                          "Falls Sie die Einstellung \"Systemdateien ausblenden\" aktiviert haben, werden Ihnen nur 2 "
                          "Dateien angezeigt. "
                          "Aktivieren Sie dann im Explorer über \"Ansicht - Ordneroptionen - Ansicht - Versteckte "
                          "Dateien\" die Option \"Alle Dateien anzeigen\".");
}

namespace {

// A note of the dialog: word-wrapped, at least as wide as the form laid it out.
QLabel* infoLabel(QWidget* form, QWidget* parent, const char* name, const QString& text, int minHeight)
{
    // Named takes the form as well as the label, although the label's parent is the group box.
    QLabel* label = ui::Named(form, new QLabel(text, parent), name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMinimumSize(390, minHeight);
    return label;
}

}  // namespace

TTwainF::TTwainF(QWidget* parent, std::function<void(QWidget*)> translate)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), translate_(std::move(translate))
{
    setObjectName(QStringLiteral("TwainF"));
    setWindowTitle(QStringLiteral("TWAIN - Versionhinweis"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    // The form's size is the least it takes; larger fonts make it grow.
    setMinimumSize(451, 342);
    BeachtenG = ui::Named(this, new QGroupBox(QStringLiteral("Bitte unbedingt beachten: "), this), "BeachtenG");
    auto* notes = new QVBoxLayout(BeachtenG);
    notes->setSpacing(8);
    Info1 = infoLabel(this, BeachtenG, "Info1",
                      QStringLiteral("Tessolan 2000 wurde mit dem neusten TWAIN-Modul entwickelt und  getestet. In "
                                     "Ihrem Windows-Verzeichnis befinden sich Treiber einer älteren Version. Unter "
                                     "Umständen kann es Probleme bei der Zusammenarbeit mit Tessolan 2000 geben!"),
                      60);
    Info1->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    OKB = ui::Named(this, new QPushButton(QStringLiteral("&OK"), this), "OKB");
    Info2 = infoLabel(this, BeachtenG, "Info2",
                      QStringLiteral("Wir empfehlen unbedingt die Treiber durch die neuste Version zu ersetzen! Bei "
                                     "Tessolan 2000 werden neuere Treiber mitgeliefert. Drücken Sie den Schalter "
                                     "\"Treiber aktualisieren\" um die neuste Version der Treiber in Ihr "
                                     "Windows-Verzeichnis zu kopieren."),
                      56);
    TreiberUpdateB = ui::Named(this, new QPushButton(QStringLiteral("&Treiber aktualisieren"), BeachtenG), "TreiberUpdateB");
    TreiberUpdateB->setMinimumWidth(157);
    Info3 = infoLabel(this, BeachtenG, "Info3",
                      QStringLiteral("Es werden die Dateien TWAIN.DLL und TWAIN_32.DLL in Ihrem Windows-Verzeichnis "
                                     "ersetzt. Die alten Dateien werden im Unterverzeichnis TWAIN ALT von Tessolan "
                                     "2000 gesichert."),
                      40);
    KeineMeldungC = ui::Named(this, new QCheckBox(QStringLiteral("Diese Meldung nicht mehr anzeigen"), this), "KeineMeldungC");
    notes->addWidget(Info1);
    notes->addWidget(Info2);
    notes->addWidget(TreiberUpdateB, 0, Qt::AlignHCenter);
    notes->addWidget(Info3);
    layout->addWidget(BeachtenG);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(KeineMeldungC, 1);
    OKB->setMinimumWidth(75);
    bottom->addWidget(OKB);
    layout->addLayout(bottom);

    // The two calls chain up: update button, then OK, then the check box.
    setTabOrder(TreiberUpdateB, OKB);
    setTabOrder(OKB, KeineMeldungC);
    TreiberUpdateB->setFocus();

    ui::OnClicked(OKB, [this] { OKBClick(); });
    ui::OnClicked(TreiberUpdateB, [this] { TreiberUpdateBClick(); });

    // Runs once all widgets exist, so the translation reaches every caption, and before
    // adjustSize, because translated texts can need a different size.
    FormCreate();
    adjustSize();
    // Without a screen the position is left to the window system. On a free area of 1920 x 1040 at
    // the origin the centre is (959, 519), so a window of 451 x 342 goes to (734, 348).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TTwainF::FormCreate()
{
    if (translate_)
        translate_(this);
    DontShowAgain = false;
}

void TTwainF::OKBClick()
{
    // The one place that takes over the check box. Closing through the update button leaves
    // DontShowAgain false, even with the box ticked, and both ways end with Accepted.
    DontShowAgain = KeineMeldungC->isChecked();
    done(QDialog::Accepted);
}

void TTwainF::TreiberUpdateBClick()
{
    const std::optional<bool> replaced = ReplaceTwainSystemFiles();
    // An unknown Windows version gives no message and keeps the dialog open; success and failure
    // both report and then close it.
    if (!replaced)
        return;
    const QString text = *replaced ? QStringLiteral("Die Treiber wurden erfolgreich ersetzt!") : ManualCopyMessage();
    win::MessageBox(nullptr, text, QStringLiteral("Tessolan 2000"), win::MB_ICONEXCLAMATION | win::MB_OK);
    done(QDialog::Accepted);
}
