// BMP files. Reading checks every count, offset and size of the headers
// against the block size cap before the block is allocated, and every read
// against the file; a file that fails a check gives 0 and leaves nothing
// allocated. ReadDIB checks the headers
// before it reads further and never reads past the picture they describe. Writing goes to a file beside
// the target that replaces it only when complete.
#include "platform/corvanel/bmpfile.h"

#include "platform/corvanel/corvanel.h"
#include "platform/corvanel/dibview.h"
#include "platform/win/bytes.h"
#include "platform/win/regularfile.h"
#include "platform/win/safefile.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace corvanel {
namespace {

constexpr std::uint32_t kCoreHeaderSize = 12;

bool KnownHeaderSize(std::uint32_t size)
{
    return size == kCoreHeaderSize || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The file header and the info header (with the masks that follow a 40-byte
// header of a BITFIELDS file), checked as far as they go without the colour
// table and the pixels.
struct BmpHeader {
    std::uint32_t offBits = 0;
    std::uint32_t headerSize = 0;
    bool core = false;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: top-down
    std::uint32_t bits = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t clrUsed = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPels = 0;
    std::int32_t yPels = 0;
    std::array<std::uint32_t, 3> masks{};
    std::uint64_t tableStart = 0;  // the colour table, after the header and masks
};

std::optional<BmpHeader> ParseHeader(std::span<const std::uint8_t> file)
{
    win::ByteReader r(file);
    if (r.u8() != 'B' || r.u8() != 'M')
        return std::nullopt;
    BmpHeader h;
    r.skip(8);  // file size and two reserved words: often wrong in real files
    h.offBits = r.u32();
    h.headerSize = r.u32();
    if (!r.ok() || !KnownHeaderSize(h.headerSize) || kBmpFileHeaderSize + std::uint64_t{h.headerSize} > file.size())
        return std::nullopt;

    h.core = h.headerSize == kCoreHeaderSize;
    if (h.core) {
        h.width = r.u16();
        h.height = r.u16();
        r.u16();  // planes
        h.bits = r.u16();
    } else {
        h.width = r.i32();
        h.height = r.i32();
        r.u16();  // planes: some writers put 0 here
        h.bits = r.u16();
        h.compression = r.u32();
        h.sizeImage = r.u32();
        h.xPels = r.i32();
        h.yPels = r.i32();
        h.clrUsed = r.u32();
        r.u32();  // important colours
        if (h.headerSize >= 52)
            h.masks = {r.u32(), r.u32(), r.u32()};
    }
    if (!r.ok())
        return std::nullopt;

    h.tableStart = kBmpFileHeaderSize + std::uint64_t{h.headerSize};
    switch (h.compression) {
    case BI_RGB:
        if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
            return std::nullopt;
        if (h.bits == 16 || h.bits == 32)
            DefaultMasks(static_cast<int>(h.bits), h.masks);
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (h.bits != (h.compression == BI_RLE8 ? 8u : 4u) || h.height < 0)
            return std::nullopt;
        break;
    case BI_BITFIELDS:
        if (h.bits != 16 && h.bits != 32)
            return std::nullopt;
        if (h.headerSize == 40) {
            win::ByteReader m(file);
            m.seek(h.tableStart);
            h.masks = {m.u32(), m.u32(), m.u32()};
            if (!m.ok())
                return std::nullopt;
            h.tableStart += 12;
        }
        break;
    default:
        return std::nullopt;  // JPEG or PNG inside a BMP, or unknown
    }
    const std::int64_t rows = h.height < 0 ? -h.height : h.height;
    if (h.width <= 0 || rows <= 0 || h.width > INT32_MAX || rows > INT32_MAX || h.offBits < h.tableStart)
        return std::nullopt;
    return h;
}

bool IsRle(const BmpHeader& h) { return h.compression == BI_RLE8 || h.compression == BI_RLE4; }

// The most bytes of the file the header's picture can use.
std::uint64_t UsedBytes(const BmpHeader& h)
{
    const std::uint64_t rows = static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
    if (IsRle(h)) {
        // Every pixel an encoded run of one (two bytes), an end of line per
        // row and the end of the picture; a stated size may say less.
        const std::uint64_t worst = 2 * (static_cast<std::uint64_t>(h.width) + 1) * rows + 2;
        return h.offBits + (h.sizeImage != 0 ? std::min<std::uint64_t>(h.sizeImage, worst) : worst);
    }
    return h.offBits + dib::RowBytes(h.width, h.bits) * rows;
}

}  // namespace

std::optional<std::uint64_t> BmpFileBytes(std::span<const std::uint8_t> head)
{
    const std::optional<BmpHeader> h = ParseHeader(head);
    if (!h)
        return std::nullopt;
    const std::uint64_t used = UsedBytes(*h);
    // RLE data may end anywhere before its bound; no file is read beyond the cap.
    if (IsRle(*h))
        return std::min(used, kMaxBmpFileBytes);
    if (used > kMaxBmpFileBytes)
        return std::nullopt;
    return used;
}

std::optional<std::uint64_t> BmpBlockBytes(std::span<const std::uint8_t> head)
{
    const std::optional<BmpHeader> h = ParseHeader(head);
    if (!h)
        return std::nullopt;
    BITMAPINFOHEADER info;
    info.biWidth = static_cast<std::int32_t>(h->width);
    info.biHeight = static_cast<std::int32_t>(h->height < 0 ? -h->height : h->height);
    info.biBitCount = static_cast<std::uint16_t>(h->bits > 8 ? 24 : h->bits);
    const std::uint64_t image = dib::ImageBytes(info);
    const std::uint64_t total = dib::PixelOffset(info) + image;
    // The sizes dib::Allocate refuses.
    if (image > 0xFFFFFFFFu || total > dib::kMaxBlockBytes)
        return std::nullopt;
    return total;
}

namespace {

// The file in order: the head already read, then what the reader gives.
class BmpStream {
public:
    BmpStream(std::span<const std::uint8_t> head, const BmpReader& read) : head_(head), read_(read) {}

    // Up to n bytes into `into` (fewer only at the end of the file); -1 when
    // the reader fails.
    std::int64_t takeSome(std::uint8_t* into, std::uint64_t n)
    {
        std::uint64_t done = 0;
        if (pos_ < head_.size()) {
            done = std::min<std::uint64_t>(n, head_.size() - pos_);
            std::memcpy(into, head_.data() + pos_, static_cast<std::size_t>(done));
        }
        while (done < n) {
            const std::int64_t got = read_(into + done, static_cast<std::size_t>(n - done));
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += static_cast<std::uint64_t>(got);
        }
        pos_ += done;
        return static_cast<std::int64_t>(done);
    }
    bool take(std::uint8_t* into, std::uint64_t n) { return takeSome(into, n) == static_cast<std::int64_t>(n); }
    // Forward only: what lies between is read and dropped.
    bool skipTo(std::uint64_t offset)
    {
        std::array<std::uint8_t, 4096> gap;
        while (pos_ < offset)
            if (!take(gap.data(), std::min<std::uint64_t>(gap.size(), offset - pos_)))
                return false;
        return pos_ == offset;
    }

private:
    std::span<const std::uint8_t> head_;
    const BmpReader& read_;
    std::uint64_t pos_ = 0;
};

}  // namespace

TDibHandle DibFromBmpStream(const BmpReader& read)
{
    std::array<std::uint8_t, kBmpHeadBytes> headBytes{};
    std::size_t have = 0;
    while (have < headBytes.size()) {
        const std::int64_t got = read(headBytes.data() + have, headBytes.size() - have);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    const std::span<const std::uint8_t> head(headBytes.data(), have);
    const std::optional<BmpHeader> header = ParseHeader(head);
    if (!header)
        return 0;
    const BmpHeader& hd = *header;
    BmpStream in(head, read);
    const bool topDown = hd.height < 0;
    const std::int64_t height = topDown ? -hd.height : hd.height;
    const std::int64_t width = hd.width;
    const std::uint32_t bits = hd.bits;

    // Colour table: only as many entries as the depth can index; a table cut
    // short by the pixel offset is read as far as it goes.
    const std::uint32_t entrySize = hd.core ? 3 : 4;
    std::uint32_t entries = 0;
    std::array<std::uint8_t, 256 * 4> table{};
    if (bits <= 8) {
        entries = hd.clrUsed != 0 && hd.clrUsed < (1u << bits) ? hd.clrUsed : (1u << bits);
        const std::uint64_t room = (hd.offBits - hd.tableStart) / entrySize;
        if (room < entries)
            entries = static_cast<std::uint32_t>(room);
        if (!in.skipTo(hd.tableStart) || !in.take(table.data(), std::uint64_t{entries} * entrySize))
            return 0;
    }
    if (!in.skipTo(hd.offBits))
        return 0;

    std::array<MaskChannel, 3> channels{};
    if (bits == 16 || bits == 32) {
        for (int i = 0; i < 3; ++i)
            if (!MakeChannel(hd.masks[i], static_cast<int>(bits), channels[i]))
                return 0;
        if (channels[0].bits + channels[1].bits + channels[2].bits == 0)
            return 0;
    }

    // The block is made before any pixel is read: its size comes from the
    // headers alone.
    const std::uint16_t outBits = bits > 8 ? 24 : static_cast<std::uint16_t>(bits);
    // Negative resolutions mean nothing; the page picture asks for the size.
    NewDib out(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), outBits,
               hd.xPels > 0 ? hd.xPels : 0, hd.yPels > 0 ? hd.yPels : 0);
    if (!out.ok())
        return 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* c = table.data() + std::uint64_t{i} * entrySize;
        out.SetColor(i, RGBQUAD{c[0], c[1], c[2], 0});
    }
    const auto h32 = static_cast<std::int32_t>(height);
    const auto w32 = static_cast<std::int32_t>(width);

    if (IsRle(hd)) {
        // The coded rows are read whole (they are smaller than the picture),
        // as far as the headers say they can reach.
        const std::uint64_t limit = UsedBytes(hd) - hd.offBits;
        std::vector<std::uint8_t> coded;
        constexpr std::uint64_t kChunk = 1u << 20;
        while (coded.size() < limit) {
            const std::size_t at = coded.size();
            coded.resize(at + static_cast<std::size_t>(std::min(kChunk, limit - at)));
            const std::int64_t got = in.takeSome(coded.data() + at, coded.size() - at);
            if (got < 0)
                return 0;
            coded.resize(at + static_cast<std::size_t>(got));
            if (coded.size() < at + std::min(kChunk, limit - at))
                break;
        }
        DecodeRle(coded, hd.compression == BI_RLE4, w32, h32, out.row(0), out.rowBytes());
        return out.Release();
    }

    const std::uint64_t inRow = dib::RowBytes(width, bits);
    if (bits <= 8 || bits == 24) {
        // The file's rows are the block's rows: read straight into place.
        if (!topDown)
            return in.take(out.row(0), inRow * static_cast<std::uint64_t>(height)) ? out.Release() : 0;
        for (std::int32_t s = 0; s < h32; ++s)
            if (!in.take(out.row(h32 - 1 - s), inRow))
                return 0;
        return out.Release();
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(inRow));
    const int step = static_cast<int>(bits / 8);
    for (std::int32_t s = 0; s < h32; ++s) {
        if (!in.take(row.data(), inRow))
            return 0;
        std::uint8_t* dst = out.row(topDown ? h32 - 1 - s : s);
        for (std::int32_t x = 0; x < w32; ++x) {
            const std::uint8_t* q = row.data() + static_cast<std::size_t>(x) * step;
            const std::uint32_t p = step == 2 ? std::uint32_t(q[0] | (q[1] << 8))
                                              : q[0] | (q[1] << 8) | (q[2] << 16) | (std::uint32_t{q[3]} << 24);
            dst[3 * x] = channels[2].Extract(p);
            dst[3 * x + 1] = channels[1].Extract(p);
            dst[3 * x + 2] = channels[0].Extract(p);
        }
    }
    return out.Release();
}

TDibHandle DibFromBmpBytes(std::span<const std::uint8_t> file)
{
    if (file.size() > kMaxBmpFileBytes)
        return 0;
    std::size_t at = 0;
    return DibFromBmpStream([&](std::uint8_t* into, std::size_t bytes) -> std::int64_t {
        const std::size_t n = std::min(bytes, file.size() - at);
        std::memcpy(into, file.data() + at, n);
        at += n;
        return static_cast<std::int64_t>(n);
    });
}

}  // namespace corvanel

