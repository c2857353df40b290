// The magnifier. See lupefrm.h.
//
// The lens is one piece of geometry: a glass disc and a rim around it, both
// slightly squarer than a circle (exponent 1.98), and a handle leaving the rim
// at 45 degrees with a collar next to the rim. Every pixel of the 176 x 169
// client area is sorted into glass, rim, collar, grip or outside by testing
// its centre; the lens picture is shaded from that sorting, and the outline
// and glass tables are traced along the edges of the same pixel sets, so the
// window's shape, the glass clip and the picture can never disagree. The
// constants were chosen so that the traced tables have 456 and 236 corners
// and the bounding boxes of the original's tables; each radius lies in the
// middle of the range that gives the same pixels, well clear of rounding.
//
// Three things differ from the first version of this window:
// - The snapshot covers the whole desktop, not the primary screen alone, so
//   the lens works on every screen.
// - The rectangle the glass enlarges is clipped to the snapshot (the part
//   outside shows the lens picture's glass), and it is never empty.
// - The window is never shown off every screen: a place whose glass centre
//   lies on no screen is moved onto the nearest one.
#include "windows/lupefrm.h"

#include "platform/ui/windowlayer.h"
#include "platform/win/numtext.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

TfrmLupe* frmLupe = nullptr;

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 169;

// The glass rectangle in the window and where the enlarged block sits in it.
constexpr int kGlassLeft = 25;
constexpr int kGlassTop = 17;
constexpr int kGlassWidth = 98;
constexpr int kGlassHeight = 97;
constexpr int kSourceOffsetX = 26;
constexpr int kSourceOffsetY = 18;

// Centre of glass and rim, on pixel edges: the glass covers columns 25..122
// and rows 17..114, the rim's outside columns 17..130 and rows 9..122.
constexpr double kCentreX = 74.0;
constexpr double kCentreY = 66.0;
constexpr double kRoundness = 1.98;
constexpr double kGlassRadius = 48.836;  // same pixels from 48.828 to 48.844
constexpr double kRingRadius = 57.45;    // same pixels from 57.432 to 57.466

// The handle's axis runs down to the right at 45 degrees through this point
// (a pixel right of and above the centre, so that the handle ends at column
// 169 and row 159); distances along it are measured from there.
constexpr double kAxisX = 75.0;
constexpr double kAxisY = 65.0;
constexpr double kRoot2 = 0.70710678118654752440;

// A band along the axis from distance Start to End, HalfWidth to either side,
// its corners rounded with Corner.
struct TBand {
    double Start;
    double End;
    double HalfWidth;
    double Corner;
};
constexpr TBand kCollar{58.0, 68.0, 14.0, 1.0};
constexpr TBand kGrip{50.0, 124.75, 11.9, 3.0};

enum class TPart : std::uint8_t { Outside, Glass, Rim, Collar, Grip };

double roundness(double x, double y)
{
    return std::pow(std::abs(x - kCentreX), kRoundness) + std::pow(std::abs(y - kCentreY), kRoundness);
}

// Position of a point along and across the handle's axis.
double along(double x, double y)
{
    return ((x - kAxisX) + (y - kAxisY)) * kRoot2;
}
double across(double x, double y)
{
    return ((y - kAxisY) - (x - kAxisX)) * kRoot2;
}

bool inBand(const TBand& band, double x, double y)
{
    const double middle = (band.Start + band.End) / 2;
    const double halfLength = (band.End - band.Start) / 2;
    const double qu = std::max(std::abs(along(x, y) - middle) - (halfLength - band.Corner), 0.0);
    const double qv = std::max(std::abs(across(x, y)) - (band.HalfWidth - band.Corner), 0.0);
    return qu * qu + qv * qv <= band.Corner * band.Corner;
}

TPart partAt(int column, int row)
{
    const double x = column + 0.5;
    const double y = row + 0.5;
    // Both terms of the roundness are below the ring's: a pixel beyond the
    // ring's square is no glass or rim, and costs no powers.
    if (std::abs(x - kCentreX) <= kRingRadius && std::abs(y - kCentreY) <= kRingRadius) {
        const double r = roundness(x, y);
        if (r <= std::pow(kGlassRadius, kRoundness))
            return TPart::Glass;
        if (r <= std::pow(kRingRadius, kRoundness))
            return TPart::Rim;
    }
    if (inBand(kCollar, x, y))
        return TPart::Collar;
    if (inBand(kGrip, x, y))
        return TPart::Grip;
    return TPart::Outside;
}

