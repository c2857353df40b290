/*
 * Saves archives with zipfile::ArchiveWriter and reads them with ArchiveReader, checking each side
 * against outside tools: unzip reads what the writer made, and Python's zipfile builds entries the
 * writer would refuse. A writer first collects names and source files, and save() then makes the
 * archive and puts it in place of the old one. A reader must be opened before its entries are
 * extracted, peeked at or streamed. After failures the tests look at the folder as well, since
 * neither a damaged old file nor a leftover is allowed.
 */
#include "platform/zip/jobarchive.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::ScopedFolders;
using testsupport::WriteFile;

namespace {

// Output and error text come back joined, so a tool's complaint shows up in the comparison that
// fails.
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Builds an archive with Python's zipfile, so the tests meet entries our
// writer would never make.
void pythonZip(const QString& path, const QString& script)
{
    int code = -1;
    // The path goes in as an argument, not as part of the script, so it needs no quoting for
    // Python. The script's lines stand at the outer level and must not be indented.
    const QString out = run("/usr/bin/python3", {"-c",
                                        "import zipfile, sys\n"
                                        "z = zipfile.ZipFile(sys.argv[1], 'w')\n" +
                                            script + "\nz.close()\n",
                                        path},
                            &code);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(code, 0) << out.toStdString();
}

}  // namespace

TEST(JobArchive, WritesStoredEntriesWithBareNamesThatUnzipReads)
{
    ScopedFolders folders;
    const QString scratch = folders.userFolder() + "VX2TEMP/";
    QDir().mkpath(scratch);
    ASSERT_TRUE(WriteFile(scratch + "VERSION.DAT", "Tessolan 2000\r\nZorbel-Edition\r\n1.00\r\n"));
    ASSERT_TRUE(WriteFile(scratch + "ORIG.DAT", QByteArray(16, '\x01')));
    QByteArray big(300000, 'x');
    ASSERT_TRUE(WriteFile(scratch + "0.BMP", big));

    zipfile::ArchiveWriter w;
    EXPECT_TRUE(w.addFile("VERSION.DAT", scratch + "VERSION.DAT"));
    EXPECT_TRUE(w.addFile("0.BMP", scratch + "0.BMP"));
    EXPECT_TRUE(w.addFile("ORIG.DAT", scratch + "ORIG.DAT"));
    // Names are compared without regard to case. The second add is reported as a success but makes
    // no new entry and does not change the spelling of the first.
    EXPECT_TRUE(w.addFile("version.dat", scratch + "VERSION.DAT"));  // already there: stays single
    // An entry name has to be a bare file name: one with a folder in it or one that means the
    // parent folder is turned away at once, before any save.
    EXPECT_FALSE(w.addFile("sub/x", scratch + "ORIG.DAT"));
    EXPECT_FALSE(w.addFile("..", scratch + "ORIG.DAT"));
    EXPECT_EQ(w.entryNames(), QStringList({"VERSION.DAT", "0.BMP", "ORIG.DAT"}));

    // Progress is noted at each call. The number of calls is left open, but the last has to say
    // 100.
    std::vector<int> seen;
    const QString job = folders.userFolder() + "job.vxz";
    const auto result = w.save(job, [&](int percent, bool&) { seen.push_back(percent); });
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);

    // unzip -Z -v tells the method of every entry.
    const QString listing = run("unzip", {"-Z", "-v", job});
    EXPECT_EQ(listing.count("compression method:                             none (stored)"), 3)
        << listing.toStdString();
    // Entries keep the order in which they were added.
    EXPECT_EQ(run("unzip", {"-Z1", job}).split('\n', Qt::SkipEmptyParts),
              QStringList({"VERSION.DAT", "0.BMP", "ORIG.DAT"}));
    // The way through QString and back to UTF-8 keeps the bytes only because the content is plain
    // ASCII.
    EXPECT_EQ(run("unzip", {"-p", job, "0.BMP"}).toUtf8(), big);
    // An ordinary file's mode, not a private temporary file's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask can be read only by setting it, hence the two calls above. With a mask of 022
    // neither 040 nor 004 is masked, so group and others may both read; with 077 neither may.
    EXPECT_EQ(QFile::permissions(job) & (QFile::ReadGroup | QFile::ReadOther),
              ((mask & 040) ? QFile::Permissions() : QFile::ReadGroup) |
                  ((mask & 004) ? QFile::Permissions() : QFile::ReadOther));
    // Nothing is left beside the job file.
    EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files), QStringList({"job.vxz"}));
}

