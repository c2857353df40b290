// The print canvas on a real printer. See printcanvas.h.
#include "engine/printcanvas.h"

#include "engine/pdfwriter.h"
#include "engine/printpicture.h"
#include "engine/rectlist.h"
#include "engine/rowdeflate.h"
#include "engine/textlayout.h"
#include "platform/corvanel/dibview.h"
#include "platform/print/cupsjob.h"
#include "platform/win/codepage.h"

#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Units of 1/100 mm per inch.
constexpr double kUnitsPerInch = 2540.0;
// Left and right text margins of the text drawing, printer pixels.
constexpr double kTextMargin = 4.0;
// Bytes gathered before they go to the file or the print server.
constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

// TRect leaves out its Right and Bottom edge, so the size is the plain difference: Left 10 and
// Right 30 give a width of 20. QRect built from two corner points would count the second corner in
// and come out one pixel larger each way.
QRect ToQRect(const TRect& r)
{
    return QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top));
}

std::string N(double v)
{
    return PdfNumber(v);
}

// The operator is the caller's choice, such as "rg" for the fill colour. The line break at the end
// lets callers join such pieces without adding a separator.
std::string Rgb(const QColor& c, const char* op)
{
    return N(c.redF()) + ' ' + N(c.greenF()) + ' ' + N(c.blueF()) + ' ' + op + '\n';
}

// Adds a path and paints nothing: callers go on with "f" to fill it or "W n" to clip to it.
std::string RectPath(const QRectF& r)
{
    return N(r.left()) + ' ' + N(r.top()) + ' ' + N(r.width()) + ' ' + N(r.height()) + " re\n";
}

bool IsGrey(const RGBQUAD& c, std::uint8_t v) { return c.rgbRed == v && c.rgbGreen == v && c.rgbBlue == v; }

// A PDF string of Windows-1252 bytes.
std::string PdfString(const QByteArray& bytes)
{
    // Brackets and backslashes are escaped because they delimit or escape in a PDF string. Bytes
    // outside printable ASCII go as octal, so 0xE9 becomes \351; with three digits each time, a
    // digit that follows in the text is not read as part of the code.
    std::string s = "(";
    for (const char ch : bytes) {
        // A plain char may be signed. Without the cast a byte above 127 could be negative and
        // print as a long octal number.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '(' || b == ')' || b == '\\') {
            s += '\\';
            s += static_cast<char>(b);
        } else if (b < 32 || b > 126) {
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", b);
            s += oct;
        } else {
            s += static_cast<char>(b);
        }
    }
    return s + ")";
}

}  // namespace

