// The job file: writing the members and the archive, reading them back.
#include "engine/jobfile.h"

#include "engine/jpegsaveoptions.h"
#include "engine/profilestore.h"
#include "engine/sharedtools.h"
#include "platform/corvanel/bmpfile.h"
#include "platform/corvanel/corvanel.h"
#include "platform/sandaro/sandaro.h"
#include "platform/win/bytes.h"
#include "platform/win/codepage.h"
#include "platform/win/folders.h"
#include "platform/win/msgbox.h"
#include "platform/win/workfolder.h"
#include "tiffconv/melvoran.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool busy = false;

// Re-entry through the message loop that progress runs must not start a
// second save or load on the same scratch folder.
class BusyGuard {
public:
    BusyGuard() : owns_(!busy) { busy = true; }
    ~BusyGuard()
    {
        if (owns_)
            busy = false;
    }
    bool owns() const { return owns_; }

private:
    bool owns_;
};

const QByteArray kVersionText = QByteArrayLiteral("Tessolan 2000\r\nZorbel-Edition\r\n1.00\r\n");

QString member(const char* name) { return QString::fromLatin1(name); }

// This process's scratch folder, made in the per-user folder of the moment
// (tests move it) and removed when the process ends. Its lock tells a
// clean-up at the start of another copy that it is in use.
struct ScratchFolder {
    QString userFolder;
    win::WorkFolder folder;
};

ScratchFolder& scratchFolder()
{
    static ScratchFolder folder;
    return folder;
}

QString scratchParent(const QString& userFolder)
{
    return userFolder + QStringLiteral("VX2TEMP");
}

bool makeScratchFolder(win::WorkFolder& folder, const QString& userFolder)
{
    const QString parent = scratchParent(userFolder);
    const QFileInfo info(parent);
    if (info.isSymLink())
        QFile::remove(parent);
    ::mkdir(QFile::encodeName(parent).constData(), 0700);
    // Named after the process for whoever looks; what counts is the lock.
    return folder.create(parent, QStringLiteral("%1-").arg(::getpid()));
}

// Creates the folder when missing and deletes everything in it but its lock.
JobResult prepareScratch()
{
    const QString path = JobScratchFolder();
    ScratchFolder& scratch = scratchFolder();
    if (scratch.folder.path() != path || !scratch.folder.ensure())
        return JobResult::failure(QStringLiteral("the scratch folder cannot be created"));
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        if (e.fileName() == win::WorkFolder::OwnerFileName())
            continue;
        const bool removed = e.isDir() && !e.isSymLink() ? QDir(e.filePath()).removeRecursively()
                                                          : QFile::remove(e.filePath());
        if (!removed)
            return JobResult::failure(QStringLiteral("%1 cannot be deleted").arg(e.filePath()));
    }
    return {};
}

JobResult writeMember(const QString& name, const QByteArray& bytes)
{
    QFile f(JobScratchFolder() + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush()) {
        return JobResult::failure(QStringLiteral("%1 cannot be written").arg(name));
    }
    f.close();
    if (f.error() != QFileDevice::NoError)
        return JobResult::failure(QStringLiteral("%1 cannot be written").arg(name));
    return {};
}

