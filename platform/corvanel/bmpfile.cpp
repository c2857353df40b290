// BMP files. Reading checks every count, offset and size against the file and
// against the block size cap before the block is allocated; a file that fails
// a check gives 0 and leaves nothing allocated. ReadDIB checks the headers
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

TDibHandle DibFromBmpBytes(std::span<const std::uint8_t> file)
{
    if (file.size() > kMaxBmpFileBytes)
        return 0;
    const std::optional<BmpHeader> header = ParseHeader(file);
    if (!header)
        return 0;
    const BmpHeader& hd = *header;
    const bool core = hd.core;
    std::int64_t width = hd.width, height = hd.height;
    const std::uint32_t bits = hd.bits, compression = hd.compression, clrUsed = hd.clrUsed,
                        sizeImage = hd.sizeImage, offBits = hd.offBits;
    const std::int32_t xPels = hd.xPels, yPels = hd.yPels;
    const std::array<std::uint32_t, 3> masks = hd.masks;
    const std::uint64_t tableStart = hd.tableStart;

    const bool topDown = height < 0;
    if (topDown)
        height = -height;

    // Colour table: only as many entries as the depth can index; a table cut
    // short by the pixel offset is read as far as it goes.
    const std::uint32_t entrySize = core ? 3 : 4;
    std::uint32_t entries = 0;
    if (bits <= 8) {
        entries = clrUsed != 0 && clrUsed < (1u << bits) ? clrUsed : (1u << bits);
        if (offBits < tableStart)
            return 0;
        const std::uint64_t room = (offBits - tableStart) / entrySize;
        if (room < entries)
            entries = static_cast<std::uint32_t>(room);
        if (tableStart + std::uint64_t{entries} * entrySize > file.size())
            return 0;
    }
    if (offBits < tableStart || offBits > file.size())
        return 0;

    std::array<MaskChannel, 3> channels{};
    if (bits == 16 || bits == 32) {
        for (int i = 0; i < 3; ++i)
            if (!MakeChannel(masks[i], static_cast<int>(bits), channels[i]))
                return 0;
        if (channels[0].bits + channels[1].bits + channels[2].bits == 0)
            return 0;
    }

    const std::uint64_t inRow = dib::RowBytes(width, bits);
    std::span<const std::uint8_t> pixels = file.subspan(offBits);
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (rle) {
        if (sizeImage != 0 && sizeImage < pixels.size())
            pixels = pixels.first(sizeImage);
    } else if (inRow * static_cast<std::uint64_t>(height) > pixels.size()) {
        return 0;
    }

    const std::uint16_t outBits = bits > 8 ? 24 : static_cast<std::uint16_t>(bits);
    // Negative resolutions mean nothing; the page picture asks for the size.
    NewDib out(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), outBits, xPels > 0 ? xPels : 0,
               yPels > 0 ? yPels : 0);
    if (!out.ok())
        return 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* c = file.data() + tableStart + std::uint64_t{i} * entrySize;
        out.SetColor(i, RGBQUAD{c[0], c[1], c[2], 0});
    }
    const auto h32 = static_cast<std::int32_t>(height);
    const auto w32 = static_cast<std::int32_t>(width);
    if (rle) {
        DecodeRle(pixels, compression == BI_RLE4, w32, h32, out.row(0), out.rowBytes());
        return out.Release();
    }
    for (std::int32_t s = 0; s < h32; ++s) {
        const std::uint8_t* src = pixels.data() + static_cast<std::uint64_t>(s) * inRow;
        std::uint8_t* dst = out.row(topDown ? h32 - 1 - s : s);
        if (bits <= 8 || bits == 24) {
            std::memcpy(dst, src, static_cast<std::size_t>(inRow));
            continue;
        }
        const int step = static_cast<int>(bits / 8);
        for (std::int32_t x = 0; x < w32; ++x) {
            const std::uint8_t* q = src + static_cast<std::size_t>(x) * step;
            const std::uint32_t p = step == 2 ? std::uint32_t(q[0] | (q[1] << 8))
                                              : q[0] | (q[1] << 8) | (q[2] << 16) | (std::uint32_t{q[3]} << 24);
            dst[3 * x] = channels[2].Extract(p);
            dst[3 * x + 1] = channels[1].Extract(p);
            dst[3 * x + 2] = channels[0].Extract(p);
        }
    }
    return out.Release();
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

bool WriteDIB(const QString& fileName, TDibHandle h)
{
    corvanel::DibView v(h);
    if (!v.ok())
        return false;
    const std::uint64_t pixelOffset = dib::PixelOffset(v.info());
    const std::uint64_t end = v.compressed() ? pixelOffset + v.compressedBytes().size()
                                             : pixelOffset + v.rowBytes() * static_cast<std::uint64_t>(v.height());
    const std::uint64_t fileSize = corvanel::kBmpFileHeaderSize + end;
    if (fileSize > 0xFFFFFFFFu)
        return false;
    win::ByteWriter header;
    header.u8('B');
    header.u8('M');
    header.u32(static_cast<std::uint32_t>(fileSize));
    header.u32(0);
    header.u32(static_cast<std::uint32_t>(corvanel::kBmpFileHeaderSize + pixelOffset));
    // Written beside the target and renamed at the end, so a full disk never
    // leaves a cut-off picture.
    win::SafeFileWriter out;
    const auto& head = header.data();
    return out.open(fileName) && out.write(head.data(), head.size()) &&
           out.write(v.base(), static_cast<std::size_t>(end)) && out.commit();
}