// Three failures: a source file that is missing, a save stopped by the progress callback, and a
// target folder that does not exist. The first two have an old job to keep.
TEST(JobArchive, FailedSaveLeavesTheOldFileWhole)
{
    ScopedFolders folders;
    const QString job = folders.userFolder() + "job.vxz";
    ASSERT_TRUE(WriteFile(job, "the old job"));
    zipfile::ArchiveWriter w;
    // The result of adding is not tested here; what counts is that save() fails and does not write
    // an archive lacking the entry.
    w.addFile("A.DAT", folders.userFolder() + "missing.dat");
    EXPECT_FALSE(w.save(job).ok);
    EXPECT_EQ(ReadFile(job), "the old job");

    ASSERT_TRUE(WriteFile(folders.userFolder() + "a.dat", QByteArray(200000, 'a')));
    zipfile::ArchiveWriter cancelled;
    cancelled.addFile("A.DAT", folders.userFolder() + "a.dat");
    // Setting the flag in the callback stops the save, which then counts as failed although
    // nothing went wrong with the files.
    const auto r = cancelled.save(job, [](int, bool& abort) { abort = true; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ReadFile(job), "the old job");
    EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::Files), QStringList({"a.dat", "job.vxz"}));

    // A folder that cannot be written.
    zipfile::ArchiveWriter w2;
    w2.addFile("A.DAT", folders.userFolder() + "a.dat");
    EXPECT_FALSE(w2.save(folders.userFolder() + "no/such/folder/job.vxz").ok);
}

TEST(JobArchive, ReplacingAJobLeavesNoOldEntry)
{
    ScopedFolders folders;
    const QString job = folders.userFolder() + "job.vxz";
    ASSERT_TRUE(WriteFile(folders.userFolder() + "x", "x"));
    zipfile::ArchiveWriter first;
    first.addFile("OLD.DAT", folders.userFolder() + "x");
    ASSERT_TRUE(first.save(job).ok);
    zipfile::ArchiveWriter second;
    second.addFile("NEW.DAT", folders.userFolder() + "x");
    ASSERT_TRUE(second.save(job).ok);
    zipfile::ArchiveReader r;
    ASSERT_TRUE(r.open(job).ok);
    // The new archive holds the second writer's list alone. Adding to the file already there would
    // leave OLD.DAT in it as a second entry.
    ASSERT_EQ(r.entries().size(), 1u);
    EXPECT_EQ(r.entries()[0].name, "NEW.DAT");
}

TEST(JobArchive, ExtractsOnlyByOurOwnNameAndWithinLimits)
{
    ScopedFolders folders;
    const QString job = folders.userFolder() + "evil.vxz";
    // In the link entry, create_system 3 stands for Unix, and the upper 16 bits of external_attr
    // hold the Unix mode. 0o120777 marks a symbolic link, whose content is its target. A name
    // ending in a slash is a folder.
    pythonZip(job,
              "z.writestr('OPTIONS.DAT', b'o' * 274)\n"
              "z.writestr('../../escape.DAT', b'e')\n"
              "z.writestr('/abs/ORIG.DAT', b'a')\n"
              "z.writestr('big.DAT', b'b' * 5000)\n"
              "i = zipfile.ZipInfo('link.DAT')\n"
              "i.create_system = 3\n"
              "i.external_attr = (0o120777 << 16)\n"
              "z.writestr(i, '/etc/passwd')\n"
              "z.writestr('dir/', b'')\n"
              "z.writestr('kopie.dat', b'k' * 16, compress_type=zipfile.ZIP_DEFLATED)");
    const QString scratch = folders.userFolder() + "VX2TEMP/";
    QDir().mkpath(scratch);
    zipfile::ArchiveReader r;
    ASSERT_TRUE(r.open(job).ok);

    // The limit includes its own value: 274 bytes pass with a limit of 274.
    EXPECT_TRUE(r.extract("OPTIONS.DAT", scratch + "OPTIONS.DAT", 274).ok);
    EXPECT_EQ(ReadFile(scratch + "OPTIONS.DAT").size(), 274);
    // Deflated entries of other tools read too; names match without regard to case.
    EXPECT_TRUE(r.extract("KOPIE.DAT", scratch + "KOPIE.DAT", 1000).ok);
    EXPECT_EQ(ReadFile(scratch + "KOPIE.DAT"), QByteArray(16, 'k'));

    // big.DAT has 5000 bytes, one more than its limit allows. link.DAT and dir/ are refused for
    // their kind. The last two are simply not found: the archive has them with a path in front,
    // and the whole stored name is compared, not just its last part.
    const struct {
        const char* name;
        std::uint64_t limit;
    } refused[] = {{"big.DAT", 4999}, {"link.DAT", 100}, {"dir/", 100}, {"ORIG.DAT", 100}, {"escape.DAT", 100}};
    for (const auto& c : refused) {
        const auto res = r.extract(c.name, scratch + "out.DAT", c.limit);
        EXPECT_FALSE(res.ok) << c.name;
        // A refused entry must not leave an empty or half-written file at the target.
        EXPECT_FALSE(QFile::exists(scratch + "out.DAT")) << c.name;
    }
    // Nothing escaped the scratch folder, whatever the archive's names said.
    EXPECT_FALSE(QFile::exists(folders.userFolder() + "../escape.DAT"));
    EXPECT_FALSE(QFile::exists(folders.userFolder() + "escape.DAT"));
    // Only the two files extracted on purpose are there, under the names the caller gave.
    EXPECT_EQ(QDir(scratch).entryList(QDir::Files), QStringList({"KOPIE.DAT", "OPTIONS.DAT"}));
}

