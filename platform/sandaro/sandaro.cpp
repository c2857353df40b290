// JPEG reading and writing over libjpeg-turbo. See sandaro.h.
//
// libjpeg reports fatal errors through error_exit, which must not return: our
// manager jumps back with longjmp to RunGuarded, the one function that sets
// the jump point. RunGuarded changes nothing after setjmp; everything the
// work builds (the libjpeg object, the picture block, the output buffer)
// lives in its callers, whose objects keep their values across the jump. A
// local of the function holding setjmp would not: it is indeterminate after
// longjmp, and an optimiser may keep it in a register the jump restores. The
// frames the jump skips hold no object with a destructor.
#include "platform/sandaro/sandaro.h"

#include "platform/corvanel/dibview.h"
#include "platform/win/bytes.h"
#include "platform/win/numtext.h"
#include "platform/win/regularfile.h"
#include "platform/win/safefile.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr std::uint16_t kVersion = 0x0200;
// libjpeg's own working memory (progressive coefficients, colour buffers) on
// top of the picture block: a file that needs more is refused.
constexpr long kMaxWorkingMemory = 1l << 30;

std::int32_t showDialog = 0;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are quiet, except that picture data which ends before the last
// row is a broken file, whichever way it ends: at the end of the file
// (JWRN_JPEG_EOF) or at a marker, the end-of-image marker too
// (JWRN_HIT_MARKER, "premature end of data segment"). libjpeg would fill the
// rest of the picture with grey, and a few hundred bytes could declare a
// picture of gigabytes.
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level == -1 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void SetUpErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
}

// Runs work() under the jump point; false when libjpeg reported an error.
// Never inlined (GCC does not inline a function that calls setjmp), so its
// callers' objects stay out of its frame.
template <typename Work>
bool RunGuarded(ErrorManager& err, Work& work)
{
    if (setjmp(err.jump))
        return false;
    work();
    return true;
}

// JFIF density to pixels per metre; no unit gives 0 so that the page picture
// asks for the size.
std::int32_t PelsPerMeter(int unit, unsigned density)
{
    double perMetre = 0;
    if (unit == 1)
        perMetre = density / 0.0254;
    else if (unit == 2)
        perMetre = density * 100.0;
    return win::NearestInt32(perMetre).value_or(0);
}

// Pixels per metre to dots per inch for the JFIF header, 0 when unknown.
unsigned DotsPerInch(std::int32_t pelsPerMeter)
{
    if (pelsPerMeter <= 0)
        return 0;
    const std::int32_t dpi = win::NearestInt32(pelsPerMeter * 0.0254).value_or(0);
    return dpi < 1 ? 1u : dpi > 65535 ? 65535u : static_cast<unsigned>(dpi);
}

// What a read builds; it lives in DibFromJpegBytes, outside the frame that
// holds the jump point.
struct ReadState {
    TDibHandle block = 0;
    bool done = false;  // the last row came and the decompressor finished
};

void Discard(ReadState& s)
{
    if (s.block) {
        GlobalUnlock(s.block);
        GlobalFree(s.block);
    }
    s.block = 0;
}

