// A paint box whose canvas can be drawn on at any time, not only inside a
// paint event: the canvas is an image the widget keeps and shows. Where
// nothing was drawn the canvas is transparent, so what lies below shows.
// The canvas holds the screen's pixels (its device pixel ratio is the
// screen's), so that what is drawn on it shows sharp on a screen of scale
// 1.5 or 2; a painter on it works in the widget's own coordinates.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

namespace ui {

class PaintBox : public QWidget {
    Q_OBJECT
public:
    explicit PaintBox(QWidget* parent = nullptr);

    // Always the widget's size, in the screen's pixels; drawing on it shows
    // at the next repaint (call update(), or refresh() to show it at once).
    QImage& canvas();
    void clearCanvas();
    void refresh();

    // Runs before the canvas is shown in a paint event; a paint event that
    // arrives while the handler runs shows the canvas as it is.
    void setOnPaint(std::function<void()> handler) { onPaint_ = std::move(handler); }
    // True while the paint handler runs: the canvas is shown right after it,
    // so an update asked for meanwhile is not needed (and would paint again
    // and again).
    bool isPainting() const { return painting_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitCanvas();

    QImage canvas_;
    std::function<void()> onPaint_;
    bool painting_ = false;
};

}  // namespace ui
