// A status bar of fixed-width panels, the last reaching to the right end, as
// the original toolkit's status bar: each panel shows its text or, when it
// is owner-drawn, whatever the draw handler paints into its rectangle.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace ui {

enum class PanelStyle { Text, OwnerDraw };

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    // Adds a panel at the right; returns its index.
    int addPanel(int width, const QString& text = {});
    int panelCount() const { return static_cast<int>(panels_.size()); }

    // Out-of-range indexes read as empty and are ignored when set.
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    int panelWidth(int index) const;
    void setPanelWidth(int index, int width);
    PanelStyle panelStyle(int index) const;
    void setPanelStyle(int index, PanelStyle style);
    // The panel's drawing rectangle inside its frame, empty for a bad index.
    QRect panelRect(int index) const;

    using DrawPanelHandler = std::function<void(StatusBar& bar, int index, const QRect& rect, QPainter& painter)>;
    void setOnDrawPanel(DrawPanelHandler handler) { onDrawPanel_ = std::move(handler); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Panel {
        int width = 50;
        QString text;
        PanelStyle style = PanelStyle::Text;
    };
    QRect frameRect(int index) const;
    bool valid(int index) const { return index >= 0 && index < panelCount(); }

    std::vector<Panel> panels_;
    DrawPanelHandler onDrawPanel_;
};

}  // namespace ui