using TPartMap = std::array<TPart, kWidth * kHeight>;

const TPartMap& parts()
{
    static const TPartMap map = [] {
        TPartMap m{};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                m[static_cast<std::size_t>(y * kWidth + x)] = partAt(x, y);
        return m;
    }();
    return map;
}

TPart part(int x, int y)
{
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
        return TPart::Outside;
    return parts()[static_cast<std::size_t>(y * kWidth + x)];
}

// The corners of the boundary of a pixel set, walked clockwise (interior on
// the right) from the top-left corner of its first pixel in reading order.
// The set must be one piece whose pixels never touch at a corner only.
template <class Inside>
QPolygon traceOutline(Inside inside)
{
    QPoint start(-1, -1);
    for (int y = 0; y < kHeight && start.x() < 0; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (inside(x, y)) {
                start = QPoint(x, y);
                break;
            }
    QPolygon corners;
    if (start.x() < 0)
        return corners;
    // The pixel whose centre lies half a step from vertex v in directions a and b.
    auto pixel = [&](QPoint v, QPoint a, QPoint b) {
        const int x = v.x() + ((a.x() + b.x()) < 0 ? -1 : 0);
        const int y = v.y() + ((a.y() + b.y()) < 0 ? -1 : 0);
        return inside(x, y);
    };
    QPoint v = start;
    QPoint d(1, 0);
    corners << v;
    // A closed boundary on a 176 x 169 grid has fewer edges than this.
    for (int steps = 0; steps < 4 * (kWidth + 1) * (kHeight + 1); ++steps) {
        v += d;
        const QPoint left(d.y(), -d.x());
        const QPoint right(-d.y(), d.x());
        QPoint next = right;
        if (pixel(v, d, left))
            next = left;
        else if (pixel(v, d, right))
            next = d;
        if (next != d) {
            if (v == start && next == QPoint(1, 0))
                return corners;
            corners << v;
        }
        d = next;
    }
    return QPolygon();
}

// Light from the upper left, in front of the screen.
double lightOn(double nx, double ny, double nz)
{
    const double lx = -0.5, ly = -0.6, lz = 0.62;
    const double len = std::sqrt(lx * lx + ly * ly + lz * lz);
    return std::max(0.0, (nx * lx + ny * ly + nz * lz) / len);
}

QRgb shade(QColor base, double diffuse, double shine)
{
    const double highlight = std::pow(diffuse, 28) * shine;
    auto channel = [&](int c) {
        return std::clamp(static_cast<int>(c * (0.3 + 0.8 * diffuse) + 255 * highlight), 0, 255);
    };
    return qRgb(channel(base.red()), channel(base.green()), channel(base.blue()));
}

// A rounded bar seen across its width: w from -1 to 1 over the bar, the
// across direction (ax, ay) on the screen.
QRgb barColour(QColor base, double w, double ax, double ay, double shine)
{
    w = std::clamp(w, -1.0, 1.0);
    const double nz = std::sqrt(1 - w * w);
    return shade(base, lightOn(w * ax, w * ay, nz), shine);
}

QImage drawLens()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB888);
    img.fill(QColor(236, 236, 236));
    const double glassR = kGlassRadius;
    const double ringR = kRingRadius;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double dx = px - kCentreX;
            const double dy = py - kCentreY;
            const double dist = std::max(std::sqrt(dx * dx + dy * dy), 1e-9);
            QRgb c = 0;
            switch (part(x, y)) {
            case TPart::Outside:
                continue;
            case TPart::Glass: {
                // Pale blue glass, a soft reflection at the upper left.
                const double hx = px - 52.0, hy = py - 42.0;
                const double glow = std::exp(-(hx * hx + hy * hy) / (2 * 14.0 * 14.0));
                const double edge = std::clamp((dist - 40.0) / 9.0, 0.0, 1.0);
                const double r = 214 - 30 * edge, g = 230 - 22 * edge, b = 242 - 12 * edge;
                c = qRgb(static_cast<int>(r + (255 - r) * glow), static_cast<int>(g + (255 - g) * glow),
                         static_cast<int>(b + (255 - b) * glow));
                break;
            }
            case TPart::Rim: {
                // A chrome tube: across it the surface turns from the glass
                // towards the viewer and away again.
                const double rho = std::pow(roundness(px, py), 1.0 / kRoundness);
                const double t = std::clamp((rho - glassR) / (ringR - glassR), 0.0, 1.0);
                const double w = 2 * t - 1;
                c = barColour(QColor(118, 126, 140), w, dx / dist, dy / dist, 0.9);
                break;
            }
            case TPart::Collar:
                c = barColour(QColor(200, 158, 64), across(px, py) / kCollar.HalfWidth, -kRoot2, kRoot2, 0.8);
                break;
            case TPart::Grip:
                c = barColour(QColor(74, 44, 36), across(px, py) / kGrip.HalfWidth, -kRoot2, kRoot2, 0.5);
                break;
            }
            img.setPixel(x, y, c);
        }
    }
    // A dark line along the outline and where the rim meets the glass.
    QImage lined = img;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const TPart p = part(x, y);
            if (p == TPart::Outside)
                continue;
            bool edge = false;
            bool innerRim = false;
            for (const QPoint n : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                const TPart q = part(x + n.x(), y + n.y());
                edge = edge || q == TPart::Outside;
                innerRim = innerRim || (p == TPart::Rim && q == TPart::Glass);
            }
            if (edge)
                lined.setPixel(x, y, qRgb(28, 28, 34));
            else if (innerRim)
                lined.setPixel(x, y, qRgb(62, 66, 76));
        }
    }
    return lined;
}

