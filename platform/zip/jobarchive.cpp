// Job archive over libzip. See jobarchive.h.
#include "platform/zip/jobarchive.h"

#include "platform/win/laterlibrary.h"
#include "platform/win/regularfile.h"
#include "platform/win/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <functional>
#include <vector>

namespace zipfile {
namespace {

// libzip, with the crypto library under it, is loaded at the first job
// archive written or read, not with the program: a start reads none, and
// loading those libraries is a good part of what a start costs.
#define TESS_LIBZIP_FUNCTIONS(X) \
    X(zip_close) \
    X(zip_discard) \
    X(zip_error_fini) \
    X(zip_error_init_with_code) \
    X(zip_error_strerror) \
    X(zip_fclose) \
    X(zip_fdopen) \
    X(zip_file_add) \
    X(zip_file_get_external_attributes) \
    X(zip_file_strerror) \
    X(zip_fopen) \
    X(zip_fread) \
    X(zip_get_num_entries) \
    X(zip_open) \
    X(zip_register_cancel_callback_with_state) \
    X(zip_register_progress_callback_with_state) \
    X(zip_set_file_compression) \
    X(zip_source_buffer_fragment) \
    X(zip_source_file) \
    X(zip_source_free) \
    X(zip_stat_index) \
    X(zip_stat_init) \
    X(zip_strerror)

// Writes files and memory blocks uncompressed into a zip archive and reads such archives back,
// with libzip reached through this table of functions. On the writing side, adding only collects
// names and sources; save reads them, builds the archive under a partial name and renames it over
// the target at the end. On the reading side, open lists the entries, and the other methods look
// names up in that list, so it comes first. Both save and open test complete before their first
// libzip call.
struct ZipLibrary {
    TESS_LATER_FUNCTIONS(TESS_LIBZIP_FUNCTIONS)
    bool complete = false;
};

const ZipLibrary& Zip()
{
    // A static, so loading is tried once; after a failure the library counts as missing until the
    // program ends.
    static const ZipLibrary library = win::LoadLater<ZipLibrary>(
        "libzip.so.4", [](void* h, ZipLibrary& l) { return TESS_LIBZIP_FUNCTIONS(TESS_LATER_BIND) true; });
    return library;
}

QString noLibzip()
{
    return QStringLiteral("the zip library (libzip.so.4) cannot be loaded");
}

QString zipError(zip_t* z)
{
    // The text belongs to the archive handle, so it is copied here, before a caller discards the
    // handle.
    return QString::fromLocal8Bit(Zip().zip_strerror(z));
}

// Links the two callbacks: the progress callback sets aborted, the cancel callback reports it to
// libzip. It lives on save's stack and must outlast zip_close, which calls both.
struct ProgressState {
    const Progress* progress = nullptr;
    bool aborted = false;
};

// Called by save, when set, between the finished partial file and the change of its mode; one hook
// for the whole process.
std::function<void(const QString&)> beforeRename;

// libzip writes "<name>.XXXXXX" beside the archive it saves; more room than
// that, for other versions of it.
constexpr std::size_t kLibzipSuffixRoom = 16;

// Sets the mode of the file we just wrote at path: opened without following
// a link, and only a plain file of ours with no other name, so that a file
// or link put there by someone else in a shared folder keeps its mode.
bool setModeOfOwnFile(const QString& path, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Checked and changed through the one descriptor, so that swapping the name in between cannot
    // redirect the change to another file.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    const bool set = ours && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return set;
}

int cancelCallback(zip_t*, void* state)
{
    // A value other than 0 makes zip_close give up and fail.
    return static_cast<ProgressState*>(state)->aborted ? 1 : 0;
}

void progressCallback(zip_t*, double fraction, void* state)
{
    auto* s = static_cast<ProgressState*>(state);
    // Without a progress function nothing can set aborted, so such a save cannot be cancelled.
    // After a cancel the function is not called again.
    if (!s->progress || !*s->progress || s->aborted)
        return;
    bool abort = false;
    (*s->progress)(static_cast<int>(fraction * 100.0 + 0.5), abort);
    // The fraction was rounded to whole percent: 0.456 becomes 45.6 + 0.5, cut to 46.
    s->aborted = abort;
}

}  // namespace

// Accepts plain names only, without a folder part. A name already present in any letter case
// counts as added, and the first source stays: after "Page.bmp", "PAGE.BMP" returns true and
// changes nothing. Whether the source exists is checked in save.
bool ArchiveWriter::addFile(const QString& entryName, const QString& sourcePath)
{
    if (entryName.isEmpty() || entryName.contains(u'/') || entryName.contains(u'\\') || entryName == "." ||
        entryName == "..")
        return false;
    for (const QString& n : names_)
        if (n.compare(entryName, Qt::CaseInsensitive) == 0)
            return true;
    // The three lists grow together, as save pairs them by index. Empty pieces mark an entry that
    // comes from a file.
    names_.append(entryName);
    sources_.append(sourcePath);
    pieces_.emplace_back();
    return true;
}

// Only the spans are kept, not the bytes, so the caller must keep the memory alive and unchanged
// until save is done. At least one span is needed, as save takes an entry without pieces for a
// file.
bool ArchiveWriter::addMemory(const QString& entryName, std::vector<std::span<const std::uint8_t>> pieces)
{
    const qsizetype before = names_.size();
    if (!addFile(entryName, QString()))
        return false;
    // The list grew only if the name was new; for a duplicate, the last element belongs to another
    // entry and must not be overwritten.
    if (names_.size() > before)
        pieces_.back() = std::move(pieces);
    return true;
}

// The target stays untouched until the final rename, so a failed or cancelled save leaves the
// earlier archive as it was.
Result ArchiveWriter::save(const QString& path, const Progress& progress) const
{
    const QFileInfo target(path);
    // A job file that is replaced keeps its mode (a private one stays
    // private); a new one gets the umask's.
    const mode_t mode = win::ReplacementMode(path);
    QString partial;
    {
        // Reserve a unique name beside the target; libzip creates the file
        // anew, writing it first under that name plus a suffix of its own.
        // The name leaves room for both, however long the target's is.
        QByteArray name = win::PartialFileTemplate(path, kLibzipSuffixRoom);
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return Result::failure(QStringLiteral("cannot write in %1").arg(target.absolutePath()));
        ::close(fd);
        partial = QFile::decodeName(name);
    }
    // ZIP_EXCL below refuses a file that exists, so the reserved one has to go first.
    QFile::remove(partial);

    if (!Zip().complete)
        return Result::failure(noLibzip());
    int err = 0;
    zip_t* z = Zip().zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!z) {
        zip_error_t ze;
        Zip().zip_error_init_with_code(&ze, err);
        const QString why = QString::fromLocal8Bit(Zip().zip_error_strerror(&ze));
        Zip().zip_error_fini(&ze);
        return Result::failure(why);
    }
    // zip_discard frees the handle without writing, so z must not be used afterwards. It also fits
    // after a failed zip_close, which leaves the handle to the caller.
    auto failAndDiscard = [&](const QString& why) {
        Zip().zip_discard(z);
        QFile::remove(partial);
        return Result::failure(why);
    };
    for (qsizetype i = 0; i < names_.size(); ++i) {
        const auto& pieces = pieces_[static_cast<std::size_t>(i)];
        // Tested here so that the message names the file; libzip reads the contents only in
        // zip_close.
        if (pieces.empty() && !QFileInfo(sources_[i]).isFile())
            return failAndDiscard(QStringLiteral("%1 is missing").arg(sources_[i]));
        zip_source_t* src = nullptr;
        if (pieces.empty()) {
            src = Zip().zip_source_file(z, QFile::encodeName(sources_[i]).constData(), 0, -1);
        } else {
            std::vector<zip_buffer_fragment_t> fragments;
            // The cast only satisfies libzip's struct. The 0 at the end of the call below tells
            // libzip not to free the bytes, which remain the caller's.
            for (const std::span<const std::uint8_t>& p : pieces)
                fragments.push_back({const_cast<zip_uint8_t*>(p.data()), p.size()});
            src = Zip().zip_source_buffer_fragment(z, fragments.data(), fragments.size(), 0);
        }
        if (!src)
            return failAndDiscard(zipError(z));
        const QByteArray name = names_[i].toUtf8();
        const zip_int64_t index = Zip().zip_file_add(z, name.constData(), src, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            // A successful zip_file_add takes over the source; after a failed one it is still ours
            // to free.
            Zip().zip_source_free(src);
            return failAndDiscard(zipError(z));
        }
        if (Zip().zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
            return failAndDiscard(zipError(z));
    }
    ProgressState state{&progress, false};
    // The step of 0.01 limits the calls to about one for each percent.
    Zip().zip_register_progress_callback_with_state(z, 0.01, progressCallback, nullptr, &state);
    Zip().zip_register_cancel_callback_with_state(z, cancelCallback, nullptr, &state);
    if (names_.isEmpty()) {
        // libzip writes no file for an empty archive; a job always has entries.
        Zip().zip_discard(z);
        QFile::remove(partial);
        return Result::failure(QStringLiteral("nothing to store"));
    }
    // The real work happens here: sources are read, the archive is written and the callbacks run.
    // On success the handle is gone, so the failures further down only remove the partial file.
    if (Zip().zip_close(z) != 0) {
        const QString why = state.aborted ? QStringLiteral("cancelled") : zipError(z);
        return failAndDiscard(why);
    }
    if (beforeRename)
        beforeRename(partial);
    // libzip makes its file private (0600).
    if (!setModeOfOwnFile(partial, mode)) {
        QFile::remove(partial);
        return Result::failure(QStringLiteral("cannot write %1").arg(partial));
    }
    // Both names lie in one folder, so the rename swaps the archive in a single step and a reader
    // sees either the old or the new one.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        return Result::failure(QStringLiteral("cannot replace %1").arg(path));
    }
    return {};
}