// head() serves a look at the start of an entry without unpacking it to the disk.
TEST(JobArchive, HeadReadsTheFirstBytesOfAnEntryOnly)
{
    ScopedFolders folders;
    const QString job = folders.userFolder() + "head.vxz";
    pythonZip(job,
              "z.writestr('0.BMP', b'BM' + b'\\0' * 100000, compress_type=zipfile.ZIP_DEFLATED)\n"
              "z.writestr('1.BMP', b'BM')\n"
              "i = zipfile.ZipInfo('link.BMP')\n"
              "i.create_system = 3\n"
              "i.external_attr = (0o120777 << 16)\n"
              "z.writestr(i, '/etc/passwd')");
    zipfile::ArchiveReader r;
    ASSERT_TRUE(r.open(job).ok);
    QByteArray head;
    ASSERT_TRUE(r.head("0.bmp", 150, head).ok);
    // "BM" and 148 zero bytes make up the 150 asked for, out of an entry of 100002 bytes.
    EXPECT_EQ(head, QByteArray("BM") + QByteArray(148, '\0'));
    ASSERT_TRUE(r.head("1.BMP", 150, head).ok);
    // An entry shorter than the number asked for is no error; it gives what it has, here 2 bytes.
    EXPECT_EQ(head, QByteArray("BM"));
    EXPECT_FALSE(r.head("link.BMP", 150, head).ok);
    EXPECT_FALSE(r.head("2.BMP", 150, head).ok);
    // The buffer still held "BM" from the good read before the two refusals. It must be emptied,
    // so that old bytes are not taken for those of the refused entry.
    EXPECT_TRUE(head.isEmpty());
    EXPECT_TRUE(QDir(folders.userFolder()).entryList(QDir::Files) == QStringList{"head.vxz"});
}

// An entry read in order into memory: the bytes as stored, what extract()
// refuses refused, and a stored entry whose bytes were changed in the file
// fails at its end, where the checksum is tested.
TEST(JobArchive, EntriesAreReadInOrderAndTheirChecksumTestedAtTheEnd)
{
    ScopedFolders folders;
    const QString job = folders.userFolder() + "stream.vxz";
    pythonZip(job,
              "z.writestr('0.BMP', bytes(range(256)) * 1000)\n"
              "z.writestr('1.BMP', b'Q' * 70000)\n"
              "z.writestr('2.BMP', b'z' * 9, compress_type=zipfile.ZIP_DEFLATED)\n"
              "i = zipfile.ZipInfo('link.BMP')\n"
              "i.create_system = 3\n"
              "i.external_attr = (0o120777 << 16)\n"
              "z.writestr(i, '/etc/passwd')");
    // One byte inside 1.BMP's stored data changed, as a bad disk would.
    QByteArray file = ReadFile(job);
    // zipfile stores entries uncompressed unless told otherwise, so the 70000 letters stand in the
    // file as they are. 0.BMP contains no two Q in a row and cannot be found by mistake. The
    // position is above 0 because headers come first.
    const qsizetype at = file.indexOf(QByteArray(70000, 'Q'));
    ASSERT_GT(at, 0);
    // Offset 50000 lies well inside the entry. The length of the file does not change, so the
    // archive still opens and only the checksum of this entry is wrong.
    file[at + 50000] = 'R';
    ASSERT_TRUE(WriteFile(job, file));

    zipfile::ArchiveReader r;
    ASSERT_TRUE(r.open(job).ok);
    // Gives back the refusal of openEntry, if there is one, or else the verdict of finish(). The
    // caller must not trust the bytes in got before that verdict is good.
    auto readAll = [&](const QString& name, std::uint64_t limit, QByteArray& got) {
        std::unique_ptr<zipfile::EntryReader> entry;
        if (zipfile::Result res = r.openEntry(name, limit, entry); !res.ok)
            return res;
        got.clear();
        // The sizes 256000 and 70000 both leave a last piece of 1000 bytes, so the end of the
        // entry falls inside a buffer.
        char piece[3000];  // not a divisor of any entry's size
        // Zero and a negative count both end the loop. Which of them it was need not be told apart
        // here, as finish() reports the outcome.
        for (std::int64_t n; (n = entry->read(piece, sizeof piece)) > 0;)
            got.append(piece, n);
        return entry->finish();
    };
    QByteArray got;
    // 256 values repeated 1000 times are 256000 bytes, exactly the limit. The name is asked for in
    // lower case although it is stored in capitals.
    ASSERT_TRUE(readAll("0.bmp", 256000, got).ok);
    QByteArray want;
    for (int i = 0; i < 1000; ++i)
        for (int b = 0; b < 256; ++b)
            want.append(static_cast<char>(b));
    EXPECT_EQ(got, want);
    ASSERT_TRUE(readAll("2.BMP", 9, got).ok);
    EXPECT_EQ(got, QByteArray(9, 'z'));

    // Opening succeeds and bytes may already have been handed out; the changed byte shows only
    // once the whole entry has been summed up.
    const zipfile::Result bad = readAll("1.BMP", 70000, got);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.isEmpty());
    // The first is one byte over its limit, the second is a link, and the third is not in the
    // archive.
    for (const auto& [name, limit] : {std::pair{"0.BMP", 255999}, std::pair{"link.BMP", 100}, std::pair{"3.BMP", 100}})
        EXPECT_FALSE(readAll(QString::fromLatin1(name), limit, got).ok) << name;
    EXPECT_TRUE(QDir(folders.userFolder()).entryList(QDir::Files) == QStringList{"stream.vxz"});
}