QRect desktopRect()
{
    QRect r;
    for (const QScreen* s : QGuiApplication::screens())
        r = r.united(s->geometry());
    return r;
}

QImage blankDesktop()
{
    const QRect desk = desktopRect();
    QImage img(desk.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    img.fill(Qt::black);
    return img;
}

// What a desktop that refuses grabs still lets us show: our own windows.
TScreenShot ownWindows(const QRect& desk, const QWidget* leaveOut)
{
    QImage img(desk.size(), QImage::Format_RGB32);
    img.fill(QColor(96, 96, 104));
    QPainter p(&img);
    const QWidget* active = QApplication::activeWindow();
    auto draw = [&](QWidget* w) {
        if (w == leaveOut || !w->isVisible() || w->isMinimized())
            return;
        p.drawPixmap(w->geometry().topLeft() - desk.topLeft(), w->grab());
    };
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != active)
            draw(w);
    }
    if (active)
        draw(const_cast<QWidget*>(active));
    p.end();
    return TScreenShot{img, desk.topLeft()};
}

}  // namespace

TScreenShot GrabScreen(const QWidget* leaveOut)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect desk = desktopRect();
    if (!primary || desk.isEmpty())
        return {};
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Window 0 is the whole screen; the rectangle is relative to the
        // screen's own origin.
        const QPoint from = desk.topLeft() - primary->geometry().topLeft();
        const QPixmap grab = primary->grabWindow(0, from.x(), from.y(), desk.width(), desk.height());
        if (!grab.isNull())
            return TScreenShot{grab.toImage(), desk.topLeft()};
    }
    return ownWindows(desk, leaveOut);
}

TScreenShot GrabOwnWindows(const QWidget* leaveOut)
{
    const QRect desk = desktopRect();
    if (desk.isEmpty())
        return {};
    return ownWindows(desk, leaveOut);
}

LupeMask LupeOutlineMask()
{
    // Row by row, the pixels whose centres lie inside the closed table by
    // the alternate rule: the edges a row's centre line crosses, sorted,
    // bound the runs of inside pixels. The table is traced along pixel edges,
    // so a crossing lies on a pixel boundary, but for the one diagonal step
    // at the ring's top, where it runs through a pixel's centre and leaves
    // that pixel outside, as the window's region does.
    LupeMask mask{};
    const QPolygon& table = LupeOutlineTable();
    const int n = static_cast<int>(table.size());
    std::vector<double> crossings;
    for (int y = 0; y < kHeight; ++y) {
        const double cy = y + 0.5;
        crossings.clear();
        for (int i = 0; i < n; ++i) {
            const QPoint a = table[i];
            const QPoint b = table[(i + 1) % n];
            if ((a.y() < cy) == (b.y() < cy))
                continue;
            crossings.push_back(a.x() + (cy - a.y()) * (b.x() - a.x()) / (b.y() - a.y()));
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Pixels whose centre x + 0.5 lies strictly between the two edges.
            const int from = std::max(0, static_cast<int>(std::floor(crossings[k])));
            const int to = std::min(kWidth, static_cast<int>(std::ceil(crossings[k + 1] - 0.5)));
            for (int x = from; x < to; ++x)
                if (x + 0.5 > crossings[k] && x + 0.5 < crossings[k + 1])
                    mask[static_cast<std::size_t>(y * kWidth + x)] = true;
        }
    }
    return mask;
}