template <typename Bytes>
QByteArray toBytes(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QString textMemberName(std::size_t n) { return QString::number(n) + QStringLiteral(".EXT"); }

JobResult writePicture(const QString& name, std::uint8_t format, TDibHandle source, bool& written)
{
    written = false;
    const QString path = JobScratchFolder() + name;
    switch (format) {
    case pfJpeg75:
    case pfJpeg50:
    case pfJpeg25: {
        JpegSaveOptions.Version = ConvertJPGGetVersion();
        JpegSaveOptions.Quality = format == pfJpeg75 ? 75 : format == pfJpeg50 ? 50 : 25;
        JpegSaveOptions.flag = 0;
        if (!ConvertDIBtoJPGEx(path, source, &JpegSaveOptions))
            return JobResult::failure(QStringLiteral("%1 cannot be written").arg(name));
        break;
    }
    case pfTiff:
        // The library asks the compression for every picture; Abort (or a
        // failure it has reported in its own box) leaves this picture out.
        if (ConvertDIBtoTIF(QFile::encodeName(path).constData(), source) == 0)
            return {};
        break;
    case pfBmp:
        if (!WriteDIB(path, source))
            return JobResult::failure(QStringLiteral("%1 cannot be written").arg(name));
        break;
    default:
        return JobResult::failure(QStringLiteral("unknown picture format %1").arg(format));
    }
    if (!QFileInfo(path).isFile())
        return JobResult::failure(QStringLiteral("%1 cannot be written").arg(name));
    written = true;
    return {};
}

JobResult saveMembers(const QString& fileName, std::uint8_t format, const TJobToSave& job,
                      const zipfile::Progress& progress)
{
    if (format > kMaxPictureFormat)
        return JobResult::failure(QStringLiteral("unknown picture format %1").arg(format));
    zipfile::ArchiveWriter archive;
    const QString scratch = JobScratchFolder();
    auto add = [&](const QString& name) { archive.addFile(name, scratch + name); };

    if (JobResult r = writeMember(member(kVersionMember), kVersionText); !r.ok)
        return r;
    add(member(kVersionMember));

    // The members are added in the order the program has always stored them:
    // pictures, the records, then the texts.
    QByteArray settings;
    for (std::size_t n = 0; n < job.Pictures.size(); ++n) {
        const QString name = JobPictureName(n, format);
        bool written = false;
        if (JobResult r = writePicture(name, format, job.Pictures[n].Source, written); !r.ok)
            return r;
        if (written)
            add(name);
        settings += toBytes(EncodeDibSettings(job.Pictures[n].Settings));
    }

    QByteArray objects;
    {
        win::ByteWriter w;
        w.i32(static_cast<std::int32_t>(job.Objects.size()));
        objects = toBytes(w.data());
    }
    QStringList texts;
    for (std::size_t n = 0; n < job.Objects.size(); ++n) {
        const TOverlayObject& o = job.Objects[n];
        objects += toBytes(EncodeOverlayRecord(OverlayRecordFrom(o)));
        if (o.Kind == okText) {
            QString text;
            for (const QString& line : o.Lines)
                text += line + QStringLiteral("\r\n");
            const QString name = textMemberName(n);
            if (JobResult r = writeMember(name, win::ToCp1252(text)); !r.ok)
                return r;
            texts.append(name);
        }
    }
    TCopyOptions options = job.Options;
    options.PictureFormat = format;

    const std::pair<const char*, QByteArray> records[] = {
        {kOriginalMember, toBytes(EncodeTiles(job.OriginalTiles))},
        {kObjectsMember, objects},
        {kCopyMember, toBytes(EncodeTiles(job.CopyTiles))},
        {kOptionsMember, toBytes(options.encode())},
        {kSettingsMember, settings},
    };
    for (const auto& [name, bytes] : records) {
        if (JobResult r = writeMember(member(name), bytes); !r.ok)
            return r;
        add(member(name));
    }
    for (const QString& name : texts)
        add(name);

    const zipfile::Result saved = archive.save(fileName, progress);
    if (!saved.ok)
        return JobResult::failure(saved.error);
    return {};
}

// Reads one member we name into memory, within its limit and within the
// size the archive states for it (on which the memory budget is reckoned).
class MemberReader {
public:
    MemberReader(const zipfile::ArchiveReader& archive, const zipfile::Progress& progress, std::size_t expected)
        : archive_(archive), progress_(progress), expected_(std::max<std::size_t>(expected, 1))
    {
    }

    bool has(const QString& name) const { return archive_.find(name).has_value(); }
    std::uint64_t size(const QString& name) const
    {
        const std::optional<zipfile::EntryInfo> e = archive_.find(name);
        return e ? e->size : 0;
    }

    JobResult head(const QString& name, std::size_t bytes, QByteArray& out) const
    {
        const zipfile::Result r = archive_.head(name, bytes, out);
        return r.ok ? JobResult{} : JobResult::failure(r.error);
    }

    JobResult extract(const QString& name, std::uint64_t maxBytes)
    {
        const zipfile::Result r =
            archive_.extract(name, JobScratchFolder() + name, std::min(maxBytes, std::max<std::uint64_t>(size(name), 1)));
        tick();
        if (!r.ok)
            return JobResult::failure(r.error);
        return {};
    }

    JobResult read(const QString& name, std::uint64_t maxBytes, QByteArray& out)
    {
        if (JobResult r = extract(name, maxBytes); !r.ok)
            return r;
        QFile f(JobScratchFolder() + name);
        if (!f.open(QIODevice::ReadOnly))
            return JobResult::failure(QStringLiteral("%1 cannot be read").arg(name));
        out = f.read(static_cast<qint64>(maxBytes) + 1);
        if (static_cast<std::uint64_t>(out.size()) > maxBytes)
            return JobResult::failure(QStringLiteral("%1 is too large").arg(name));
        return {};
    }

private:
    void tick()
    {
        ++done_;
        if (progress_) {
            bool abort = false;
            progress_(static_cast<int>(std::min<std::size_t>(done_ * 100 / expected_, 100)), abort);
        }
    }

    const zipfile::ArchiveReader& archive_;
    const zipfile::Progress& progress_;
    std::size_t expected_;
    std::size_t done_ = 0;
};

// The memory a load holds, against the job's budget.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    bool take(std::uint64_t bytes)
    {
        held_ += std::min(bytes, limit_ + 1);
        return held_ <= limit_;
    }
    JobResult refusal() const
    {
        return JobResult::failure(QStringLiteral("the job needs more than %1 MB of memory").arg(limit_ / 1000000));
    }

private:
    std::uint64_t limit_;
    std::uint64_t held_ = 0;
};

