// Round trips through the three picture writers: a DIB made from the input
// is written as TIFF (every compression), BMP and JPEG and read back by our
// readers. TIFF and BMP must give back every pixel's colour, JPEG a picture
// of the same size; no block may be left behind.
//
// Input: depth (1, 4, 8, 16, 24 or 32), width and height (1 to 256 each), the
// TIFF compression and strip size, whether the rows lie top-down; then the
// bytes that fill the colour table and the pixels, repeated as needed. The
// cap of 256 x 256 pixels keeps a run (three files written and read) within
// milliseconds; larger pictures only repeat rows and strips, which the
// writers' and readers' tests cover with pages of full size.
#include "fuzz/scratchdir.h"
#include "platform/corvanel/bmpfile.h"
#include "platform/corvanel/corvanel.h"
#include "platform/corvanel/dibview.h"
#include "platform/sandaro/sandaro.h"
#include "platform/win/dib.h"
#include "platform/win/msgbox.h"
#include "tiffconv/melvoran.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The picture's rows as blue, green, red, from the top.
std::vector<std::uint8_t> Bgr(TDibHandle h)
{
    const corvanel::DibView v(h);
    Check(v.ok());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(v.width()) * 3 * static_cast<std::size_t>(v.height()));
    for (std::int32_t y = 0; y < v.height(); ++y)
        v.RowToBgr(v.height() - 1 - y, out.data() + static_cast<std::size_t>(y) * v.width() * 3);
    return out;
}

std::pair<std::int32_t, std::int32_t> Size(TDibHandle h)
{
    const corvanel::DibView v(h);
    Check(v.ok());
    return {v.width(), v.height()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QTemporaryDir dir(fuzzscratch::Template(QStringLiteral("fuzz_writers")));
    static const bool quiet = [] {
        win::SetMessageBoxHandler([](const win::MessageBoxCall&) { return win::IDOK; });
        return true;
    }();
    (void)quiet;
    if (size < 6)
        return 0;
    static constexpr std::uint16_t kDepths[] = {1, 4, 8, 16, 24, 32};
    static constexpr std::uint32_t kCompressions[] = {1, 5, 32773};
    const std::uint16_t bits = kDepths[data[0] % 6];
    const std::int32_t width = data[1] + 1;
    const std::int32_t height = data[2] + 1;
    const std::uint32_t compression = kCompressions[data[3] % 3];
    const std::uint32_t stripKB = (data[3] >> 2) % 4;
    const bool topDown = data[3] & 0x80;
    const std::uint8_t* fill = data + 4;
    const std::size_t fillSize = size - 4;

    const std::size_t live = win::LiveBlockCount();
    const TDibHandle h = dib::Allocate(width, height, bits, 3937, 3937);
    Check(h != 0);
    {
        auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
        BITMAPINFOHEADER info = dib::GetInfoHeader(p);
        const std::uint64_t pixels = dib::PixelOffset(info) + dib::ImageBytes(info);
        for (std::uint64_t i = 40; i < pixels; ++i)
            p[i] = fill[i % fillSize];
        for (std::uint32_t i = 0; i < dib::ColorCount(info); ++i)
            p[40 + 4 * i + 3] = 0;
        if (topDown) {
            info.biHeight = -info.biHeight;
            dib::PutInfoHeader(p, info);
        }
        GlobalUnlock(h);
    }
    const std::vector<std::uint8_t> want = Bgr(h);

    const QString tif = dir.filePath(QStringLiteral("w.tif"));
    TIFStruct options{kMelvoranVersion, bits, compression, stripKB};
    Check(ConvertDIBtoTIFEx(QFile::encodeName(tif).constData(), h, &options) == 1);
    const TDibHandle fromTiff = ConvertTIFtoDIB(QFile::encodeName(tif).constData());
    Check(fromTiff != 0);
    Check(Bgr(fromTiff) == want);
    GlobalFree(fromTiff);

    const QString bmp = dir.filePath(QStringLiteral("w.bmp"));
    Check(WriteDIB(bmp, h));
    const TDibHandle fromBmp = ReadDIB(bmp);
    Check(fromBmp != 0);
    Check(Bgr(fromBmp) == want);
    GlobalFree(fromBmp);

    const QString jpg = dir.filePath(QStringLiteral("w.jpg"));
    Check(ConvertDIBtoJPGEx(jpg, h, nullptr));
    const TDibHandle fromJpeg = ConvertJPGtoDIB(jpg);
    Check(fromJpeg != 0);
    Check(Size(fromJpeg) == Size(h));
    GlobalFree(fromJpeg);

    GlobalFree(h);
    Check(win::LiveBlockCount() == live);
    return 0;
}
