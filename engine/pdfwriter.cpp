// The PDF writer of the printed copy pages. See pdfwriter.h.
#include "engine/pdfwriter.h"

#include "engine/rowdeflate.h"

#include <libdeflate.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Writes a PDF front to back in one pass: every byte goes through Put, which counts it, so that
// each object's offset is known for the cross-reference table at the end. The catalog, page tree
// and information objects have the fixed numbers 1 to 3, because pages refer to the tree before it
// is written; Finish writes them last. Start comes first, then images and pages, then Finish. A
// page's operators are gathered in memory until EndPage, so images and the font can be written as
// objects while a page is open.
constexpr int kCatalog = 1;
constexpr int kPageTree = 2;
constexpr int kInfo = 3;

std::string Hex(const std::uint8_t* data, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 15];
    }
    return s;
}

// A text string of the document information, in UTF-16 with its byte order mark.
std::string TextString(const QString& text)
{
    // The byte order mark FE FF tells readers that UTF-16 follows, high byte first: "A" becomes
    // <FEFF0041>. Characters beyond 16 bits pass through as their surrogate pairs, and the hex
    // form needs no escaping of brackets.
    std::vector<std::uint8_t> bytes{0xFE, 0xFF};
    for (const QChar c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
        bytes.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
    }
    return "<" + Hex(bytes.data(), bytes.size()) + ">";
}

}  // namespace

// PDF knows no exponent notation, hence the fixed four decimals. 12.5 is printed as 12.5000 and
// cut to 12.5; 100 becomes 100.0000, then 100, as the cutting of zeros stops at the point.
// -0.00001 rounds to -0.0000 and ends as 0.
std::string PdfNumber(double v)
{
    if (!std::isfinite(v))
        return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s(buf);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s == "-0" || s.empty())
        s = "0";
    return s;
}

TPdfWriter::TPdfWriter(TPdfOutput& out) : out_(out)
{
    // Entry 0 stands for the free object that heads the table, 1 to 3 for the fixed ones, so
    // NewObject starts at 4.
    offsets_.assign(kInfo + 1, 0);
}

// A failed write clears ok_ for good and later calls do nothing, so callers may check once at the
// end of a series.
void TPdfWriter::Put(std::string_view s)
{
    if (!ok_ || s.empty())
        return;
    ok_ = out_.Write(s.data(), s.size());
    written_ += s.size();
}

// Only reserves the number. BeginObject must follow before Finish, which lists each number as in
// use at its recorded offset.
int TPdfWriter::NewObject()
{
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size()) - 1;
}

void TPdfWriter::BeginObject(int object)
{
    // Must be taken before the header is put, as the table has to point at the object's number.
    offsets_[static_cast<std::size_t>(object)] = written_;
    Put(std::to_string(object) + " 0 obj\n");
}

// Also closes the object that BeginObject opened. The line break before endstream is not part of
// the data and not counted in Length.
void TPdfWriter::PutStream(const std::string& dict, const std::uint8_t* data, std::size_t size)
{
    Put("<<" + dict + " /Length " + std::to_string(size) + ">>\nstream\n");
    Put(std::string_view(reinterpret_cast<const char*>(data), size));
    Put("\nendstream\nendobj\n");
}

bool TPdfWriter::Start()
{
    // The comment's high bytes mark the file as binary for those who look.
    Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    return ok_;
}

// The data goes out as it is, already compressed. No predictor is declared, so it must inflate to
// plain rows: 100 x 50 pixels in RGB at 8 bits make 15000 bytes. Returns 0 on failure, which is no
// image's number.
int TPdfWriter::AddImage(const TPdfImage& image, const std::vector<std::uint8_t>& zlibData)
{
    const int object = NewObject();
    std::string dict = " /Type /XObject /Subtype /Image /Width " + std::to_string(image.Width) + " /Height " +
                       std::to_string(image.Height) + " /BitsPerComponent " + std::to_string(image.BitsPerComponent) +
                       " /ColorSpace ";
    switch (image.ColorSpace) {
    case TPdfImage::Space::Rgb:
        dict += "/DeviceRGB";
        break;
    case TPdfImage::Space::Gray:
        dict += "/DeviceGray";
        break;
    }
    // Turns the samples round, so that 0 shows as white. The two numbers describe a single
    // component, so this goes with Gray only.
    if (image.InvertGray)
        dict += " /Decode [1 0]";
    dict += " /Filter /FlateDecode";
    BeginObject(object);
    PutStream(dict, zlibData.data(), zlibData.size());
    return ok_ ? object : 0;
}