struct WriteState {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

struct Plan {
    bool grey = false;    // greyscale JPEG
    bool direct = false;  // DIB rows go to libjpeg as they are
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> greyRow;
};

bool CompressRows(const corvanel::DibView& v, int quality, Plan& plan, WriteState& out);

// Compresses the checked DIB into memory.
bool Compress(const corvanel::DibView& v, int quality, WriteState& out)
{
    const std::int32_t width = v.width();
    const int bits = v.bitCount();
    // Grey pictures go out as greyscale JPEG: an 8-bit DIB whose table is the
    // grey ramp straight from its rows, other grey tables through a lookup.
    bool grey = bits <= 8;
    bool ramp = bits == 8;
    for (std::uint32_t i = 0; grey && i < (1u << (bits <= 8 ? bits : 0)); ++i) {
        const RGBQUAD& c = v.palette()[i];
        grey = c.rgbRed == c.rgbGreen && c.rgbGreen == c.rgbBlue;
        ramp = ramp && c.rgbRed == i;
    }
    Plan plan;
    plan.grey = grey;
    plan.direct = (bits == 8 && grey && ramp) || bits == 24;
    plan.scratch.resize(plan.direct ? 0 : static_cast<std::size_t>(width) * 3);
    plan.greyRow.resize(grey && !plan.direct ? static_cast<std::size_t>(width) : 0);
    return CompressRows(v, quality, plan, out);
}

bool CompressRows(const corvanel::DibView& v, int quality, Plan& plan, WriteState& out)
{
    const std::int32_t width = v.width();
    const std::int32_t height = v.height();
    const bool grey = plan.grey;
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    cinfo.err = &err.pub;
    SetUpErrors(err);
    auto work = [&] {
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &out.buffer, &out.size);
        cinfo.image_width = static_cast<JDIMENSION>(width);
        cinfo.image_height = static_cast<JDIMENSION>(height);
        cinfo.input_components = grey ? 1 : 3;
        cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        const unsigned xDpi = DotsPerInch(v.info().biXPelsPerMeter);
        const unsigned yDpi = DotsPerInch(v.info().biYPelsPerMeter);
        if (xDpi && yDpi) {
            cinfo.density_unit = 1;
            cinfo.X_density = static_cast<UINT16>(xDpi);
            cinfo.Y_density = static_cast<UINT16>(yDpi);
        }
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            const std::int32_t y = height - 1 - static_cast<std::int32_t>(cinfo.next_scanline);
            JSAMPROW row;
            if (plan.direct) {
                row = const_cast<JSAMPROW>(v.row(y));
            } else {
                v.RowToBgr(y, plan.scratch.data());
                row = plan.scratch.data();
                if (plan.grey) {
                    for (std::int32_t x = 0; x < width; ++x)
                        plan.greyRow[static_cast<std::size_t>(x)] = plan.scratch[3 * static_cast<std::size_t>(x)];
                    row = plan.greyRow.data();
                }
            }
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
    };
    const bool ok = RunGuarded(err, work);
    jpeg_destroy_compress(&cinfo);
    if (!ok) {
        std::free(out.buffer);
        out = {};
    }
    return ok;
}