// A file put in place of the finished archive at the last moment (a link, or
// a second name of someone's file) keeps its mode, and the save fails.
TEST(JobArchive, ModeIsSetOnTheFileWrittenOnly)
{
    // The finished archive first lies under a name of its own and is then renamed over the job.
    // Setting the mode by that name would reach whatever has been put there meanwhile.
    ScopedFolders folders;
    const QString scratch = folders.userFolder() + "scratch/";
    QDir().mkpath(scratch);
    ASSERT_TRUE(WriteFile(scratch + "ORIG.DAT", QByteArray(16, '\x01')));
    const QString victim = folders.userFolder() + "victim";
    const QString job = folders.userFolder() + "job.vxz";
    for (const char* swap : {"symlink", "hard link"}) {
        ASSERT_TRUE(WriteFile(victim, "private"));
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        ASSERT_TRUE(WriteFile(job, "the old job"));
        // The hook runs inside save(), just before the rename, and gets the path of the finished
        // archive. It removes that file and puts another way to the victim under the same name.
        zipfile::testing::SetBeforeRenameHook([&](const QString& partial) {
            QFile::remove(partial);
            if (std::string(swap) == "symlink")
                QFile::link(victim, partial);
            else
                ::link(QFile::encodeName(victim).constData(), QFile::encodeName(partial).constData());
        });
        zipfile::ArchiveWriter w;
        w.addFile("ORIG.DAT", scratch + "ORIG.DAT");
        const zipfile::Result r = w.save(job);
        // The hook is shared by all saves and refers to variables of this loop, so it has to be
        // cleared before they go out of scope.
        zipfile::testing::SetBeforeRenameHook({});
        EXPECT_FALSE(r.ok) << swap;
        struct stat st {};
        // A hard link shares its mode with the victim, and a mode set through a symbolic link
        // lands on the victim too. Either slip would show here.
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << swap;
        EXPECT_EQ(ReadFile(job), "the old job") << swap;
        EXPECT_EQ(ReadFile(victim), "private") << swap;
        // The planted link has to be gone as well. System makes the listing include broken links
        // and special files, Hidden those with a leading dot.
        EXPECT_EQ(QDir(folders.userFolder()).entryList(QDir::System | QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{"job.vxz", "victim"}))
            << swap;
        QFile::remove(victim);
    }
}

