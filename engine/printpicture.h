// A page picture as printing sees it: its processed DIB, cut to the part a
// placement needs, as an image the printer takes without loss.
#pragma once

#include "engine/printjob.h"
#include "platform/win/dib.h"

#include <QImage>
#include <QRect>

class TDIB;

class TDibPrintPicture : public TPrintPicture {
public:
    explicit TDibPrintPicture(const TDIB& dib) : dib_(dib) {}

    std::int32_t RenderPelsX() const override;
    std::int32_t RenderPelsY() const override;
    bool FrameOnly() const override;
    bool Rotate() const override;
    // The same part asked for again gives the very same image, so that the
    // document embeds it once.
    QImage PrintImage(const TRect& s, TRect& d) const override;
    // The part as a region of the processed DIB: nothing is copied.
    bool PrintPart(const TRect& s, TRect& d, TPrintPart& part) const override;
    void ReleasePrintImage() const override;

private:
    // s mapped into the processed DIB; false when nothing is left.
    bool Region(const TRect& s, TRect& d, QRect& region) const;

    const TDIB& dib_;
    mutable QRect keptRegion_;
    mutable QImage kept_;
};

// The part region (pixels, rows from the top) of an uncompressed DIB of 1,
// 4, 8 or 24 bits: 1 bit black and white as a 1-bit image, an 8-bit grey
// ramp as a grey image, other colour tables as an indexed image, 24 bits as
// they are. Null for anything else or an empty part.
QImage DibPartToImage(TDibHandle dib, const QRect& region);

// Maps s, given in pixels of the unturned, unmirrored picture (w x h), into
// the processed picture (mirrored, then turned a quarter clockwise), clips it
// to limitW x limitH and shrinks d in proportion. False when nothing is left.
bool MapPrintPart(TRect& s, TRect& d, std::int64_t w, std::int64_t h, bool rotate, bool mirror, std::int64_t limitW,
                  std::int64_t limitH);