bool isPictureName(const QString& name, std::uint8_t format)
{
    const QString ext = JobPictureName(0, format).mid(1);
    if (ext.isEmpty() || !name.endsWith(ext, Qt::CaseInsensitive))
        return false;
    bool number = false;
    name.chopped(ext.size()).toULongLong(&number);
    return number;
}

bool isTextName(const QString& name)
{
    if (!name.endsWith(QStringLiteral(".EXT"), Qt::CaseInsensitive))
        return false;
    bool number = false;
    name.chopped(4).toULongLong(&number);
    return number;
}

// What the members the load reads can take at the least (pictures: their
// files, read whole) and at the most (records and texts), by the sizes the
// archive states.
std::uint64_t membersNeed(const zipfile::ArchiveReader& archive, std::uint8_t format)
{
    std::uint64_t need = 0;
    for (const zipfile::EntryInfo& e : archive.entries()) {
        std::uint64_t bytes = 0;
        if (isTextName(e.name))
            bytes = std::min(e.size, kMaxTextMemberBytes) * kTextMemoryPerByte;
        else if (isPictureName(e.name, format))
            bytes = std::min(e.size, kMaxPictureMemberBytes);
        else
            for (const char* record : {kOriginalMember, kCopyMember, kObjectsMember, kSettingsMember})
                if (e.name.compare(QLatin1String(record), Qt::CaseInsensitive) == 0)
                    bytes = std::min<std::uint64_t>(e.size, 1u << 30);
        need += bytes;
    }
    return need;
}

// Checks a picture member's first bytes before anything is extracted: the
// file's signature for its format, and for a BMP file the size its headers
// describe, which then caps the member. Nothing when it is no such picture.
std::optional<std::uint64_t> pictureMemberLimit(std::uint8_t format, const QByteArray& head)
{
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                 static_cast<std::size_t>(head.size()));
    switch (format) {
    case pfJpeg75:
    case pfJpeg50:
    case pfJpeg25:
        if (head.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
            return kMaxPictureMemberBytes;
        return std::nullopt;
    case pfTiff:
        if (head.startsWith(QByteArrayLiteral("II*\0")) || head.startsWith(QByteArrayLiteral("MM\0*")))
            return kMaxPictureMemberBytes;
        return std::nullopt;
    case pfBmp:
        return corvanel::BmpFileBytes(bytes);
    default:
        return std::nullopt;
    }
}

constexpr std::size_t kPictureHeadBytes = std::max<std::size_t>(corvanel::kBmpHeadBytes, 8);

std::span<const std::uint8_t> span(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())};
}

