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
