// Status bar with panels. See statusbar.h.
#include "platform/ui/statusbar.h"

#include <QPainter>

namespace ui {

namespace {
// Gap between panels and around the text, in pixels.
constexpr int kGap = 2;
}  // namespace

StatusBar::StatusBar(QWidget* parent)
    : QWidget(parent)
{
    // The height stays at sizeHint, while the width follows the window.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int StatusBar::addPanel(int width, const QString& text)
{
    panels_.push_back(Panel{width < 0 ? 0 : width, text, PanelStyle::Text});
    // The whole bar is repainted because the panel that was last gives up its stretch to the right
    // end.
    update();
    return panelCount() - 1;
}

QString StatusBar::panelText(int index) const { return valid(index) ? panels_[index].text : QString(); }

void StatusBar::setPanelText(int index, const QString& text)
{
    if (!valid(index) || panels_[index].text == text)
        return;
    panels_[index].text = text;
    // A new text moves no other panel, so repainting this one is enough.
    update(frameRect(index));
}

// This is the stored width; the last panel is drawn to the right end whatever it says.
int StatusBar::panelWidth(int index) const { return valid(index) ? panels_[index].width : 0; }

void StatusBar::setPanelWidth(int index, int width)
{
    if (!valid(index))
        return;
    panels_[index].width = width < 0 ? 0 : width;
    // Every panel to the right shifts with the width, hence the full repaint.
    update();
}

PanelStyle StatusBar::panelStyle(int index) const { return valid(index) ? panels_[index].style : PanelStyle::Text; }

void StatusBar::setPanelStyle(int index, PanelStyle style)
{
    if (!valid(index) || panels_[index].style == style)
        return;
    panels_[index].style = style;
    update(frameRect(index));
}

QRect StatusBar::panelRect(int index) const
{
    // Inside the panel's one-pixel frame.
    const QRect frame = frameRect(index);
    return frame.isEmpty() ? QRect() : frame.adjusted(1, 1, -1, -1);
}

QRect StatusBar::frameRect(int index) const
{
    if (!valid(index))
        return {};
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += panels_[i].width + kGap;
    // With widths 50 and 80 in a bar 300 wide, panel 1 starts at 50 + 2 = 52 and ends at 300, not
    // at 132.
    const int right = index == panelCount() - 1 ? width() : left + panels_[index].width;
    // Three pixels are the least that leaves one inside a frame of one pixel on each side.
    // Anything smaller is empty and is not painted.
    if (right - left < 3 || height() < 2 * kGap + 3)
        return {};
    // The corners of a QRect are inclusive, hence the -1.
    return QRect(QPoint(left, kGap), QPoint(right - 1, height() - 1 - kGap));
}

QSize StatusBar::sizeHint() const
{
    // One gap above and below the frame, and as much again for the frame line and the room around
    // the text.
    return QSize(200, fontMetrics().height() + 4 * kGap);
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < panelCount(); ++i) {
        const QRect frame = frameRect(i);
        if (frame.isEmpty())
            continue;
        painter.setPen(palette().color(QPalette::Mid));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, so it is made
        // smaller by one.
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        const QRect r = panelRect(i);
        // Saving and restoring keeps the clip, and whatever a draw handler sets on the painter,
        // from reaching the next panel.
        painter.save();
        painter.setClipRect(r);
        if (panels_[i].style == PanelStyle::OwnerDraw) {
            if (onDrawPanel_)
                onDrawPanel_(*this, i, r, painter);
        } else {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(r.adjusted(kGap, 0, -kGap, 0), Qt::AlignLeft | Qt::AlignVCenter, panels_[i].text);
        }
        painter.restore();
    }
}

}  // namespace ui
