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
#include <array>
#include <cerrno>
#include <deque>
#include <csignal>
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

// A JPEG or TIFF member into the scratch folder.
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
    // A BMP member is its block behind a file header: the archive reads it
    // from the block, where it stays until the archive is saved.
    std::deque<std::array<std::uint8_t, corvanel::kBmpFileHeaderSize>> bmpHeaders;
    for (std::size_t n = 0; n < job.Pictures.size(); ++n) {
        const QString name = JobPictureName(n, format);
        if (format == pfBmp) {
            const std::optional<corvanel::BmpFileParts> file = corvanel::BmpFileOf(job.Pictures[n].Source);
            if (!file)
                return JobResult::failure(QStringLiteral("%1 cannot be written").arg(name));
            const auto& header = bmpHeaders.emplace_back(file->header);
            archive.addMemory(name, {std::span<const std::uint8_t>(header), file->dib});
        } else {
            bool written = false;
            if (JobResult r = writePicture(name, format, job.Pictures[n].Source, written); !r.ok)
                return r;
            if (written)
                add(name);
        }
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

// Reads the members we name, each within its limit and within the size the
// archive states for it (on which the memory budget is reckoned).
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

    // Into the scratch folder, for a reader that takes a file name.
    JobResult extract(const QString& name, std::uint64_t maxBytes)
    {
        const zipfile::Result r = archive_.extract(name, JobScratchFolder() + name, capped(name, maxBytes));
        tick();
        if (!r.ok)
            return JobResult::failure(r.error);
        return {};
    }

    // Into memory.
    JobResult read(const QString& name, std::uint64_t maxBytes, QByteArray& out)
    {
        out.clear();
        std::unique_ptr<zipfile::EntryReader> entry;
        if (const zipfile::Result r = archive_.openEntry(name, capped(name, maxBytes), entry); !r.ok)
            return JobResult::failure(r.error);
        out.resize(static_cast<qsizetype>(std::min(size(name), maxBytes)));
        qsizetype have = 0;
        while (have < out.size()) {
            const std::int64_t n = entry->read(out.data() + have, static_cast<std::size_t>(out.size() - have));
            if (n < 0)
                return JobResult::failure(entry->error());
            if (n == 0)
                break;
            have += static_cast<qsizetype>(n);
        }
        out.truncate(have);
        const zipfile::Result whole = entry->finish();
        tick();
        if (!whole.ok)
            return JobResult::failure(whole.error);
        return {};
    }

    // A BMP member straight into a new picture block; the member must come
    // whole and sound, and no larger than maxBytes.
    JobResult readBmp(const QString& name, std::uint64_t maxBytes, TDibHandle& out)
    {
        out = 0;
        std::unique_ptr<zipfile::EntryReader> entry;
        if (const zipfile::Result r = archive_.openEntry(name, capped(name, maxBytes), entry); !r.ok)
            return JobResult::failure(r.error);
        const TDibHandle h = corvanel::DibFromBmpStream(
            [&](std::uint8_t* into, std::size_t bytes) { return entry->read(into, bytes); });
        const zipfile::Result whole = entry->finish();
        tick();
        if (!h || !whole.ok) {
            if (h)
                GlobalFree(h);
            if (!whole.ok)
                return JobResult::failure(whole.error);
            return JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
        }
        out = h;
        return {};
    }

private:
    std::uint64_t capped(const QString& name, std::uint64_t maxBytes) const
    {
        return std::min(maxBytes, std::max<std::uint64_t>(size(name), 1));
    }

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
    std::uint64_t left() const { return held_ < limit_ ? limit_ - held_ : 0; }
    JobResult refusal() const { return JobResult::failure(JobMemoryReason(limit_, false)); }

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

constexpr std::size_t kPictureHeadBytes = std::max<std::size_t>(corvanel::kBmpHeadBytes, 8);

// What a picture member is reckoned at before its picture is decoded: a BMP
// member by the block its headers declare (it is read straight into that
// block), other members by their size (they are read whole to be decoded).
// A member that is no BMP file takes nothing: it is refused when reached.
std::uint64_t pictureReckoning(std::uint8_t format, const QByteArray& head, std::uint64_t memberBytes)
{
    if (format == pfBmp)
        return corvanel::BmpBlockBytes(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                                 static_cast<std::size_t>(head.size())))
            .value_or(0);
    return std::min(memberBytes, kMaxPictureMemberBytes);
}

