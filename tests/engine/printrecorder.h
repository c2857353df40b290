// A print canvas that records what printing asks of it, a fake printer for
// the printer model, and pictures that only know their resolution.
#pragma once

#include "engine/druckerinfo.h"
#include "engine/printjob.h"
#include "engine/rectlist.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace printtest {

// The program runs in English.
class English {
public:
    English() : saved_(LanguageFlag) { LanguageFlag = 1; }
    ~English() { LanguageFlag = saved_; }
    English(const English&) = delete;
    English& operator=(const English&) = delete;

private:
    std::uint8_t saved_;
};

inline std::string RectText(const TRect& r)
{
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

// 254 dpi, so that one printer pixel is 10 units (1/100 mm). A4 sheet with
// a printable area 50 pixels in from the left and top edges.
class FakePrinter : public print::PrinterSource {
public:
    print::DeviceCaps c{2100, 2970, 2000, 2870, 254, 254, 50, 50, -1};
    print::DevMode d{print::DM_PAPERSIZE | print::DM_PAPERWIDTH | print::DM_PAPERLENGTH, print::DMORIENT_PORTRAIT, 9,
                     2970, 2100};
    print::DeviceCaps caps() const override { return c; }
    print::DevMode devMode() const override { return d; }
};

class FakePicture : public TPrintPicture {
public:
    explicit FakePicture(std::int32_t pels = 10000, bool frameOnly = false, bool rotate = false)
        : pels_(pels), frameOnly_(frameOnly), rotate_(rotate)
    {
    }
    std::int32_t RenderPelsX() const override { return pels_; }
    std::int32_t RenderPelsY() const override { return pels_; }
    bool FrameOnly() const override { return frameOnly_; }
    bool Rotate() const override { return rotate_; }
    QImage PrintImage(const TRect&, TRect&) const override { return {}; }

private:
    std::int32_t pels_;
    bool frameOnly_, rotate_;
};

struct Sheet {
    std::string origin;
    // One entry per placement drawn: picture, "." original tile index
    // (told by the source's top), and D for direct, N for a new run bitmap,
    // R for a repeated one.
    std::vector<std::string> placements;
    std::vector<TPrintRects> rects;
    std::vector<std::string> objects;
};

struct Document {
    std::vector<Sheet> sheets;
    std::int32_t copyCount = 0;  // the printer's count while it printed
};

class RecordingCanvas : public TPrintCanvas {
public:
    std::int32_t horzRes = 2000, vertRes = 2870;
    bool supportsCopies = false;
    std::int32_t copyCount = 1;
    QString title;
    bool failBegin = false;
    std::vector<Document> docs;
    // Original tile tops in picture pixels, to name the tile of a placement.
    std::vector<std::int32_t> tileTops;

    std::int32_t HorzRes() const override { return horzRes; }
    std::int32_t VertRes() const override { return vertRes; }
    std::int32_t LogPixelsY() const override { return 254; }
    bool SupportsCopies() const override { return supportsCopies; }
    std::int32_t CopyCount() const override { return copyCount; }
    void SetCopyCount(std::int32_t n) override { copyCount = n; }
    void SetTitle(const QString& t) override { title = t; }
    bool BeginDoc(QString& reason) override
    {
        if (failBegin) {
            reason = QStringLiteral("refused");
            return false;
        }
        docs.emplace_back();
        docs.back().copyCount = copyCount;
        docs.back().sheets.emplace_back();
        return true;
    }
    void NewPage() override { docs.back().sheets.emplace_back(); }
    bool EndDoc(QString&) override { return true; }
    void SetViewportOrigin(std::int32_t x, std::int32_t y) override
    {
        current().origin = std::to_string(x) + "," + std::to_string(y);
    }
    void DrawPicture(const TPrintPicture&, std::int32_t index, const TRect& s, const TRect& d,
                     TPlacementMode mode) override
    {
        std::string tile;
        for (size_t t = 0; t < tileTops.size(); ++t) {
            if (tileTops[t] == s.Top)
                tile = "." + std::to_string(t);
        }
        const char* m = mode == TPlacementMode::Direct ? "D" : mode == TPlacementMode::NewRunBitmap ? "N" : "R";
        current().placements.push_back(std::to_string(index) + tile + m);
        current().rects.push_back({s, d});
    }
    void FillArea(const TRect& r, std::int32_t color, bool highlighter) override
    {
        current().objects.push_back(std::string(highlighter ? "highlight " : "cover ") + RectText(r) + " " +
                                    std::to_string(color));
    }
    void DrawText(const TOverlayObject&, const TRect& r, const QString& text) override
    {
        current().objects.push_back("text " + RectText(r) + " " + text.toStdString());
    }
    void DrawBorder(const TRect& r, std::int32_t width) override
    {
        current().objects.push_back("border " + RectText(r) + " " + std::to_string(width));
    }

    // Placements of every sheet of every document, sheet by sheet.
    std::vector<std::vector<std::string>> Placements() const
    {
        std::vector<std::vector<std::string>> out;
        for (const Document& d : docs)
            for (const Sheet& s : d.sheets)
                out.push_back(s.placements);
        return out;
    }

private:
    Sheet& current() { return docs.back().sheets.back(); }
};

}  // namespace printtest