// The read itself; libjpeg may jump out of it at any call. Leaves the block
// locked in state; state.done only when every row came.
void Decompress(jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> file, std::uint64_t maxPixels,
                ReadState& state)
{
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxWorkingMemory;
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || pixels > maxPixels ||
        dib::RowBytes(cinfo.image_width, grey ? 8 : 24) * cinfo.image_height > dib::kMaxBlockBytes)
        return;
    const bool adobeInverted = cmyk && cinfo.saw_Adobe_marker;
    jpeg_start_decompress(&cinfo);

    const auto width = static_cast<std::int32_t>(cinfo.output_width);
    const auto height = static_cast<std::int32_t>(cinfo.output_height);
    state.block = dib::Allocate(width, height, grey ? 8 : 24, PelsPerMeter(cinfo.density_unit, cinfo.X_density),
                                PelsPerMeter(cinfo.density_unit, cinfo.Y_density));
    if (!state.block)
        return;
    auto* base = static_cast<std::uint8_t*>(GlobalLock(state.block));
    const BITMAPINFOHEADER info = dib::GetInfoHeader(base);
    if (grey) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto g = static_cast<std::uint8_t>(i);
            dib::PutColor(base, i, RGBQUAD{g, g, g, 0});
        }
    }
    std::uint8_t* rows = base + dib::PixelOffset(info);
    const std::uint64_t rowBytes = dib::RowBytes(width, info.biBitCount);
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                           cinfo.output_width * 4, 1)
                              : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* dst = rows + static_cast<std::uint64_t>(height - 1 - static_cast<std::int32_t>(cinfo.output_scanline)) * rowBytes;
        if (!cmyk) {
            JSAMPROW row = dst;
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, cmykRow, 1);
        const std::uint8_t* s = cmykRow[0];
        for (std::int32_t x = 0; x < width; ++x, s += 4, dst += 3) {
            // Adobe writes CMYK inverted (0 is full ink); others plain.
            const unsigned c = adobeInverted ? s[0] : 255 - s[0];
            const unsigned m = adobeInverted ? s[1] : 255 - s[1];
            const unsigned yy = adobeInverted ? s[2] : 255 - s[2];
            const unsigned k = adobeInverted ? s[3] : 255 - s[3];
            dst[0] = static_cast<std::uint8_t>((yy * k + 127) / 255);
            dst[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            dst[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    state.done = true;
}

bool WriteJpeg(const QString& fileName, TDibHandle h, int quality)
{
    WriteState state;
    {
        corvanel::DibView v(h);
        if (!v.ok() || v.compressed() || v.width() > JPEG_MAX_DIMENSION || v.height() > JPEG_MAX_DIMENSION)
            return false;
        if (!Compress(v, quality, state))
            return false;
    }
    win::SafeFileWriter file;
    const bool ok = file.open(fileName) && file.write(state.buffer, state.size) && file.commit();
    std::free(state.buffer);
    return ok;
}

}  // namespace

std::array<std::uint8_t, kJpegOptionsSize> EncodeJpegOptions(const TJpegOptions& options)
{
    win::ByteWriter w;
    w.i32(options.Version);
    w.i32(options.Quality);
    w.u8(options.flag);
    std::array<std::uint8_t, kJpegOptionsSize> bytes{};
    std::copy(w.data().begin(), w.data().end(), bytes.begin());
    return bytes;
}

TJpegOptions DecodeJpegOptions(std::span<const std::uint8_t, kJpegOptionsSize> bytes)
{
    win::ByteReader r(bytes);
    TJpegOptions o;
    o.Version = r.i32();
    o.Quality = r.i32();
    o.flag = r.u8();
    return o;
}

std::uint16_t ConvertJPGGetVersion() { return kVersion; }

void ConvertJPGtoDIBShowDlg(std::int32_t show) { showDialog = show; }

TDibHandle ConvertJPGtoDIB(const QString& fileName)
{
    QFile file;
    if (!win::OpenRegularFile(file, fileName))
        return 0;
    // A JPEG is smaller than the largest picture block it may decode to.
    if (file.size() <= 0 || static_cast<std::uint64_t>(file.size()) > dib::kMaxBlockBytes)
        return 0;
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
        return 0;
    return sandaro::DibFromJpegBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
}

bool ConvertDIBtoJPG(const QString& fileName, TDibHandle h) { return WriteJpeg(fileName, h, sandaro::kDefaultQuality); }

bool ConvertDIBtoJPGEx(const QString& fileName, TDibHandle h, const TJpegOptions* options)
{
    int quality = options ? options->Quality : sandaro::kDefaultQuality;
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    return WriteJpeg(fileName, h, quality);
}

namespace sandaro {

bool ImportDialogShown() { return showDialog != 0; }

TDibHandle DibFromJpegBytes(std::span<const std::uint8_t> file, std::uint64_t maxPixels)
{
    if (file.empty() || file.size() > dib::kMaxBlockBytes)
        return 0;
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    ReadState state;
    cinfo.err = &err.pub;
    SetUpErrors(err);
    auto work = [&] { Decompress(cinfo, file, maxPixels, state); };
    const bool ok = RunGuarded(err, work);
    jpeg_destroy_decompress(&cinfo);
    if (!ok || !state.done) {
        Discard(state);
        return 0;
    }
    GlobalUnlock(state.block);
    return state.block;
}

}  // namespace sandaro