// The lowest byte is red, then green, then blue, so 0x0000FF is pure red. The value -1 would come
// out as white, which is why DrawText tests for it before it calls.
QColor ColorOfRef(std::int32_t color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// ---- Where the document goes ------------------------------------------------

class TPrinterCanvas::Output : public TPdfOutput {
public:
    // Gathers small writes into large ones. When the new bytes would take the buffer over its
    // limit, the buffer goes out first, so the bytes keep their order. Once a Send has failed each
    // later Write returns false.
    bool Write(const char* data, std::size_t size) override
    {
        if (failed_)
            return false;
        if (buffer_.size() + size > kOutputBuffer && !Flush())
            return false;
        // A block this large skips the buffer. The buffer is empty by now: with even one byte in
        // it the sum would have been over the limit and the flush above would have run.
        if (size >= kOutputBuffer) {
            failed_ = !Send(data, size);
            return !failed_;
        }
        buffer_.insert(buffer_.end(), data, data + size);
        return true;
    }
    // The buffer is emptied even after a failure, as its bytes can no longer make a whole
    // document. An empty buffer sends nothing and just reports whether all went well so far.
    bool Flush()
    {
        if (!failed_ && !buffer_.empty())
            failed_ = !Send(buffer_.data(), buffer_.size());
        buffer_.clear();
        return !failed_;
    }
    // Hands the document over; false with the reason.
    virtual bool Close(QString& reason) = 0;
    // Gives up a document that is not whole.
    virtual void Abandon() = 0;

protected:
    // Must take all of the bytes or return false; a partial write counts as a failure.
    virtual bool Send(const char* data, std::size_t size) = 0;
    // Stays set once true: an Output serves one document and is not used again after an error.
    bool failed_ = false;

private:
    std::vector<char> buffer_;
};

namespace {

// Owns the open file handed to it. Close and Abandon both close it and clear the pointer, so the
// destructor closes it just when neither ran, as when the writer fails to start. Call one of the
// two, once.
class FileOutput : public TPrinterCanvas::Output {
public:
    explicit FileOutput(std::FILE* file) : file_(file) {}
    ~FileOutput() override
    {
        if (file_)
            std::fclose(file_);
    }
    bool Close(QString& reason) override
    {
        // Both results are taken before either is tested, so the file is closed even when the
        // flush failed. fclose counts too, since it writes what stdio still holds and a full disk
        // may show up only there.
        const bool flushed = Flush();
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (flushed && closed)
            return true;
        reason = QStringLiteral("The print file could not be written completely.");
        return false;
    }
    void Abandon() override
    {
        // What still waits in the buffer is dropped and not written.
        std::fclose(file_);
        file_ = nullptr;
    }

protected:
    bool Send(const char* data, std::size_t size) override { return std::fwrite(data, 1, size, file_) == size; }

private:
    std::FILE* file_;
};

class CupsOutput : public TPrinterCanvas::Output {
public:
    // BeginDoc starts the job through this before the writer sends its first bytes.
    print::CupsJob& job() { return job_; }
    bool Close(QString& reason) override
    {
        // A job that lacks its last bytes is cancelled, so that the server does not get to print a
        // torn document.
        if (!Flush()) {
            reason = QStringLiteral("The print server did not take the whole document.");
            job_.Cancel();
            return false;
        }
        return job_.Finish(reason);
    }
    void Abandon() override { job_.Cancel(); }

protected:
    bool Send(const char* data, std::size_t size) override { return job_.Write(data, size); }

private:
    print::CupsJob job_;
};

}  // namespace

// ---- Images ----------------------------------------------------------------

struct TPrinterCanvas::Encoded {
    // Size, depth and colour space must match the rows packed in data; the encoders below fill in
    // both together. Canvas code shares the finished object as const, so one encoding can serve
    // several documents.
    TPdfImage info;
    std::vector<std::uint8_t> data;  // zlib stream
};

namespace {

using EncodedPtr = std::shared_ptr<const TPrinterCanvas::Encoded>;

// A picture with a colour table of its own as RGB: print filters (the
// PDF printer's Ghostscript among them) may turn indexed images into a
// rectangle per pixel run, which no longer is a picture.
std::shared_ptr<TPrinterCanvas::Encoded> EncodeExpanded(const corvanel::DibView& v, const QRect& r)
{
    auto out = std::make_shared<TPrinterCanvas::Encoded>();
    out->info.Width = r.width();
    out->info.Height = r.height();
    out->info.BitsPerComponent = 8;
    out->info.ColorSpace = TPdfImage::Space::Rgb;
    const int bits = v.bitCount();
    const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * 3;
    // Each call fills count rows starting at row first of the region and depends on no earlier
    // call, so the row ranges may come in any order.
    auto data = DeflateRows(r.height(), rowBytes, [&](std::int64_t first, std::int64_t count, std::uint8_t* to) {
        for (std::int64_t i = 0; i < count; ++i, to += rowBytes) {
            // The region counts rows from the top, the block from the bottom. With a height of 100
            // and a region top of 10, the region's first row is block row 89.
            const std::uint8_t* from = v.row(v.height() - 1 - (r.top() + static_cast<int>(first + i)));
            for (int x = 0; x < r.width(); ++x) {
                const int at = r.left() + x;
                unsigned index = 0;
                // The leftmost pixel sits in the highest bits. At 1 bit, pixel 10 is in byte 1,
                // shifted down by 5; at 4 bits, pixel 5 is the low half of byte 2 and pixel 4 its
                // high half.
                if (bits == 1)
                    index = (from[at >> 3] >> (7 - (at & 7))) & 1u;
                else if (bits == 4)
                    index = (at & 1) ? from[at >> 1] & 0x0Fu : from[at >> 1] >> 4u;
                else
                    index = from[at];
                const RGBQUAD& c = v.palette()[index];
                to[3 * x] = c.rgbRed;
                to[3 * x + 1] = c.rgbGreen;
                to[3 * x + 2] = c.rgbBlue;
            }
        }
    });
    // A null result travels up to ImageFor, which records the failure for the whole document.
    if (!data)
        return nullptr;
    out->data = std::move(*data);
    return out;
}

// The region of a picture block as a compressed image, straight from its rows.
std::shared_ptr<TPrinterCanvas::Encoded> EncodePart(const TPrintPart& part)
{
    // Picks the smallest form that shows the same colours: black and white stays at 1 bit, a plain
    // grey ramp at 8 bits, other colour tables and 24 bit rows go as RGB. Null means the block
    // cannot be encoded here, and ImageFor then marks the document as failed.
    corvanel::DibView v(part.Dib);
    if (!v.ok() || v.compressed())
        return nullptr;
    // Cut to the block, since the row code below indexes straight into memory with these numbers.
    const QRect r = QRect(part.Left, part.Top, part.Width, part.Height).intersected(QRect(0, 0, v.width(), v.height()));
    if (r.isEmpty())
        return nullptr;
    auto out = std::make_shared<TPrinterCanvas::Encoded>();
    TPdfImage& info = out->info;
    info.Width = r.width();
    info.Height = r.height();
    const int width = r.width();
    const int left = r.left();
    const int top = r.top();
    // Row y of the region (from the top) in the block.
    const auto source = [&v, top](std::int64_t y) { return v.row(v.height() - 1 - (top + static_cast<int>(y))); };
    std::size_t rowBytes = 0;
    // Filled in by the case for the depth and run by DeflateRows below. The copied lambdas still
    // refer to v through source, so make must not outlive this function.
    TRowMaker make;
    switch (v.bitCount()) {
    case 1: {
        const RGBQUAD c0 = v.palette()[0], c1 = v.palette()[1];
        // Just the two pure tables qualify. A 1 bit picture in, say, blue and white needs its
        // colours and goes as RGB.
        const bool blackWhite = IsGrey(c0, 0) && IsGrey(c1, 255);
        const bool whiteBlack = IsGrey(c0, 255) && IsGrey(c1, 0);
        if (!blackWhite && !whiteBlack)
            return EncodeExpanded(v, r);
        info.BitsPerComponent = 1;
        info.ColorSpace = TPdfImage::Space::Gray;
        // In PDF grey a 0 bit is black. A table with white first means the opposite, so the bits
        // stay as they are and the image is marked as inverted.
        info.InvertGray = whiteBlack;
        // Rounded up to whole bytes: 10 pixels need 2.
        rowBytes = static_cast<std::size_t>((width + 7) / 8);
        // Index of the last byte that holds pixels in a block row; for a width of 20 it is 2. The
        // shifting below must not read past it.
        const int last = (v.width() + 7) / 8 - 1;
        make = [=](std::int64_t first, std::int64_t count, std::uint8_t* to) {
            // A region need not start on a byte boundary. With left 13 reading starts in byte 1
            // with a shift of 5: each output byte takes the low 3 bits of one source byte and the
            // high 5 of the next.
            const int shift = left & 7;
            for (std::int64_t i = 0; i < count; ++i, to += rowBytes) {
                const std::uint8_t* from = source(first + i) + left / 8;
                if (shift == 0) {
                    std::memcpy(to, from, rowBytes);
                    continue;
                }
                for (std::size_t x = 0; x < rowBytes; ++x) {
                    const int at = left / 8 + static_cast<int>(x);
                    const auto hi = static_cast<std::uint8_t>(from[x] << shift);
                    // At the right edge there may be no next byte. For a block 16 pixels wide and
                    // a region from 13 to its end, byte 1 is the last one, so zeros fill the rest;
                    // they lie beyond the image width.
                    const auto lo = at + 1 <= last ? static_cast<std::uint8_t>(from[x + 1] >> (8 - shift)) : 0;
                    to[x] = static_cast<std::uint8_t>(hi | lo);
                }
            }
        };
        break;
    }
    case 4:
        return EncodeExpanded(v, r);
    case 8: {
        // When entry i is grey level i throughout, the stored indices are already the grey samples
        // and the rows can be copied as they are. One entry that differs sends the picture through
        // its colour table instead.
        bool ramp = true;
        for (int i = 0; i < 256 && ramp; ++i)
            ramp = IsGrey(v.palette()[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i));
        if (!ramp)
            return EncodeExpanded(v, r);
        info.BitsPerComponent = 8;
        info.ColorSpace = TPdfImage::Space::Gray;
        rowBytes = static_cast<std::size_t>(width);
        make = [=](std::int64_t first, std::int64_t count, std::uint8_t* to) {
            for (std::int64_t i = 0; i < count; ++i, to += rowBytes)
                std::memcpy(to, source(first + i) + left, rowBytes);
        };
        break;
    }
    case 24:
        info.BitsPerComponent = 8;
        info.ColorSpace = TPdfImage::Space::Rgb;
        rowBytes = static_cast<std::size_t>(width) * 3;
        make = [=](std::int64_t first, std::int64_t count, std::uint8_t* to) {
            for (std::int64_t i = 0; i < count; ++i, to += rowBytes) {
                // Separate blocks: the compiler may sweep the row in vectors.
                const std::uint8_t* __restrict from = source(first + i) + static_cast<std::size_t>(left) * 3;
                std::uint8_t* __restrict row = to;
                for (int x = 0; x < width; ++x) {
                    // The block stores blue, green, red; PDF wants red first, so the outer two
                    // bytes change places.
                    row[3 * x] = from[3 * x + 2];
                    row[3 * x + 1] = from[3 * x + 1];
                    row[3 * x + 2] = from[3 * x];
                }
            }
        };
        break;
    // Other depths, such as 16 and 32 bits, are not encoded here.
    default:
        return nullptr;
    }
    auto data = DeflateRows(r.height(), rowBytes, make);
    if (!data)
        return nullptr;
    out->data = std::move(*data);
    return out;
}

// A QImage as a compressed image: black and white and grey pictures keep
// their depth, anything else goes as RGB.
std::shared_ptr<TPrinterCanvas::Encoded> EncodeImage(const QImage& source)
{
    if (source.isNull())
        return nullptr;
    auto out = std::make_shared<TPrinterCanvas::Encoded>();
    TPdfImage& info = out->info;
    info.Width = source.width();
    info.Height = source.height();
    // A QImage copy shares its pixels until one side changes, so this costs little. The greyEntry
    // helper below looks at this variable, not at source.
    QImage image = source;
    std::size_t rowBytes = 0;
    const auto greyEntry = [&](int i, int v) {
        // The mask drops alpha, and multiplying by 0x010101 repeats the level in all three
        // channels: 255 gives 0xFFFFFF. A table too short for entry i counts as no match, which
        // leads to RGB.
        const QList<QRgb> colours = image.colorTable();
        return i < colours.size() && (colours[i] & 0xFFFFFF) == static_cast<QRgb>(v * 0x010101);
    };
    const bool mono = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
    if (mono && ((greyEntry(0, 0) && greyEntry(1, 255)) || (greyEntry(0, 255) && greyEntry(1, 0)))) {
        info.InvertGray = greyEntry(0, 255);
        // Format_MonoLSB has its leftmost pixel in the lowest bit. PDF reads from the highest bit,
        // as Format_Mono stores it.
        image = image.convertToFormat(QImage::Format_Mono);
        info.BitsPerComponent = 1;
        info.ColorSpace = TPdfImage::Space::Gray;
        rowBytes = static_cast<std::size_t>((image.width() + 7) / 8);
    } else if (image.format() == QImage::Format_Grayscale8) {
        info.ColorSpace = TPdfImage::Space::Gray;
        rowBytes = static_cast<std::size_t>(image.width());
    } else {
        // Colour tables go as RGB, as with the picture blocks.
        image = image.convertToFormat(QImage::Format_RGB888);
        info.ColorSpace = TPdfImage::Space::Rgb;
        rowBytes = static_cast<std::size_t>(image.width()) * 3;
    }
    // A conversion that finds no memory yields a null image.
    if (image.isNull())
        return nullptr;
    // Copied row by row because QImage pads its lines to 4 bytes: an RGB row 10 pixels wide uses
    // 30 bytes but takes up 32, and the padding must not reach the PDF.
    auto data = DeflateRows(image.height(), rowBytes, [&](std::int64_t first, std::int64_t count, std::uint8_t* to) {
        for (std::int64_t i = 0; i < count; ++i)
            std::memcpy(to + static_cast<std::size_t>(i) * rowBytes, image.constScanLine(static_cast<int>(first + i)),
                        rowBytes);
    });
    if (!data)
        return nullptr;
    out->data = std::move(*data);
    return out;
}

}  // namespace

// ---- The canvas ------------------------------------------------------------

TPrinterCanvas::TPrinterCanvas(QPrinter& printer, std::int32_t numColors)
    : printer_(printer), numColors_(numColors), caps_(print::Printer::CapsOf(printer, numColors))
{
    // Kept so that SetCopyCount can put the user's choice back when the count returns to one.
    savedCollate_ = printer_.collateCopies();
    title_ = printer_.docName();
}

TPrinterCanvas::~TPrinterCanvas()
{
    // A file document that EndDoc left open is completed here at the latest. Nobody is left to
    // take the reason, so it is dropped.
    QString ignored;
    Finish(ignored);
}

bool TPrinterCanvas::SupportsCopies() const
{
    return printer_.supportsMultipleCopies();
}

std::int32_t TPrinterCanvas::CopyCount() const
{
    // A count still waiting for the open document to end is already reported as the current one.
    return pendingCopies_ > 0 ? pendingCopies_ : printer_.copyCount();
}

void TPrinterCanvas::SetCopyCount(std::int32_t copies)
{
    // A document still open takes no new count: it is set when done.
    if (Active()) {
        // Finish applies this once the document is gone. Counts below 1 are raised to 1, so a
        // value above 0 also tells that something is waiting.
        pendingCopies_ = std::max(copies, 1);
        return;
    }
    pendingCopies_ = 0;
    printer_.setCopyCount(std::max(copies, 1));
    // Copies of a whole document are collated copies.
    printer_.setCollateCopies(copies > 1 ? true : savedCollate_);
}

void TPrinterCanvas::SetTitle(const QString& title)
{
    title_ = title;
    printer_.setDocName(title);
}

void TPrinterCanvas::ExpectDocuments(std::int32_t count)
{
    // A new job: what was kept for the last one goes.
    documents_ = std::max(count, 1);
    // The counter must go back to zero together with the map, or ImageFor would take the room for
    // kept images to be used up.
    kept_.clear();
    keptBytes_ = 0;
}

bool TPrinterCanvas::BeginDoc(QString& reason)
{
    // EndDoc leaves a document that goes to a file open. A further document is then added to it as
    // a new page, so several copies end up in one file instead of each overwriting the last.
    if (pendingEnd_ && Active()) {
        pendingEnd_ = false;
        ClosePage();
        OpenPage();
        SetViewportOrigin(0, 0);
        return true;
    }
    // Read afresh, as the printer or its settings may have changed since the canvas was made.
    // OpenPage and SetViewportOrigin rely on these values.
    caps_ = print::Printer::CapsOf(printer_, numColors_);
    notice_.clear();
    failure_.clear();
    const QString file = printer_.outputFileName();
    const QString name = file.isEmpty() ? printer_.printerName() : file;
    if (!file.isEmpty()) {
        std::FILE* f = std::fopen(QFile::encodeName(file).constData(), "wb");
        if (!f) {
            reason = QStringLiteral("The printer \"%1\" could not start the print job.").arg(name);
            return false;
        }
        output_ = std::make_unique<FileOutput>(f);
    } else {
        // A queue that takes no jobs would refuse this one too: say why.
        const print::QueueState state = print::StateOfQueue(name);
        // An unknown state is no reason to refuse; starting the job will then show whether the
        // queue works.
        if (state.known && !state.accepting) {
            reason = QStringLiteral("The printer \"%1\" does not accept print jobs at present.").arg(name);
            if (!state.message.isEmpty())
                reason += QStringLiteral(" CUPS says: %1").arg(state.message);
            return false;
        }
        auto cups = std::make_unique<CupsOutput>();
        QString why;
        if (!cups->job().Start(name, title_, print::JobOptionsOf(printer_), why)) {
            reason = QStringLiteral("The printer \"%1\" could not start the print job: %2").arg(name, why);
            return false;
        }
        output_ = std::move(cups);
    }
    // The writer is built on *output_, so the output must exist first. Here and in Finish the
    // writer is destroyed before it.
    writer_ = std::make_unique<TPdfWriter>(*output_);
    // Object numbers belong to one document; a number from the last one would point at nothing or
    // at something else in this one.
    embedded_.clear();
    if (!writer_->Start()) {
        writer_.reset();
        output_.reset();
        reason = QStringLiteral("The printer \"%1\" could not start the print job.").arg(name);
        return false;
    }
    OpenPage();
    SetViewportOrigin(0, 0);
    return true;
}

void TPrinterCanvas::OpenPage()
{
    // The size of the whole sheet in points, margins included, since the origin is the paper's
    // corner.
    const QRect paper = printer_.pageLayout().fullRectPoints();
    writer_->BeginPage(paper.width(), paper.height());
    // Printer pixels with the origin at the paper's top left corner, as the
    // printer context has them; PDF counts points from the bottom.
    const double sx = caps_.LogPixelsX > 0 ? 72.0 / caps_.LogPixelsX : 1.0;
    const double sy = caps_.LogPixelsY > 0 ? 72.0 / caps_.LogPixelsY : 1.0;
    // At 600 dpi the scale is 0.12. On a page 842 points high, pixel row 0 lands at 842 and row
    // 600 at 770, one inch lower. This "q" stays open until ClosePage.
    Ops("q " + N(sx) + " 0 0 " + N(-sy) + " 0 " + std::to_string(paper.height()) + " cm\n");
    // A new page has no viewport state yet. If this stayed true, SetViewportOrigin would write a
    // "Q" that closes the scale set just above.
    viewportOpen_ = false;
    layers_.clear();
}

void TPrinterCanvas::ClosePage()
{
    if (!Active() || !writer_->PageOpen())
        return;
    // Each "q" needs its "Q": first the viewport's, if one is open, then the one from OpenPage.
    if (viewportOpen_)
        Ops("Q\n");
    viewportOpen_ = false;
    Ops("Q\n");
    writer_->EndPage();
    layers_.clear();
}

void TPrinterCanvas::NewPage()
{
    if (!Active())
        return;
    ClosePage();
    OpenPage();
    // The next sheet keeps the origin, as a printer context does.
    SetViewportOrigin(viewportX_, viewportY_);
}

bool TPrinterCanvas::EndDoc(QString& reason)
{
    // The canvas does not own the picture, so the pointer is cleared here and the picture may go
    // away after the document ends.
    if (lastPicture_) {
        lastPicture_->ReleasePrintImage();
        lastPicture_ = nullptr;
    }
    layers_.clear();
    // True here means that nothing failed so far. The file is completed later by Finish, and
    // errors in writing it show up there. A document for a queue, or one with a failure, is
    // finished at once.
    if (Active() && !printer_.outputFileName().isEmpty() && failure_.isEmpty()) {
        pendingEnd_ = true;
        return true;
    }
    return Finish(reason);
}

bool TPrinterCanvas::Finish(QString& reason)
{
    pendingEnd_ = false;
    // With no open document there is nothing to do, so a second call does no harm and the
    // destructor can call this freely.
    if (!Active())
        return true;
    ClosePage();
    // A document that lacks a picture is not handed over as if it were whole.
    const bool ok = writer_->Finish(title_) && failure_.isEmpty();
    QString why;
    bool closed = false;
    if (ok)
        closed = output_->Close(why);
    else
        output_->Abandon();

    // Must come before SetCopyCount below, which would just put the count off again while a
    // document is active.
    writer_.reset();
    output_.reset();
    embedded_.clear();
    if (pendingCopies_ > 0)
        SetCopyCount(pendingCopies_);
    const QString file = printer_.outputFileName();
    const QString name = file.isEmpty() ? printer_.printerName() : file;
    // The picture failure is the real cause, so it is reported instead of the general message, and
    // cleared so that it does not spoil the next call.
    if (!failure_.isEmpty()) {
        reason = failure_;
        failure_.clear();
        return false;
    }
    if (!ok || !closed) {
        reason = QStringLiteral("The print job could not be finished on \"%1\".").arg(name);
        if (!why.isEmpty())
            reason += QLatin1Char(' ') + why;
        return false;
    }
    if (file.isEmpty()) {
        // Handed over: a stopped queue keeps the job until it is started.
        const print::QueueState state = print::StateOfQueue(name);
        // No error: the job was accepted and the function still returns true. The caller finds the
        // hint in notice_, which the next BeginDoc clears.
        if (state.known && state.stopped) {
            notice_ = QStringLiteral("The printer \"%1\" is stopped. The copy waits in its queue and is printed "
                                     "once the printer is started again.")
                          .arg(name);
            if (!state.message.isEmpty())
                notice_ += QStringLiteral(" CUPS says: %1").arg(state.message);
            else if (!state.reasons.isEmpty())
                notice_ += QStringLiteral(" (%1)").arg(state.reasons);
        }
    }
    return true;
}

void TPrinterCanvas::Ops(std::string_view operators)
{
    // Operators that come while no page is open are dropped silently.
    if (Active() && writer_->PageOpen())
        writer_->Append(operators);
}

void TPrinterCanvas::SetViewportOrigin(std::int32_t x, std::int32_t y)
{
    // Stored before the test, because NewPage reads the values back to set the same origin on the
    // next page.
    viewportX_ = x;
    viewportY_ = y;
    if (!Active())
        return;
    // Drops the previous origin and clip first; otherwise the shifts of successive calls would add
    // up.
    if (viewportOpen_)
        Ops("Q\n");
    // The order matters: move to the printable area, clip to it, then move by x and y. The clip
    // thus stays on the printable area whatever the origin. With a physical offset of 100 and x
    // 50, drawing pixel 0 lies 150 pixels from the paper's edge.
    Ops("q 1 0 0 1 " + std::to_string(caps_.PhysicalOffsetX) + ' ' + std::to_string(caps_.PhysicalOffsetY) + " cm " +
        RectPath(QRectF(0, 0, caps_.HorzRes, caps_.VertRes)) + "W n 1 0 0 1 " + std::to_string(x) + ' ' +
        std::to_string(y) + " cm\n");
    viewportOpen_ = true;
}

void TPrinterCanvas::Fill(const QRect& r, const QColor& c)
{
    Ops(Rgb(c, "rg") + RectPath(r) + "f\n");
}

void TPrinterCanvas::Place(int object, const QRect& target)
{
    // PDF draws an image into a unit square with its top at 1, while this page counts downwards.
    // The negative height turns it upright: for top 100 and height 50, the image's top maps to 100
    // and its bottom to 150.
    const std::string name = writer_->UseImage(object);
    Ops("q " + std::to_string(target.width()) + " 0 0 " + std::to_string(-target.height()) + ' ' +
        std::to_string(target.left()) + ' ' + std::to_string(target.top() + target.height()) + " cm " + name +
        " Do Q\n");
}

// Looks for the image in three places: already in this document, kept from an earlier document of
// the job, or freshly encoded. encode runs just when the first two have nothing. Returns the
// object number, or 0 when there is no image to place.
template <class Encode>
int TPrinterCanvas::ImageFor(const PartKey& key, Encode encode)
{
    if (const auto it = embedded_.find(key); it != embedded_.end())
        return it->second;
    EncodedPtr image;
    if (const auto it = kept_.find(key); it != kept_.end())
        image = it->second;
    if (!image) {
        image = encode();
        if (!image) {
            // Makes Finish abandon the document, so that it does not go out with a picture
            // lacking.
            failure_ = QStringLiteral("A picture could not be prepared for the printer: there is not enough memory.");
            return 0;
        }
        // The copies this job makes as further documents take it from here.
        if (documents_ > 1 && keptBytes_ + image->data.size() <= kMaxKeptBytes) {
            // An image that does not fit in the limit is still printed; the next document just
            // encodes it again.
            kept_[key] = image;
            keptBytes_ += image->data.size();
        }
    }
    const int object = writer_->AddImage(image->info, image->data);
    if (object)
        embedded_[key] = object;
    return object;
}

void TPrinterCanvas::DrawPicture(const TPrintPicture& picture, std::int32_t, const TRect& s, const TRect& d,
                                 TPlacementMode)
{
    if (!Active())
        return;
    // At most one picture holds on to its print image. Drawing the same picture again keeps it, so
    // that it need not be made anew. The picture must live until another one is drawn or EndDoc
    // runs.
    if (lastPicture_ && lastPicture_ != &picture)
        lastPicture_->ReleasePrintImage();
    lastPicture_ = &picture;
    // Any part of d that the picture leaves uncovered is white, whatever was drawn there before.
    // Each drawing step is also noted in layers_, in order, so that Compose can repeat it.
    Fill(ToQRect(d), Qt::white);
    layers_.push_back({ToQRect(d), Qt::white, {}, {}});
    TRect target = d;
    TPrintPart part;
    // The direct way takes the region straight from the picture block. Without one, the picture
    // renders an image, and target starts again from d because this call may have changed it.
    if (picture.PrintPart(s, target, part)) {
        // Block pictures have a zero image key and rendered ones a zero Dib, so the two kinds
        // cannot be mistaken for each other in the maps.
        const PartKey key{part.Dib, 0, part.Left, part.Top, part.Width, part.Height};
        const int object = ImageFor(key, [&] { return EncodePart(part); });
        if (!object)
            return;
        Place(object, ToQRect(target));
        // The layer notes the block and region, not the pixels. Compose may read them later, so
        // the block must stay valid while the layer is listed.
        layers_.push_back({ToQRect(target), QColor(), {}, part});
        return;
    }
    target = d;
    const QImage image = picture.PrintImage(s, target);
    if (image.isNull())
        return;
    const PartKey key{0, image.cacheKey(), 0, 0, image.width(), image.height()};
    const int object = ImageFor(key, [&] { return EncodeImage(image); });
    if (!object)
        return;
    Place(object, ToQRect(target));
    layers_.push_back({ToQRect(target), QColor(), image, {}});
}

void TPrinterCanvas::Compose(QImage& composed, const QRect& area) const
{
    // Repaints the layers of the current page that touch area, oldest first, so that later ones
    // cover earlier ones as on paper.
    QPainter p(&composed);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Painter calls act on points in reverse order: area's corner is first moved to 0,0 and the
    // result then scaled to the size of composed.
    p.scale(static_cast<double>(composed.width()) / area.width(), static_cast<double>(composed.height()) / area.height());
    p.translate(-area.left(), -area.top());
    for (const Layer& layer : layers_) {
        const QRect below = layer.rect.intersected(area);
        if (below.isEmpty())
            continue;
        if (!layer.image.isNull()) {
            p.drawImage(layer.rect, layer.image);
        } else if (layer.part.Dib) {
            // Only the piece of the picture under the area, from its rows.
            const double fx = static_cast<double>(layer.part.Width) / layer.rect.width();
            const double fy = static_cast<double>(layer.part.Height) / layer.rect.height();
            // Maps the overlap back to picture pixels. A region 200 wide shown 400 wide has fx
            // 0.5, so an overlap that starts 100 printer pixels in starts at picture pixel 50.
            const QRectF from(layer.part.Left + (below.left() - layer.rect.left()) * fx,
                              layer.part.Top + (below.top() - layer.rect.top()) * fy, below.width() * fx,
                              below.height() * fy);
            // Widened to whole pixels, as only those can be read, then cut to the region. The
            // exact fractional rectangle is used again for drawing, moved to the piece's own
            // corner, so the picture does not shift.
            const QRect rows = from.toAlignedRect().intersected(
                QRect(layer.part.Left, layer.part.Top, layer.part.Width, layer.part.Height));
            const QImage piece = DibPartToImage(layer.part.Dib, rows);
            if (!piece.isNull())
                p.drawImage(QRectF(below), piece, from.translated(-rows.topLeft()));
        } else {
            p.fillRect(layer.rect, layer.color);
        }
    }
}

void TPrinterCanvas::FillArea(const TRect& r, std::int32_t color, bool highlighter)
{
    if (!Active())
        return;
    const QRect area = ToQRect(r);
    if (area.isEmpty())
        return;
    const QColor c = ColorOfRef(color);
    if (!highlighter) {
        Fill(area, c);
        layers_.push_back({area, c, {}, {}});
        return;
    }
    // Compose what lies below at printer resolution, or less for a large area.
    const double pixels = static_cast<double>(area.width()) * static_cast<double>(area.height());
    // The root spreads the reduction over both sides: an area with four times the allowed pixels
    // gets f 0.5 and so half the width and half the height.
    const double f = pixels > static_cast<double>(kMaxHighlightPixels)
                         ? std::sqrt(static_cast<double>(kMaxHighlightPixels) / pixels)
                         : 1.0;
    // At least one pixel, since a long, thin area could otherwise shrink to zero.
    const int w = std::max(1, static_cast<int>(area.width() * f));
    const int h = std::max(1, static_cast<int>(area.height() * f));
    QImage composed(w, h, QImage::Format_RGB32);
    if (composed.isNull())
        return;
    composed.fill(Qt::white);
    Compose(composed, area);
    {
        // The bitwise AND keeps black text black and turns white paper into the marker's colour.
        // The inner block ends the painter before the image is read.
        QPainter p(&composed);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.fillRect(QRect(0, 0, w, h), c);
    }
    // Taken after the painting, because changing a QImage changes its cache key.
    const PartKey key{0, composed.cacheKey(), 0, 0, w, h};
    const int object = ImageFor(key, [&] { return EncodeImage(composed); });
    if (!object)
        return;
    Place(object, area);
    // Noted as a layer of its own, so a second highlighter stroke across this one darkens the
    // combined result.
    layers_.push_back({area, QColor(), composed, {}});
}

void TPrinterCanvas::DrawText(const TOverlayObject& object, const TRect& r, const QString& text)
{
    if (!Active())
        return;
    const QRect box = ToQRect(r);
    // A colour of -1 means no background: what lies below stays visible.
    if (object.Color != -1) {
        Fill(box, ColorOfRef(object.Color));
        layers_.push_back({box, ColorOfRef(object.Color), {}, {}});
    }
    // Printer pixels per 1/100 mm: about 0.236 at 600 dpi. Without a usable resolution the text
    // cannot be scaled and just the background is drawn.
    const double ppu = caps_.LogPixelsY > 0 ? caps_.LogPixelsY / kUnitsPerInch : 0.0;
    if (!(ppu > 0) || !std::isfinite(ppu) || box.isEmpty())
        return;
    // Laid out as the pane lays it out: turned clockwise about the box's
    // centre, across the turned box, in units scaled to printer pixels.
    const std::int32_t rotation = ((object.Rotation % 360) + 360) % 360;
    // A rotation of -90 has become 270 by now. On a quarter turn the lines run along the box's
    // height, so width and height swap roles below.
    const bool across = rotation == 90 || rotation == 270;
    const double boxW = (across ? box.height() : box.width()) / ppu;
    const TTextLayout layout = LayoutText(object.Font, text, boxW, kTextMargin / ppu, object.Alignment);
    QTransform toSheet;
    // Reads from the last call to the first: scale units to pixels, put the middle of the unturned
    // text box on the origin, turn, then move it to the middle of the real box.
    toSheet.translate(box.left() + box.width() / 2.0, box.top() + box.height() / 2.0);
    toSheet.rotate(rotation);
    toSheet.translate(-(across ? box.height() : box.width()) / 2.0, -(across ? box.width() : box.height()) / 2.0);
    toSheet.scale(ppu, ppu);

    const QFont font = LayoutFont(object.Font);
    const double size = FontHeightUnits(object.Font);
    QPainterPath glyphs;
    // Clipped to the box, so text that is too long for it does not run over its surroundings.
    std::string ops = "q " + RectPath(box) + "W n\n";
    for (std::size_t i = 0; i < layout.Lines.size(); ++i) {
        const TTextLine& line = layout.Lines[i];
        const QPointF at(line.X, layout.Ascent + layout.LineHeight * static_cast<double>(i));
        glyphs.addText(at, font, line.Text);
        // The words themselves, invisible, under the outlines.
        const QByteArray bytes = win::ToCp1252(line.Text);
        // Skips just the invisible copy of a blank line; its outlines, if it has any, were added
        // above.
        if (bytes.trimmed().isEmpty())
            continue;
        // Subtracting o leaves pure directions without the shift. Unturned, with a size of 100
        // units at 600 dpi, ahead is about (23.6, 0) and up about (0, -23.6), since the sheet
        // counts downwards.
        const QPointF o = toSheet.map(at);
        const QPointF ahead = toSheet.map(at + QPointF(size, 0)) - o;
        const QPointF up = toSheet.map(at - QPointF(0, size)) - o;
        // Text mode 3 paints nothing but leaves the words there to be searched and copied. The
        // matrix carries size and rotation, so the font itself is set at size 1.
        ops += "BT 3 Tr " + writer_->UseTextFont() + " 1 Tf " + N(ahead.x()) + ' ' + N(ahead.y()) + ' ' + N(up.x()) +
               ' ' + N(up.y()) + ' ' + N(o.x()) + ' ' + N(o.y()) + " Tm " + PdfString(bytes) + " Tj ET\n";
    }
    const QPainterPath outline = toSheet.map(glyphs);
    ops += Rgb(ColorOfRef(object.Font.Color), "rg");
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element e = outline.elementAt(i);
        if (e.type == QPainterPath::MoveToElement) {
            ops += N(e.x) + ' ' + N(e.y) + " m\n";
        } else if (e.type == QPainterPath::LineToElement) {
            ops += N(e.x) + ' ' + N(e.y) + " l\n";
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < outline.elementCount()) {
            // Qt stores a cubic curve as three elements in a row: the curve element with the first
            // control point, then the second control point and the end point. All three go into
            // one "c", and the loop skips the two extra ones.
            const QPainterPath::Element c2 = outline.elementAt(i + 1);
            const QPainterPath::Element end = outline.elementAt(i + 2);
            ops += N(e.x) + ' ' + N(e.y) + ' ' + N(c2.x) + ' ' + N(c2.y) + ' ' + N(end.x) + ' ' + N(end.y) + " c\n";
            i += 2;
        }
    }
    // Glyph outlines are made for the non-zero winding rule.
    ops += outline.isEmpty() ? "Q\n" : "f\nQ\n";
    // Sent in one piece, so the clip's "q" and its "Q" reach the page together.
    Ops(ops);
}

void TPrinterCanvas::DrawBorder(const TRect& r, std::int32_t width)
{
    if (!Active() || width <= 0)
        return;
    // The line's middle runs one pixel outside the box, so a width of 2 just touches it: for Left
    // 100 the stroke covers 98 to 100. Join style 0 gives square corners, and "h" closes the path
    // so that the last corner is joined as well.
    Ops("q 0 0 0 RG " + std::to_string(width) + " w 0 j " + std::to_string(r.Left - 1) + ' ' +
        std::to_string(r.Top - 1) + " m " + std::to_string(r.Right + 1) + ' ' + std::to_string(r.Top - 1) + " l " +
        std::to_string(r.Right + 1) + ' ' + std::to_string(r.Bottom + 1) + " l " + std::to_string(r.Left - 1) + ' ' +
        std::to_string(r.Bottom + 1) + " l h S Q\n");
}