// What the members the load reads can take: records and texts at the most,
// pictures as pictureReckoning says, by the sizes the archive states.
std::uint64_t membersNeed(const zipfile::ArchiveReader& archive, std::uint8_t format)
{
    std::uint64_t need = 0;
    for (const zipfile::EntryInfo& e : archive.entries()) {
        std::uint64_t bytes = 0;
        if (isTextName(e.name)) {
            bytes = TextMemory(e.size);
        } else if (isPictureName(e.name, format)) {
            QByteArray head;
            if (format != pfBmp || archive.head(e.name, kPictureHeadBytes, head).ok)
                bytes = pictureReckoning(format, head, e.size);
        } else {
            for (const char* record : {kOriginalMember, kCopyMember, kObjectsMember, kSettingsMember})
                if (e.name.compare(QLatin1String(record), Qt::CaseInsensitive) == 0)
                    bytes = RecordMemory(e.size);
        }
        need += bytes;
    }
    return need;
}

// Checks a picture member's first bytes before the rest is read: the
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

TPictureFileKind pictureKind(std::uint8_t format)
{
    return format == pfBmp ? TPictureFileKind::Bmp : format == pfTiff ? TPictureFileKind::Tiff : TPictureFileKind::Jpeg;
}

// Reads picture member name into a new block. Its header is checked first,
// and the size of its picture against what the budget has left before the
// picture is decoded: a BMP member's by its headers, the others' by the block
// their reader makes from theirs. reckoned: what the member was reckoned at
// up front, which its picture then takes the place of.
JobResult readPicture(MemberReader& members, const QString& name, std::uint8_t format, const MemoryBudget& budget,
                      TDibHandle& out, std::uint64_t& reckoned)
{
    out = 0;
    // A member that is no picture of the format (a gigabyte of zeros, say)
    // is never read further.
    QByteArray head;
    if (JobResult r = members.head(name, kPictureHeadBytes, head); !r.ok)
        return r;
    const std::optional<std::uint64_t> limit = pictureMemberLimit(format, head);
    if (!limit)
        return JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
    reckoned = pictureReckoning(format, head, members.size(name));
    const std::uint64_t room = budget.left() + reckoned;
    if (format == pfBmp) {
        const std::optional<std::uint64_t> declared = corvanel::BmpBlockBytes(span(head));
        if (!declared)
            return JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
        if (*declared > room)
            return budget.refusal();
        return members.readBmp(name, *limit, out);
    }
    bool overRoom = false;
    if (format == pfTiff) {
        if (JobResult r = members.extract(name, *limit); !r.ok)
            return r;
        const QString path = JobScratchFolder() + name;
        {
            win::BlockCap cap(static_cast<std::size_t>(room));
            out = ConvertTIFtoDIB(QFile::encodeName(path).constData());
            overRoom = cap.refused();
        }
        QFile::remove(path);
    } else {
        QByteArray bytes;
        if (JobResult r = members.read(name, *limit, bytes); !r.ok)
            return r;
        win::BlockCap cap(static_cast<std::size_t>(room));
        out = sandaro::DibFromJpegBytes(span(bytes));
        overRoom = cap.refused();
    }
    if (!out)
        return overRoom ? budget.refusal() : JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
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
            TDibHandle h = 0;
            std::uint64_t reckoned = 0;
            if (JobResult r = readPicture(members, name, o.PictureFormat, budget, h, reckoned); !r.ok)
                return r;
            if (!picture->LoadFromDib(h, pictureKind(o.PictureFormat)))
                return JobResult::failure(QStringLiteral("%1 cannot be read as a picture").arg(name));
            const std::uint64_t block = PictureMemory(picture->SourceDib);
            if (block > reckoned && !budget.take(block - reckoned))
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
