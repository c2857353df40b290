// The zip archive that holds a job: entries stored uncompressed under their
// bare file names.
//
// Writing builds the whole archive in a new file beside the target and puts
// it in place only when it is complete, so a failed save never damages the
// job file that was there. The finished file's mode is set on the open file,
// never by name, so a file swapped in at the last moment is left alone. Reading never uses a name stored in the archive as
// a path: the caller asks for an entry by its own name and says where it goes
// (a file, or the caller's memory).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zipfile {

// Progress of a whole archive operation in percent (0..100); set abort to
// stop it, which then fails with "cancelled".
using Progress = std::function<void(int percent, bool& abort)>;

struct Result {
    bool ok = true;
    QString error;  // short English reason, for the log and the message
    static Result failure(QString why) { return Result{false, std::move(why)}; }
};

class ArchiveWriter {
public:
    // Entry names are taken as they are given (no folders allowed in them);
    // a name the archive already holds is not added again, as the original
    // component did.
    bool addFile(const QString& entryName, const QString& sourcePath);
    // The same for an entry whose bytes are the given pieces of memory, one
    // after the other, read where they are when the archive is saved: they
    // must stay until save() returns.
    bool addMemory(const QString& entryName, std::vector<std::span<const std::uint8_t>> pieces);
    const QStringList& entryNames() const { return names_; }

    // Writes the archive to path: first under a new name beside it (the
    // name cut where needed, so that a target name of any length works),
    // then renamed over path. A file that is replaced keeps its mode; a new
    // one gets 0666 less the umask.
    Result save(const QString& path, const Progress& progress = {}) const;

private:
    QStringList names_;
    QStringList sources_;
    std::vector<std::vector<std::span<const std::uint8_t>>> pieces_;  // empty for a file
};

struct EntryInfo {
    QString name;
    std::uint64_t size = 0;
    bool isPlainFile = true;  // false for folders, links and other special entries
    bool encrypted = false;
};

// One entry read in order, never beyond its limit. The archive's checksum of
// the entry is tested when its end is read, so only finish() says that the
// entry came whole and sound.
class EntryReader {
public:
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Up to `bytes` bytes into `into` (fewer only at the end, 0 there); -1
    // on an error, which error() names.
    std::int64_t read(void* into, std::size_t bytes);
    // Reads what is left of the entry and tests its checksum.
    Result finish();
    const QString& error() const { return error_; }

private:
    friend class ArchiveReader;
    EntryReader(void* file, QString name, std::uint64_t maxBytes);
    void* file_;  // zip_file_t
    QString name_;
    std::uint64_t maxBytes_;
    std::uint64_t total_ = 0;
    QString error_;
};

class ArchiveReader {
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    Result open(const QString& path);
    const std::vector<EntryInfo>& entries() const { return entries_; }
    // The entry whose name equals name without regard to case; empty if none.
    std::optional<EntryInfo> find(const QString& name) const;

    // Writes the entry called name (found as find() does) into destPath,
    // refusing special entries, encrypted ones and entries over maxBytes.
    // destPath is replaced if it exists.
    Result extract(const QString& name, const QString& destPath, std::uint64_t maxBytes) const;

    // The first bytes of the entry (all of a shorter one), read without
    // writing it anywhere: a member's header is checked before the rest.
    Result head(const QString& name, std::size_t bytes, QByteArray& out) const;

    // Opens the entry called name (found as find() does) for reading in
    // order, straight into the caller's memory; refuses what extract()
    // refuses. The reader must end before the archive does.
    Result openEntry(const QString& name, std::uint64_t maxBytes, std::unique_ptr<EntryReader>& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<EntryInfo> entries_;
};

namespace testing {
// Runs between the archive's completion and its rename into place; a test
// swaps the file there to see that only the file written gets its mode.
void SetBeforeRenameHook(std::function<void(const QString& partial)> hook);
}  // namespace testing

}  // namespace zipfile