JobResult decodeTiles(const QString& name, const QByteArray& bytes, std::vector<TRect>& tiles)
{
    if (bytes.isEmpty() || bytes.size() % static_cast<qsizetype>(kTileRecordSize) != 0)
        return JobResult::failure(QStringLiteral("%1 has a wrong length").arg(name));
    const auto data = span(bytes);
    tiles.clear();
    for (std::size_t at = 0; at < data.size(); at += kTileRecordSize)
        tiles.push_back(DecodeTile(data.subspan(at).first<kTileRecordSize>()));
    // Only tile 0's size counts; every tile takes it, at its own Left and Top.
    const TRect first = tiles[0];
    if (!IsSaneRect(first) || first.Right == first.Left || first.Bottom == first.Top)
        return JobResult::failure(QStringLiteral("%1 holds no usable tile").arg(name));
    const std::int32_t w = first.Right - first.Left;
    const std::int32_t h = first.Bottom - first.Top;
    for (TRect& t : tiles) {
        if (!InRangeCoordinate(t.Left) || !InRangeCoordinate(t.Top))
            return JobResult::failure(QStringLiteral("%1 holds a tile out of range").arg(name));
        t = TRect{t.Left, t.Top, t.Left + w, t.Top + h};
    }
    return {};
}

JobResult loadMembers(const QString& fileName, std::uint8_t grayPrinter, TLoadedJob& job,
                      const zipfile::Progress& progress, std::uint64_t memoryBudget)
{
    zipfile::ArchiveReader archive;
    if (const zipfile::Result r = archive.open(fileName); !r.ok)
        return JobResult::failure(r.error);
    MemberReader members(archive, progress, archive.entries().size());

    QByteArray bytes;
    if (JobResult r = members.read(member(kOptionsMember), TCopyOptions::kRecordSize, bytes); !r.ok)
        return r;
    if (bytes.size() != static_cast<qsizetype>(TCopyOptions::kRecordSize))
        return JobResult::failure(QStringLiteral("OPTIONS.DAT has a wrong length"));
    job.Options = TCopyOptions::decode(span(bytes).first<TCopyOptions::kRecordSize>());

    // Records and texts are reckoned at the most they can take, pictures at
    // their files first and at their blocks once read.
    MemoryBudget budget(memoryBudget);
    if (!budget.take(membersNeed(archive, job.Options.PictureFormat)))
        return budget.refusal();

    for (const auto& [name, tiles] : {std::pair{kOriginalMember, &job.OriginalTiles},
                                      std::pair{kCopyMember, &job.CopyTiles}}) {
        if (JobResult r = members.read(member(name), std::uint64_t{kMaxJobTiles} * kTileRecordSize, bytes); !r.ok)
            return r;
        if (JobResult r = decodeTiles(member(name), bytes, *tiles); !r.ok)
            return r;
    }

    const std::uint64_t maxObjectBytes = 4 + std::uint64_t{kMaxJobObjects} * kOverlayRecordSize;
    if (JobResult r = members.read(member(kObjectsMember), maxObjectBytes, bytes); !r.ok)
        return r;
    win::ByteReader objects(span(bytes));
    const std::int32_t count = objects.i32();
    if (!objects.ok() || count < 0 ||
        static_cast<std::uint64_t>(bytes.size()) != 4 + static_cast<std::uint64_t>(count) * kOverlayRecordSize)
        return JobResult::failure(QStringLiteral("EXTRECT.DAT has a wrong length"));
    for (std::int32_t n = 0; n < count; ++n) {
        const std::optional<TOverlayRecord> record =
            DecodeOverlayRecord(objects.bytes(kOverlayRecordSize).first<kOverlayRecordSize>());
        if (!record)
            return JobResult::failure(QStringLiteral("EXTRECT.DAT holds a broken object"));
        TOverlayObject o = OverlayObjectFrom(*record);
        if (o.Kind == okText) {
            QByteArray text;
            const QString name = textMemberName(static_cast<std::size_t>(n));
            if (JobResult r = members.read(name, kMaxTextMemberBytes, text); !r.ok)
                return r;
            o.Lines = SplitLines(win::FromCp1252(text));
        }
        job.Objects.push_back(std::move(o));
    }

    const std::uint64_t maxSettingsBytes = std::uint64_t{kMaxJobPictures} * kDibSettingsSize;
    if (JobResult r = members.read(member(kSettingsMember), maxSettingsBytes, bytes); !r.ok)
        return r;
    if (bytes.isEmpty() || bytes.size() % static_cast<qsizetype>(kDibSettingsSize) != 0)
        return JobResult::failure(QStringLiteral("DIB.DAT has a wrong length"));
    const auto settings = span(bytes);
    const TCopyOptions& o = job.Options;
    for (std::size_t n = 0; n * kDibSettingsSize < settings.size(); ++n) {
        auto picture = std::make_unique<TDIB>(0, 0, 0, o.Rotate, o.Mirror, o.ColorDepth, grayPrinter);
        const QString name = JobPictureName(n, o.PictureFormat);
        // A picture the TIFF dialog was cancelled for is not in the file:
        // that page comes back without an image, as it was saved.
        if (members.has(name)) {
            // The header first: a member that is no picture of the format
            // (a gigabyte of zeros, say) is never extracted.
            QByteArray head;
            if (JobResult r = members.head(name, kPictureHeadBytes, head); !r.ok)
                return r;
            const std::optional<std::uint64_t> limit = pictureMemberLimit(o.PictureFormat, head);
            if (!limit)
                return JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
            if (JobResult r = members.extract(name, *limit); !r.ok)
                return r;
            const QString path = JobScratchFolder() + name;
            if (!picture->LoadFromFile(path))
                return JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
            QFile::remove(path);
            const std::uint64_t block = GlobalSize(picture->SourceDib);
            const std::uint64_t file = members.size(name);
            if (block > file && !budget.take(block - file))
                return budget.refusal();
        }
        picture->SetSettings(DecodeDibSettings(settings.subspan(n * kDibSettingsSize).first<kDibSettingsSize>()));
        job.Pictures.push_back(std::move(picture));
    }
    return {};
}

}  // namespace