// Drops whatever a page still open has gathered, so EndPage must come before the next page. The
// font object is kept for the whole document.
void TPdfWriter::BeginPage(int widthPt, int heightPt)
{
    pageOpen_ = true;
    pageWidth_ = widthPt;
    pageHeight_ = heightPt;
    content_.clear();
    pageImages_.clear();
    pageFont_ = false;
}

// Pieces are joined with nothing between them, so each must bring its own separating space or line
// break.
void TPdfWriter::Append(std::string_view operators)
{
    content_ += operators;
}

// The name comes from the object number, 4 giving /Im4, and EndPage builds the same name for the
// resources. Call it on each page that draws the image, since BeginPage clears the list.
std::string TPdfWriter::UseImage(int object)
{
    pageImages_.insert(object);
    return "/Im" + std::to_string(object);
}

std::string TPdfWriter::UseTextFont()
{
    // The font is written once, at its first use; later pages only refer to it.
    if (!fontObject_) {
        fontObject_ = NewObject();
        BeginObject(fontObject_);
        Put("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n");
    }
    pageFont_ = true;
    return "/F1";
}

bool TPdfWriter::EndPage()
{
    if (!pageOpen_)
        return ok_;
    pageOpen_ = false;
    const int contents = NewObject();
    BeginObject(contents);
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(kPrintDeflateLevel), &libdeflate_free_compressor);
    std::vector<std::uint8_t> packed;
    std::size_t size = 0;
    if (c) {
        packed.resize(libdeflate_zlib_compress_bound(c.get(), content_.size()));
        size = libdeflate_zlib_compress(c.get(), content_.data(), content_.size(), packed.data(), packed.size());
    }
    // Without a compressor, or when it yields nothing, the operators go out uncompressed and
    // without the filter entry.
    if (size > 0)
        PutStream(" /Filter /FlateDecode", packed.data(), size);
    else
        PutStream("", reinterpret_cast<const std::uint8_t*>(content_.data()), content_.size());
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(content_);

    const int page = NewObject();
    BeginObject(page);
    std::string resources = "/ProcSet [/PDF /Text /ImageB /ImageC /ImageI]";
    if (!pageImages_.empty()) {
        resources += " /XObject <<";
        for (int im : pageImages_)
            resources += " /Im" + std::to_string(im) + " " + std::to_string(im) + " 0 R";
        resources += " >>";
    }
    if (pageFont_)
        resources += " /Font << /F1 " + std::to_string(fontObject_) + " 0 R >>";
    Put("<< /Type /Page /Parent " + std::to_string(kPageTree) + " 0 R /MediaBox [0 0 " + std::to_string(pageWidth_) +
        " " + std::to_string(pageHeight_) + "] /Resources << " + resources + " >> /Contents " +
        std::to_string(contents) + " 0 R >>\nendobj\n");
    pages_.push_back(page);
    return ok_;
}

bool TPdfWriter::Finish(const QString& title)
{
    if (pageOpen_)
        EndPage();
    BeginObject(kPageTree);
    std::string kids;
    for (int p : pages_)
        kids += std::to_string(p) + " 0 R ";
    Put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n");
    BeginObject(kCatalog);
    Put("<< /Type /Catalog /Pages " + std::to_string(kPageTree) + " 0 R >>\nendobj\n");
    BeginObject(kInfo);
    Put("<< /Title " + TextString(title) + " /Producer " + TextString(QStringLiteral("Tessolan 2000")) +
        " >>\nendobj\n");

    const std::uint64_t xref = written_;
    std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
        // Each entry must be exactly 20 bytes, because readers find object n by multiplying; the
        // space before the line break makes up the twentieth.
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[i]));
        table += entry;
    }
    Put(table);
    Put("trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root " + std::to_string(kCatalog) +
        " 0 R /Info " + std::to_string(kInfo) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return ok_;
}
