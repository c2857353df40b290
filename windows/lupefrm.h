// The magnifier: a borderless window shaped like a magnifying glass with a
// handle that shows the screen under it enlarged, as the screen was when the
// window was last shown. Created once at start and kept; it hides itself as
// soon as another window becomes active.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QScreen;

// A picture of the screen: pixel (0, 0) of Picture shows the screen point
// Origin (logical coordinates; a picture with a device pixel ratio covers
// Picture.deviceIndependentSize()).
struct TScreenShot {
    QImage Picture;
    QPoint Origin;
};
// Where the magnifier's snapshot comes from. A null picture keeps the former
// snapshot.
using TScreenShotSource = std::function<TScreenShot()>;

// The whole desktop as the windowing system shows it. Where the desktop
// refuses a grab (Wayland), the program's own visible windows drawn at their
// places over a plain background; the magnifier itself is never part of it.
TScreenShot GrabScreen(const QWidget* leaveOut = nullptr);
// The program's own visible windows at their places over a plain background,
// the active one on top: what the lens shows where no grab is to be had.
TScreenShot GrabOwnWindows(const QWidget* leaveOut = nullptr);

// The lens picture, 176 x 169, 24 bits per pixel: rim, glass and handle.
const QImage& LupePicture();
// The window's outline (ring and handle) and the glass disc as polygons in
// client pixels, traced along pixel edges with alternating horizontal and
// vertical steps (but for one diagonal step at the ring's top). The outline
// has 456 points and closes from its last point back to its first; the glass
// has 237, its last point repeating the first.
const QPolygon& LupeOutlineTable();
const QPolygon& LupeGlassTable();
// The client pixels inside the outline table (the window's shape), row by
// row from the top, 176 to a row.
using LupeMask = std::array<bool, 176 * 169>;
LupeMask LupeOutlineMask();

class TfrmLupe : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLupe(QWidget* parent = nullptr);
    ~TfrmLupe() override;

    // At least 1.
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }

    // Tests replace the screen grab; an empty source restores it.
    void SetSnapshotSource(TScreenShotSource source);
    const TScreenShot& Snapshot() const { return snapshot_; }

    // The snapshot rectangle (screen coordinates) the glass enlarges for the
    // window's current place and zoom.
    QRect SourceRect() const;

    // Taking the snapshot before the window shows or hides, as the original's
    // WM_SHOWWINDOW did: the magnifier is never part of its own picture.
    void setVisible(bool visible) override;

    // The display changed: hide, and size the snapshot to the new desktop.
    void WMDisplayChange();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void DrawLens(QPainter& painter);
    void TakeSnapshot();
    void KeepOnScreen();
    void WatchScreen(QScreen* screen);

    double zoom_ = 2.0;
    bool dragging_ = false;
    QPoint dragPoint_;
    TScreenShot snapshot_;
    QLabel* imgLupe_ = nullptr;
    TScreenShotSource source_;
};

// The one magnifier, created at start and alive until the program ends.
extern TfrmLupe* frmLupe;
