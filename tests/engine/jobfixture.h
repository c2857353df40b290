// A side's device of a given size with a pane at a fixed scale, for the tile
// list, copy job and pane drawing tests.
#pragma once

#include "engine/devicemodel.h"
#include "platform/ui/paintbox.h"

#include <QWidget>

#include <cstdint>
#include <memory>

namespace jobtest {

class TestDevice : public TBasisInfo {
public:
    // scale: pane pixels per 1/100 mm, the same both ways.
    TestDevice(std::int32_t w, std::int32_t h, double scale = 0.02)
        : TBasisInfo(nullptr, nullptr), panel_(std::make_unique<QWidget>()), w_(w), h_(h)
    {
        Pane = new ui::PaintBox(panel_.get());
        setScale(scale);
    }
    void setScale(double scale)
    {
        ScaleX = ScaleY = scale;
        Pane->setGeometry(0, 0, static_cast<int>(w_ * scale + 0.5), static_cast<int>(h_ * scale + 0.5));
    }
    void setSize(std::int32_t w, std::int32_t h)
    {
        w_ = w;
        h_ = h;
        setScale(ScaleX);
    }
    std::int32_t GetWidth() const override { return w_; }
    std::int32_t GetHeight() const override { return h_; }

private:
    std::unique_ptr<QWidget> panel_;
    std::int32_t w_, h_;
};

}  // namespace jobtest

#include "engine/druckerinfo.h"
#include "engine/paperformats.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/ui/windowlayer.h"
#include "tests/support/testsupport.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace jobtest {

// A 600-dpi printer with an A4 sheet: a page of 21000 x 29700.
class FakePrinter : public print::PrinterSource {
public:
    print::DeviceCaps caps() const override { return c; }
    print::DevMode devMode() const override { return d; }
    print::DeviceCaps c{4960, 7016, 4800, 6800, 600, 600, 80, 108, -1};
    print::DevMode d{print::DM_PAPERSIZE | print::DM_PAPERWIDTH | print::DM_PAPERLENGTH, print::DMORIENT_PORTRAIT, 9,
                     2970, 2100};
};

// Quadrants of a picture file: top-left, top-right, bottom-left, bottom-right.
inline bool WritePicture(const QString& path, int w, int h, int dotsPerMeter, QColor tl, QColor tr, QColor bl,
                         QColor br, const char* format)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br));
    img.setDotsPerMeterX(dotsPerMeter);
    img.setDotsPerMeterY(dotsPerMeter);
    return img.save(path, format);
}

// A copy job on a scanner bed of 21590 x 29720 and an A4 printer page, both
// panes at 0.02 pixels per 1/100 mm (the copy pane 420 x 594 pixels).
class JobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFlag_ = LanguageFlag;
        LanguageFlag = 1;
        InitDeviceTables();
        DefaultPictureName = QStringLiteral("DEFAULT.JPG");
        ASSERT_TRUE(WritePicture(folders.programFolder() + "DEFAULT.JPG", 80, 110, 400, kPreview, kPreview, kPreview,
                                 kPreview, "JPG"));
        makeJob();
    }
    void TearDown() override
    {
        job.reset();
        LanguageFlag = savedFlag_;
        InitDeviceTables();
    }
    void makeJob()
    {
        job.reset();
        drucker.reset();
        if (!copyPane)
            copyPane = new ui::PaintBox(&panel);
        copyPane->setGeometry(0, 0, 420, 594);
        ui::SetTag(copyPane, kCopyPaneTag);
        ui::SetTag(scanner.Pane, kScannerPaneTag);
        drucker = std::make_unique<TDruckerInfo>(nullptr, copyPane, &printer);
        drucker->ScaleX = drucker->ScaleY = 0.02;
        job = std::make_unique<TScanBitmapList>(&scanner, drucker.get());
    }
    // A BMP page: 100 x 140 pixels at 500 per metre (20000 x 28000).
    QString page(const char* name, QColor tl, QColor tr, QColor bl, QColor br)
    {
        const QString path = folders.programFolder() + name;
        EXPECT_TRUE(WritePicture(path, 100, 140, 500, tl, tr, bl, br, "BMP"));
        return path;
    }

    static inline const QColor kPreview{200, 100, 50};
    testsupport::ScopedFolders folders;
    testsupport::ScopedMessageBoxes unexpectedBoxes;  // any box not answered by a test fails it
    QWidget panel;
    TestDevice scanner{21590, 29720};
    ui::PaintBox* copyPane = nullptr;
    FakePrinter printer;
    std::unique_ptr<TDruckerInfo> drucker;
    std::unique_ptr<TScanBitmapList> job;
    std::uint8_t savedFlag_ = 1;
};

}  // namespace jobtest