QString JobScratchFolder()
{
    ScratchFolder& scratch = scratchFolder();
    const QString user = win::UserFolderPath();
    if (!scratch.folder.isValid() || scratch.userFolder != user) {
        scratch.folder.remove();
        scratch.userFolder = user;
        // Without a folder of its own the process works nowhere else: a name
        // that no folder has makes every save and load fail.
        if (!makeScratchFolder(scratch.folder, user))
            return user + QStringLiteral("VX2TEMP/%1-unavailable/").arg(::getpid());
    }
    return scratch.folder.path();
}

int RemoveAbandonedScratchFolders()
{
    return win::RemoveAbandonedWorkFolders(scratchParent(win::UserFolderPath()), QString());
}

QString JobPictureName(std::size_t n, std::uint8_t format)
{
    const char* ext = format <= pfJpeg25 ? ".JPG" : format == pfTiff ? ".TIF" : format == pfBmp ? ".BMP" : nullptr;
    if (!ext)
        return {};
    return QString::number(n) + QString::fromLatin1(ext);
}

JobResult SaveJobFile(const QString& fileName, std::uint8_t format, const TJobToSave& job,
                      const zipfile::Progress& progress)
{
    BusyGuard guard;
    if (!guard.owns())
        return JobResult::failure(QStringLiteral("a job file is being saved or loaded"));
    if (JobResult r = prepareScratch(); !r.ok)
        return r;
    JobResult result = saveMembers(fileName, format, job, progress);
    JobResult cleared = prepareScratch();
    if (result.ok && !cleared.ok)
        result = cleared;
    return result;
}

JobResult LoadJobFile(const QString& fileName, std::uint8_t grayPrinter, TLoadedJob& out,
                      const zipfile::Progress& progress, std::uint64_t memoryBudget)
{
    out = TLoadedJob{};
    BusyGuard guard;
    if (!guard.owns())
        return JobResult::failure(QStringLiteral("a job file is being saved or loaded"));
    if (JobResult r = prepareScratch(); !r.ok)
        return r;
    TLoadedJob job;
    JobResult result = loadMembers(fileName, grayPrinter, job, progress, memoryBudget);
    prepareScratch();
    if (result.ok)
        out = std::move(job);
    return result;
}

void ShowJobFileError(const QString& fileName, const JobResult& result, bool loading)
{
    const QString name = QFileInfo(fileName).fileName();
    QString text;
    if (LanguageFlag == 1)
        text = QStringLiteral("The job file \"%1\" cannot be %2 (%3).")
                   .arg(name, loading ? QStringLiteral("loaded") : QStringLiteral("saved"), result.error);
    else
        text = QStringLiteral("Die Auftragsdatei \"%1\" kann nicht %2 werden (%3).")
                   .arg(name, loading ? QStringLiteral("geladen") : QStringLiteral("gespeichert"), result.error);
    win::MessageBox(nullptr, text, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
}