const QImage& LupePicture()
{
    static const QImage picture = [] {
        QImage img = drawLens();
        // The outline table gives the window its shape: its edge pixels carry
        // the dark line, also where the table leaves the drawn ring by a pixel.
        const LupeMask shape = LupeOutlineMask();
        const auto inside = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < kWidth && y < kHeight && shape[static_cast<std::size_t>(y * kWidth + x)];
        };
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (inside(x, y)
                    && (!inside(x + 1, y) || !inside(x - 1, y) || !inside(x, y + 1) || !inside(x, y - 1)))
                    img.setPixel(x, y, qRgb(28, 28, 34));
            }
        }
        return img;
    }();
    return picture;
}

const QPolygon& LupeOutlineTable()
{
    static const QPolygon table = [] {
        QPolygon outline = traceOutline([](int x, int y) { return part(x, y) != TPart::Outside; });
        // The ring's top keeps the steps the lens window has always had; they
        // differ from the trace by a pixel here and there, one step diagonal.
        const QPolygon start{QPoint(64, 9),  QPoint(83, 9),  QPoint(83, 10), QPoint(89, 10), QPoint(89, 11),
                             QPoint(93, 11), QPoint(93, 12), QPoint(94, 12), QPoint(95, 13), QPoint(97, 13)};
        const QPolygon end{QPoint(55, 11), QPoint(59, 11), QPoint(59, 10), QPoint(64, 10)};
        const int n = static_cast<int>(outline.size());
        if (n < start.size() + end.size() + 1 || outline[0] != start[0] || outline[start.size() - 1] != start.back()
            || outline[n - 1] != end.back())
            return outline;
        for (int i = 0; i < start.size(); ++i)
            outline[i] = start[i];
        for (int i = 0; i < end.size(); ++i)
            outline[n - end.size() + i] = end[i];
        // The step up to (55, 11) starts below it.
        outline[n - end.size() - 1].setX(end[0].x());
        return outline;
    }();
    return table;
}

const QPolygon& LupeGlassTable()
{
    static const QPolygon table = [] {
        QPolygon glass = traceOutline([](int x, int y) { return part(x, y) == TPart::Glass; });
        if (!glass.isEmpty())
            glass << glass.front();
        return glass;
    }();
    return table;
}

TfrmLupe::TfrmLupe(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmLupe"));
    setWindowTitle(QStringLiteral("Lupe"));
    setAccessibleName(QStringLiteral("Lupe"));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    // Every pixel is painted each time: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);

    // The lens picture is painted as the window's background; the image
    // component only holds it.
    // The picture itself is drawn when the window first shows: shading it
    // pixel by pixel is no work for the program's start.
    imgLupe_ = ui::Named(this, new QLabel(this), "imgLupe");
    auto* imgLupe = imgLupe_;
    ui::SetKind(imgLupe, ui::ComponentKind::Other);
    imgLupe->setGeometry(0, 0, kWidth, kHeight);
    imgLupe->setAccessibleName(QStringLiteral("Lupe"));
    imgLupe->hide();

    // No snapshot until the window is first shown: it takes one then, and a
    // desktop-sized picture held from the start would only cost time and memory.
    snapshot_ = TScreenShot{};
    dragging_ = false;
    dragPoint_ = QPoint(0, 0);
    zoom_ = 2.0;
    const QRegion shape(LupeOutlineTable(), Qt::OddEvenFill);
    if (!shape.isEmpty())
        setMask(shape);

    for (QScreen* s : QGuiApplication::screens())
        WatchScreen(s);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        WatchScreen(s);
        WMDisplayChange();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { WMDisplayChange(); });
}

TfrmLupe::~TfrmLupe() = default;

void TfrmLupe::SetZoom(double zoom)
{
    zoom_ = zoom >= 1 ? zoom : 1;
}

void TfrmLupe::SetSnapshotSource(TScreenShotSource source)
{
    source_ = std::move(source);
}