struct ArchiveReader::Impl {
    zip_t* z = nullptr;
    ~Impl()
    {
        // The archive is only read, so it is discarded rather than closed; closing is what would
        // write changes.
        if (z)
            Zip().zip_discard(z);
    }
};

ArchiveReader::ArchiveReader()
    : impl_(std::make_unique<Impl>())
{
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
ArchiveReader::~ArchiveReader() = default;

// Drops the previous archive first, so after a failure neither its handle nor its entries remain.
Result ArchiveReader::open(const QString& path)
{
    entries_.clear();
    if (impl_->z) {
        Zip().zip_discard(impl_->z);
        impl_->z = nullptr;
    }
    if (!Zip().complete)
        return Result::failure(noLibzip());
    // Only a regular file: a FIFO or a device chosen as a job file would hold
    // the program for good.
    const int fd = win::OpenRegularFileForReading(QFile::encodeName(path).constData());
    if (fd < 0)
        return Result::failure(errno == EINVAL ? QStringLiteral("it is not an ordinary file")
                                               : QString::fromLocal8Bit(std::strerror(errno)));
    int err = 0;
    impl_->z = Zip().zip_fdopen(fd, ZIP_CHECKCONS, &err);
    // libzip owns the descriptor only once zip_fdopen succeeds; until then closing it falls to us.
    if (!impl_->z)
        ::close(fd);
    if (!impl_->z) {
        zip_error_t ze;
        Zip().zip_error_init_with_code(&ze, err);
        const QString why = QString::fromLocal8Bit(Zip().zip_error_strerror(&ze));
        Zip().zip_error_fini(&ze);
        return Result::failure(why);
    }
    const zip_int64_t count = Zip().zip_get_num_entries(impl_->z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        Zip().zip_stat_init(&st);
        // Entries that cannot be described or have no name are left out, so a position in entries_
        // need not be the index in the archive.
        if (Zip().zip_stat_index(impl_->z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        EntryInfo e;
        e.name = QString::fromUtf8(st.name);
        // An unknown size counts as 0 and passes the check in openEntry; EntryReader still counts
        // the real bytes.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        Zip().zip_file_get_external_attributes(impl_->z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        // Unix archivers keep the file type in the high word; some leave it 0.
        const mode_t type = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) & S_IFMT : 0;
        // For example, attributes 0x81A40000 give 0x81A4, octal 100644, whose type is a regular
        // file; a symbolic link (octal 120777) is refused. With type 0 only a trailing slash marks
        // a folder.
        e.isPlainFile = !e.name.endsWith(u'/') && (type == 0 || type == S_IFREG);
        entries_.push_back(e);
    }
    return {};
}

std::optional<EntryInfo> ArchiveReader::find(const QString& name) const
{
    for (const EntryInfo& e : entries_)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

// Takes over the open file, which the destructor closes. Use it only while its ArchiveReader keeps
// the archive open.
EntryReader::EntryReader(void* file, QString name, std::uint64_t maxBytes)
    : file_(file), name_(std::move(name)), maxBytes_(maxBytes)
{
}

EntryReader::~EntryReader() { Zip().zip_fclose(static_cast<zip_file_t*>(file_)); }

// Returns the number of bytes, 0 at the end or -1 on failure, and a failure is final. With a limit
// of 100, reads of 60 and 50 bytes make 110, so the second returns -1 although its bytes are
// already in the buffer.
std::int64_t EntryReader::read(void* into, std::size_t bytes)
{
    if (!error_.isEmpty())
        return -1;
    auto* f = static_cast<zip_file_t*>(file_);
    const zip_int64_t n = Zip().zip_fread(f, into, bytes);
    if (n < 0) {
        error_ = QString::fromLocal8Bit(Zip().zip_file_strerror(f));
        return -1;
    }
    total_ += static_cast<std::uint64_t>(n);
    // The stored size may lie; the data itself must stay within the limit.
    if (total_ > maxBytes_) {
        error_ = QStringLiteral("%1 is too large").arg(name_);
        return -1;
    }
    return n;
}

// Reads and drops the rest, because libzip compares the checksum only at the end of the data; a
// caller that stops early would miss damage.
Result EntryReader::finish()
{
    std::vector<char> rest(1 << 16);
    for (;;) {
        const std::int64_t n = read(rest.data(), rest.size());
        if (n < 0)
            return Result::failure(error_);
        if (n == 0)
            return {};
    }
}

Result ArchiveReader::openEntry(const QString& name, std::uint64_t maxBytes, std::unique_ptr<EntryReader>& out) const
{
    out.reset();
    if (!impl_->z)
        return Result::failure(QStringLiteral("no archive open"));
    const std::optional<EntryInfo> e = find(name);
    if (!e)
        return Result::failure(QStringLiteral("%1 is missing").arg(name));
    if (!e->isPlainFile)
        return Result::failure(QStringLiteral("%1 is not a plain file").arg(name));
    if (e->encrypted)
        return Result::failure(QStringLiteral("%1 is encrypted").arg(name));
    if (e->size > maxBytes)
        return Result::failure(QStringLiteral("%1 is too large").arg(name));
    // Opened by the spelling in the archive, since find ignores case and zip_fopen with flags 0
    // does not.
    zip_file_t* f = Zip().zip_fopen(impl_->z, e->name.toUtf8().constData(), 0);
    if (!f)
        return Result::failure(zipError(impl_->z));
    out.reset(new EntryReader(f, name, maxBytes));
    return {};
}

Result ArchiveReader::extract(const QString& name, const QString& destPath, std::uint64_t maxBytes) const
{
    std::unique_ptr<EntryReader> entry;
    if (Result r = openEntry(name, maxBytes, entry); !r.ok)
        return r;
    // Reached only once the entry is open, so a missing or refused entry leaves an existing file
    // alone. NewOnly then fails if the name is taken again.
    QFile::remove(destPath);
    QFile out(destPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Result::failure(QStringLiteral("cannot write %1").arg(destPath));
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    QString why;
    for (;;) {
        const std::int64_t n = entry->read(buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            why = entry->error();
            break;
        }
        if (n == 0)
            break;
        if (out.write(buffer.data(), n) != n) {
            ok = false;
            why = QStringLiteral("cannot write %1").arg(destPath);
            break;
        }
    }
    // QFile buffers its writes, so a full disk may show only here.
    if (ok && !out.flush()) {
        ok = false;
        why = QStringLiteral("cannot write %1").arg(destPath);
    }
    out.close();
    if (!ok) {
        QFile::remove(destPath);
        return Result::failure(why);
    }
    return {};
}

// Gives at most the first bytes of an entry, fewer when it is shorter: asking 64 of a 10-byte
// entry yields 10. It needs no size limit, as it never reads more than asked.
Result ArchiveReader::head(const QString& name, std::size_t bytes, QByteArray& out) const
{
    out.clear();
    if (!impl_->z)
        return Result::failure(QStringLiteral("no archive open"));
    const std::optional<EntryInfo> e = find(name);
    if (!e)
        return Result::failure(QStringLiteral("%1 is missing").arg(name));
    if (!e->isPlainFile || e->encrypted)
        return Result::failure(QStringLiteral("%1 is not a plain file").arg(name));
    zip_file_t* f = Zip().zip_fopen(impl_->z, e->name.toUtf8().constData(), 0);
    if (!f)
        return Result::failure(zipError(impl_->z));
    out.resize(static_cast<qsizetype>(bytes));
    qsizetype have = 0;
    // One zip_fread may return less than requested, so it repeats until the buffer is full or the
    // entry ends.
    while (have < out.size()) {
        const zip_int64_t n = Zip().zip_fread(f, out.data() + have, static_cast<zip_uint64_t>(out.size() - have));
        if (n < 0) {
            // Copied before zip_fclose frees the file that holds the text.
            const QString why = QString::fromLocal8Bit(Zip().zip_file_strerror(f));
            Zip().zip_fclose(f);
            out.clear();
            return Result::failure(why);
        }
        if (n == 0)
            break;
        have += static_cast<qsizetype>(n);
    }
    Zip().zip_fclose(f);
    out.truncate(have);
    return {};
}

namespace testing {
// Replaces the earlier hook; an empty function switches it off.
void SetBeforeRenameHook(std::function<void(const QString& partial)> hook) { beforeRename = std::move(hook); }
}  // namespace testing

}  // namespace zipfile
