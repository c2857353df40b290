// The layout of one side of the copy job: equal tiles on the side's device,
// the page they must fit, and on the copy side the overlay objects; hit
// testing and dragging of both with the mouse.
#pragma once

#include "platform/win/wintypes.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TBasisInfo;

// Hit codes; edge codes combine by OR at the corners.
inline constexpr std::int32_t hcTop = 1;
inline constexpr std::int32_t hcBottom = 2;
inline constexpr std::int32_t hcLeft = 16;
inline constexpr std::int32_t hcRight = 32;
inline constexpr std::int32_t hcMove = 307;  // $133: all four edge bits besides $100

// Drag flag: the dragged tile keeps the page's aspect.
inline constexpr std::int32_t dfKeepAspect = 0x200;

// Kinds of overlay object.
inline constexpr std::uint8_t okCover = 1;
inline constexpr std::uint8_t okHighlighter = 2;
inline constexpr std::uint8_t okText = 3;

// Font style bits of a text object.
inline constexpr std::uint8_t fsBold = 1;
inline constexpr std::uint8_t fsItalic = 2;
inline constexpr std::uint8_t fsUnderline = 4;
inline constexpr std::uint8_t fsStrikeOut = 8;

// Colour as stored: 0x00BBGGRR.
inline constexpr std::int32_t RGB(int r, int g, int b)
{
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// Point-in-rectangle rule of the platform: left and top edges inside, right
// and bottom edges outside.
inline bool PtInRect(const TRect& r, std::int32_t x, std::int32_t y)
{
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}
bool IsRectEmpty(const TRect& r);
// Bounding rectangle of both; an empty one does not count.
TRect UnionRect(const TRect& a, const TRect& b);

// The font of a text object, as the class library's font object holds it.
struct TObjectFont {
    QString Name = QStringLiteral("MS Sans Serif");
    std::int32_t Size = 8;        // points
    std::uint8_t Style = 0;       // fsBold | fsItalic | ...
    std::int32_t Color = 0;       // 0x00BBGGRR
    std::uint8_t Charset = 1;     // default character set

    friend bool operator==(const TObjectFont&, const TObjectFont&) = default;
};

// An overlay object as the program holds it. Font and lines are members, so
// an object is always whole; the stored record is made from it by the job file.
struct TOverlayObject {
    TRect Rect;                   // 1/100 mm on the copy page
    std::uint8_t Kind = 0;
    std::int32_t Color = 0;       // fill, or a text's background; -1 none
    std::int32_t Border = 0;      // tenths of a millimetre
    TObjectFont Font;
    std::int32_t Rotation = 0;    // degrees clockwise: 0, 90, 180, 270
    std::int32_t Alignment = 0;   // 0 left, 1 centred, 2 right
    QStringList Lines;
    QImage ScreenBitmap;          // 100 x 100 in Color, covers and highlighters
    QImage PrinterBitmap;
};

class TRectList {
public:
    explicit TRectList(TBasisInfo* basis);

    std::vector<TRect> Tiles;
    std::vector<TOverlayObject> Objects;
    TBasisInfo* Basis = nullptr;  // not owned
    TRect PageRect;
    TRect MinRect{0, 0, 1000, 1000};
    std::vector<TRect> Backup;
    TRect DragStart;
    bool ObjectSelected = false;
    std::int32_t Index = -1;
    std::int32_t MouseX = 0;
    std::int32_t MouseY = 0;
    std::int32_t HitCode = 0;
    bool Rotated = false;
    bool FixedFormat = false;
    bool Locked = false;
    std::int32_t AnchorFlags = 0;
    std::int32_t AnchorMask = 0;

    void ResetSelection();
    void GetDeviceRect(TRect& r) const;
    TRect DeviceRect() const;

    std::int32_t TileCount() const { return static_cast<std::int32_t>(Tiles.size()); }
    std::int32_t TileWidth() const;
    std::int32_t TileHeight() const;
    std::int32_t Capacity() const;
    void Arrange(std::int32_t n);
    void AddTileAt(std::int32_t x, std::int32_t y);
    bool ClampTiles();
    bool SetPageSize(const TRect& r);
    void FitPageToAspect(std::int32_t a, std::int32_t b);
    void ScaleTiles(std::int32_t a, std::int32_t b, double factor, std::int32_t anchors);
    void ScaleTilesInverse(std::int32_t a, std::int32_t b, double factor, std::int32_t anchors, bool rotated);

    std::int32_t HitTest(std::int32_t x, std::int32_t y, bool& isObject, std::int32_t& index) const;
    bool MouseDown(std::int32_t x, std::int32_t y);
    void MouseDrag(std::int32_t x, std::int32_t y, std::int32_t flags, TRect& invalid);

    // Overlay objects.
    std::int32_t ObjectCount() const { return static_cast<std::int32_t>(Objects.size()); }
    void SetObjectCount(std::int32_t count);
    void AddObject(const TRect& rect, std::uint8_t kind);
    void AddObjectCopy(TOverlayObject object);
    void DeleteSelectedObject();
    // Fits the selected text's rectangle to its word-wrapped text on the pane.
    void AutoSizeText();
    bool IsObjectSelected() const { return ObjectSelected; }
    // The selected object, or nullptr.
    TOverlayObject* SelectedObject();
    const TOverlayObject* SelectedObject() const;
    void GetObjectRecord(TOverlayObject& out) const;
    const TObjectFont& GetObjectFont(const TObjectFont& defaultFont) const;
    void SetObjectFont(const TObjectFont& font);
    void SetObjectLines(const QStringList& lines);
    std::int32_t GetObjectColor() const;
    void SetObjectColor(std::int32_t v);
    std::int32_t GetObjectBorder() const;
    void SetObjectBorder(std::int32_t v);
    std::int32_t GetObjectRotation() const;
    void SetObjectRotation(std::int32_t v);
    std::int32_t GetObjectAlignment() const;
    void SetObjectAlignment(std::int32_t v);

    // Pane rectangle of a rectangle in 1/100 mm (clipped to the pane).
    TRect ToScreen(const TRect& r) const;

private:
    std::int32_t classify(const TRect& pane, std::int32_t x, std::int32_t y) const;
};