TDibHandle ReadDIB(const QString& fileName)
{
    QFile file;
    if (!win::OpenRegularFile(file, fileName))
        return 0;
    // The signature and the sizes first: a file that is no BMP, or whatever
    // lies past the picture its header describes, is never read.
    QByteArray bytes = file.read(corvanel::kBmpHeadBytes);
    const auto head = std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size()));
    const std::optional<std::uint64_t> used = corvanel::BmpFileBytes(head);
    if (!used)
        return 0;
    const qint64 size = file.size();
    if (size < 0)
        return 0;
    const qint64 wanted = std::min(size, static_cast<qint64>(*used));
    if (wanted > bytes.size()) {
        const qsizetype have = bytes.size();
        bytes.resize(static_cast<qsizetype>(wanted));
        if (file.read(bytes.data() + have, wanted - have) != wanted - have)
            return 0;
    }
    return corvanel::DibFromBmpBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(wanted)));
}

namespace corvanel {

std::optional<BmpFileParts> BmpFileOf(TDibHandle h)
{
    DibView v(h);
    if (!v.ok())
        return std::nullopt;
    const std::uint64_t pixelOffset = dib::PixelOffset(v.info());
    const std::uint64_t end = v.compressed() ? pixelOffset + v.compressedBytes().size()
                                             : pixelOffset + v.rowBytes() * static_cast<std::uint64_t>(v.height());
    const std::uint64_t fileSize = kBmpFileHeaderSize + end;
    if (fileSize > 0xFFFFFFFFu)
        return std::nullopt;
    win::ByteWriter header;
    header.u8('B');
    header.u8('M');
    header.u32(static_cast<std::uint32_t>(fileSize));
    header.u32(0);
    header.u32(static_cast<std::uint32_t>(kBmpFileHeaderSize + pixelOffset));
    BmpFileParts parts;
    std::copy(header.data().begin(), header.data().end(), parts.header.begin());
    parts.dib = std::span(v.base(), static_cast<std::size_t>(end));
    return parts;
}

}  // namespace corvanel

bool WriteDIB(const QString& fileName, TDibHandle h)
{
    const std::optional<corvanel::BmpFileParts> file = corvanel::BmpFileOf(h);
    if (!file)
        return false;
    // Written beside the target and renamed at the end, so a full disk never
    // leaves a cut-off picture.
    win::SafeFileWriter out;
    return out.open(fileName) && out.write(file->header.data(), file->header.size()) &&
           out.write(file->dib.data(), file->dib.size()) && out.commit();
}