TEST(JobArchive, BrokenArchivesFailToOpen)
{
    ScopedFolders folders;
    const QString path = folders.userFolder() + "broken.vxz";
    // An empty file, one with the signature of a zip entry but no directory behind it, and 100
    // zero bytes.
    const QByteArray cases[] = {QByteArray(), QByteArray("PK\x03\x04 not really"), QByteArray(100, '\0')};
    for (const QByteArray& c : cases) {
        ASSERT_TRUE(WriteFile(path, c));
        zipfile::ArchiveReader r;
        EXPECT_FALSE(r.open(path).ok);
        // After a failed open the reader can still be called and answers with a failure.
        EXPECT_FALSE(r.extract("OPTIONS.DAT", folders.userFolder() + "x", 10).ok);
    }
    zipfile::ArchiveReader r;
    EXPECT_FALSE(r.open(folders.userFolder() + "missing.vxz").ok);
}

// Names up to the longest a folder takes: the file written first beside the
// target, and the one libzip writes beside that, must fit too.
TEST(JobArchive, JobFilesWithNamesOfAnyLengthCanBeSaved)
{
    ScopedFolders folders;
    const QString source = folders.userFolder() + "src/";
    QDir().mkpath(source);
    ASSERT_TRUE(WriteFile(source + "ORIG.DAT", QByteArray(16, '\x01')));
    const QString folder = folders.userFolder() + "jobs/";
    QDir().mkpath(folder);
    // "ä" takes two bytes: a cut must never split it.
    const QString umlauts = QString(125, u'\u00e4') + ".vxz";
    // 125 letters of two bytes each and the 4 bytes of ".vxz" make 254.
    ASSERT_EQ(QFile::encodeName(umlauts).size(), 254);
    QStringList names;
    // The ending takes 4 bytes, so bytes - 4 letters give a name of exactly the length wanted, up
    // to 255.
    for (const int bytes : {200, 233, 234, 240, 250, 255})
        names << QString(bytes - 4, u'j') + ".vxz";
    names << umlauts;
    for (const QString& name : names) {
        const QString job = folder + name;
        zipfile::ArchiveWriter w;
        ASSERT_TRUE(w.addFile("ORIG.DAT", source + "ORIG.DAT"));
        const zipfile::Result r = w.save(job);
        EXPECT_TRUE(r.ok) << QFile::encodeName(name).size() << ": " << r.error.toStdString();
        // unzip lists the entry, so the file with the long name is a whole archive and not merely
        // present.
        EXPECT_EQ(run("unzip", {"-Z1", job}).trimmed(), "ORIG.DAT") << QFile::encodeName(name).size();
        // Saved again over itself: the replacing path.
        EXPECT_TRUE(w.save(job).ok) << QFile::encodeName(name).size();
        // Any helper file would show up here, whatever short name it was given to fit beside the
        // target.
        EXPECT_EQ(QDir(folder).entryList(QDir::System | QDir::Files | QDir::Hidden), QStringList{name})
            << "nothing else left behind";
        QFile::remove(job);
    }
}

// A job file that is replaced keeps its mode: a private one stays private.
TEST(JobArchive, AReplacedJobFileKeepsItsMode)
{
    ScopedFolders folders;
    ASSERT_TRUE(WriteFile(folders.userFolder() + "ORIG.DAT", QByteArray(16, '\x01')));
    const QString job = folders.userFolder() + "job.vxz";
    // 0640 and 0604 open the file to only one of group and others, so a mode worked out from the
    // umask alone could not match all four.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0644}}) {
        ASSERT_TRUE(WriteFile(job, "the old job"));
        ASSERT_EQ(::chmod(QFile::encodeName(job).constData(), mode), 0);
        zipfile::ArchiveWriter w;
        w.addFile("ORIG.DAT", folders.userFolder() + "ORIG.DAT");
        ASSERT_TRUE(w.save(job).ok);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(job).constData(), &st), 0);
        // The mask 07777 includes the setuid, setgid and sticky bits, so none of them may be
        // added.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(run("unzip", {"-Z1", job}).trimmed(), "ORIG.DAT");
    }
}

// A job file chosen in the open dialog that is a FIFO or a device is
// refused at once; opening it must not wait for a writer.
TEST(JobArchive, OnlyARegularFileIsOpened)
{
    ScopedFolders folders;
    testsupport::FifoGuard fifo(folders.userFolder() + "pipe.vxz");
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(QFile::link("/dev/zero", folders.userFolder() + "zero.vxz"));
    for (const char* name : {"pipe.vxz", "zero.vxz"}) {
        zipfile::ArchiveReader r;
        const zipfile::Result opened = r.open(folders.userFolder() + name);
        EXPECT_FALSE(opened.ok) << name;
        // The text is compared in full, which tells this refusal from the failure of a damaged
        // archive.
        EXPECT_EQ(opened.error, "it is not an ordinary file") << name;
    }
    // An open that waited on the FIFO would have needed a writer to set it free.
    EXPECT_FALSE(fifo.releasedAReader());
}