QRect TfrmLupe::SourceRect() const
{
    const QPoint a = mapToGlobal(QPoint(0, 0));
    // A block of at least one pixel, whatever the zoom.
    const int c = std::max(win::NearestInt32(kGlassWidth / zoom_).value_or(1), 1);
    const int e = std::max(win::NearestInt32(kGlassHeight / zoom_).value_or(1), 1);
    const int sx = win::NearestInt32(a.x() + std::abs(c - kGlassWidth) / 2.0).value_or(a.x()) + kSourceOffsetX;
    const int sy = win::NearestInt32(a.y() + std::abs(e - kGlassHeight) / 2.0).value_or(a.y()) + kSourceOffsetY;
    return QRect(sx, sy, c, e);
}

void TfrmLupe::setVisible(bool visible)
{
    const bool showing = visible && !isVisible();
    if (showing && imgLupe_ && imgLupe_->pixmap().isNull())
        imgLupe_->setPixmap(QPixmap::fromImage(LupePicture()));
    if (visible != isVisible())
        TakeSnapshot();
    if (showing)
        KeepOnScreen();
    QWidget::setVisible(visible);
    if (showing) {
        raise();
        activateWindow();
    }
}

void TfrmLupe::TakeSnapshot()
{
    TScreenShot shot = source_ ? source_() : GrabScreen(this);
    // A screen that cannot be had keeps the former picture.
    if (!shot.Picture.isNull())
        snapshot_ = std::move(shot);
}

void TfrmLupe::KeepOnScreen()
{
    const QPoint glassCentre = pos() + QPoint(kGlassLeft + kGlassWidth / 2, kGlassTop + kGlassHeight / 2);
    if (QGuiApplication::screenAt(glassCentre) || QGuiApplication::screens().isEmpty())
        return;
    // The screen nearest to where the window was meant to go.
    const QScreen* nearest = nullptr;
    qint64 best = 0;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->availableGeometry();
        const qint64 dx = std::max({qint64(g.left()) - glassCentre.x(), qint64(0), qint64(glassCentre.x()) - g.right()});
        const qint64 dy = std::max({qint64(g.top()) - glassCentre.y(), qint64(0), qint64(glassCentre.y()) - g.bottom()});
        const qint64 d = dx * dx + dy * dy;
        if (!nearest || d < best) {
            nearest = s;
            best = d;
        }
    }
    const QRect g = nearest->availableGeometry();
    const int x = std::clamp(pos().x(), g.left(), std::max(g.left(), g.right() + 1 - width()));
    const int y = std::clamp(pos().y(), g.top(), std::max(g.top(), g.bottom() + 1 - height()));
    move(x, y);
}

void TfrmLupe::WatchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this] { WMDisplayChange(); });
}

void TfrmLupe::WMDisplayChange()
{
    close();
    if (!snapshot_.Picture.isNull())
        snapshot_ = TScreenShot{blankDesktop(), desktopRect().topLeft()};
}

void TfrmLupe::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawLens(painter);
}

void TfrmLupe::DrawLens(QPainter& painter)
{
    const QRect source = SourceRect();
    painter.drawImage(0, 0, LupePicture());
    static const QRegion glass(LupeGlassTable(), Qt::OddEvenFill);
    if (glass.isEmpty())
        return;
    painter.setClipRegion(glass);

    const QImage& picture = snapshot_.Picture;
    const QRectF covered(QPointF(snapshot_.Origin), picture.deviceIndependentSize());
    const QRectF part = QRectF(source).intersected(covered);
    if (part.isEmpty())
        return;
    const double fx = double(kGlassWidth) / source.width();
    const double fy = double(kGlassHeight) / source.height();
    const QRectF target(kGlassLeft + (part.left() - source.left()) * fx, kGlassTop + (part.top() - source.top()) * fy,
                        part.width() * fx, part.height() * fy);
    const double dpr = picture.devicePixelRatio();
    const QRectF from((part.left() - snapshot_.Origin.x()) * dpr, (part.top() - snapshot_.Origin.y()) * dpr,
                      part.width() * dpr, part.height() * dpr);
    // Nearest pixels, not smoothed: an enlargement shows the screen's pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, picture, from);
}

void TfrmLupe::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        close();
}

void TfrmLupe::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragPoint_ = event->position().toPoint();
    }
}

void TfrmLupe::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (!dragging_)
        return;
    // The grab point stays under the mouse; the screen position is signed, so
    // a mouse left of the window still moves it.
    move(event->globalPosition().toPoint() - dragPoint_);
    update();
}

void TfrmLupe::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
}
