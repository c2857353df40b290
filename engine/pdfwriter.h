// A small PDF writer (PDF 1.4) for the printed copy pages: pages of vector
// fills, strokes and glyph outlines, and images whose data arrives already
// compressed (a zlib stream), so that a picture is compressed once, on
// worker threads, and embedded once however often a page shows it.
//
// Objects are written as they come, straight to the output (a file or the
// print server): nothing of a finished page stays in memory. Object 1 is
// the catalogue, 2 the page tree, 3 the document information; both trees
// are written at the end with the cross-reference table.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TPdfOutput {
public:
    virtual ~TPdfOutput() = default;
    virtual bool Write(const char* data, std::size_t size) = 0;
};

struct TPdfImage {
    enum class Space { Rgb, Gray };
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    int BitsPerComponent = 8;  // 1 or 8
    Space ColorSpace = Space::Rgb;
    bool InvertGray = false;  // 1-bit grey with 1 black (a decode array of 1 0)
};

class TPdfWriter {
public:
    explicit TPdfWriter(TPdfOutput& out);
    TPdfWriter(const TPdfWriter&) = delete;
    TPdfWriter& operator=(const TPdfWriter&) = delete;

    // The file header; false when the output failed.
    bool Start();
    // The image with its zlib-compressed samples (rows from the top, each
    // padded to a whole byte). Its object number; 0 when writing failed.
    int AddImage(const TPdfImage& image, const std::vector<std::uint8_t>& zlibData);

    // A page of width x height points; its content is built by Append.
    void BeginPage(int widthPt, int heightPt);
    void Append(std::string_view operators);
    // The resource name under which the current page draws an image / the
    // font of invisible text.
    std::string UseImage(int object);
    std::string UseTextFont();
    bool EndPage();
    bool PageOpen() const { return pageOpen_; }

    // Page tree, catalogue, information, cross references; false when the
    // output failed at any time.
    bool Finish(const QString& title);
    bool Ok() const { return ok_; }
    std::uint64_t BytesWritten() const { return written_; }

private:
    int NewObject();
    void BeginObject(int object);
    void Put(std::string_view s);
    void PutStream(const std::string& dict, const std::uint8_t* data, std::size_t size);

    TPdfOutput& out_;
    bool ok_ = true;
    std::uint64_t written_ = 0;
    std::vector<std::uint64_t> offsets_;  // by object number; 0 unused
    std::vector<int> pages_;
    int fontObject_ = 0;
    bool pageOpen_ = false;
    int pageWidth_ = 0, pageHeight_ = 0;
    std::string content_;
    std::set<int> pageImages_;
    bool pageFont_ = false;
};

// Numbers as PDF content streams take them: at most four decimals, no
// exponent, no trailing zeros.
std::string PdfNumber(double v);
