// The page picture: one picture of the copy job as it came (the source DIB),
// its colour mode, mirror, rotation and five adjustments, and what is built
// from them: the processed DIB that is printed and the bitmaps the panes and
// thumbnails are drawn from.
//
// Stand-ins for the platform types, as in the DIB helper library: a
// device-dependent bitmap is a QImage (null for none), a logical palette a
// TDibPalette, a window a QWidget*, a printer device context a QPainter*.
#pragma once

#include "engine/pixelroutines.h"
#include "platform/corvanel/corvanel.h"
#include "platform/win/dib.h"
#include "platform/win/wintypes.h"

#include <QImage>
#include <QString>

#include <cstdint>

class QPainter;
class QWidget;
class TBasisInfo;

// The per-picture record of the job file, field by field as in TDIB.
struct TDIBSettings {
    std::int32_t OriginX = 0;
    std::int32_t OriginY = 0;
    std::uint8_t FrameOnly = 0;
    std::uint8_t ScanAdjusted = 0;
    float ScanBrightness = 0;
    float ScanContrast = 0;
    float BrightnessFactor = 0;
    float ContrastFactor = 1;
    float SaturationFactor = 1;
    float GammaExponent = 1;
    float SharpnessFactor = 0;
    std::int32_t BrightnessValue = 50;
    std::int32_t ContrastValue = 50;
    std::int32_t SaturationValue = 50;
    std::int32_t GammaValue = 50;
    std::int32_t SharpnessValue = 50;

    friend bool operator==(const TDIBSettings&, const TDIBSettings&) = default;
};

// The kinds of picture file a page is loaded from.
enum class TPictureFileKind { None, Bmp, Jpeg, Tiff };

class TDIB {
public:
    TDIB(std::int32_t originX, std::int32_t originY, std::uint8_t frameOnly, std::uint8_t rotate, std::uint8_t mirror,
         std::uint8_t colorMode, std::uint8_t grayPrinter);
    virtual ~TDIB();
    TDIB(const TDIB&) = delete;
    TDIB& operator=(const TDIB&) = delete;

    std::int32_t OriginX = 0;  // 1/100 mm, top-left on the original side
    std::int32_t OriginY = 0;
    std::int32_t WidthUnits = 0;  // 1/100 mm, set by Render
    std::int32_t HeightUnits = 0;

    // The settings of the last render.
    struct TRenderedState {
        float BrightnessFactor = 0;
        float ContrastFactor = 1;
        float SaturationFactor = 1;
        float GammaExponent = 1;
        float SharpnessFactor = 0;
        std::int32_t BrightnessValue = 50;
        std::int32_t ContrastValue = 50;
        std::int32_t SaturationValue = 50;
        std::int32_t GammaValue = 50;
        std::int32_t SharpnessValue = 50;
        std::uint8_t Rotate = 0;
        std::uint8_t Mirror = 0;
        std::uint8_t ColorMode = 0;
        std::int32_t DisplayWidth = -1;
        std::int32_t DisplayHeight = -1;
    };
    TRenderedState Rendered;

    std::int32_t ScreenLeft = 0;  // pane pixels, set by Render
    std::int32_t ScreenTop = 0;
    std::int32_t DisplayWidth = 0;
    std::int32_t DisplayHeight = 0;
    BITMAPINFOHEADER Header;  // copy of the source DIB's header
    // May be the very block of SourceDib.
    TDibHandle ProcessedDib = 0;
    // The processed picture at display size (width and height exchanged when rotated).
    QImage DisplayBitmap;
    TColorTables ColorTables;
    // The picture as loaded, scanned or pasted: what job files, picture files
    // and mail attachments store.
    TDibHandle SourceDib = 0;
    QImage SourceBitmap;  // the source picture at display size
    std::uint8_t Dirty = 0;
    TDibPalette SourcePalette;
    TDibPalette ProcessedPalette;
    // 1: one scanned frame placed at OriginX/OriginY; 0: the whole bed from 0,0.
    std::uint8_t FrameOnly = 0;
    std::int32_t RenderPelsX = 0;  // pixels per metre used by the last render
    std::int32_t RenderPelsY = 0;
    std::uint8_t ScanAdjusted = 0;  // the scanner already applied ScanBrightness and ScanContrast
    float ScanBrightness = 0;
    float ScanContrast = 0;
    std::uint8_t GrayPrinter = 0;
    std::uint8_t ColorMode = 4;  // 1 black and white, 2 grey, 3 palette colour, 4 true colour
    std::uint8_t Mirror = 0;
    std::uint8_t Rotate = 0;
    float BrightnessFactor = 0;
    float ContrastFactor = 1;
    float SaturationFactor = 1;
    float GammaExponent = 1;
    float SharpnessFactor = 0;
    std::int32_t BrightnessValue = 50;  // slider positions 0..100, 50 neutral
    std::int32_t ContrastValue = 50;
    std::int32_t SaturationValue = 50;
    std::int32_t GammaValue = 50;
    std::int32_t SharpnessValue = 50;

    // Slider value to factor; values outside 0..100 take the nearest end.
    void SetBrightness(std::int32_t value);
    void SetContrast(std::int32_t value);
    void SetSaturation(std::int32_t value);
    void SetGamma(std::int32_t value);
    void SetSharpness(std::int32_t value);
    std::int32_t GetBrightness() const { return BrightnessValue; }
    std::int32_t GetContrast() const { return ContrastValue; }
    std::int32_t GetSaturation() const { return SaturationValue; }
    std::int32_t GetGamma() const { return GammaValue; }
    std::int32_t GetSharpness() const { return SharpnessValue; }

    // True when a source DIB was loaded. Anything that yields no picture
    // leaves the page without a source and returns false.
    bool LoadFromFile(const QString& fileName);
    // The same with the picture's block limited to room bytes: a file whose
    // picture needs more is refused before it is decoded, and overRoom says
    // so (the job's memory budget).
    bool LoadFromFile(const QString& fileName, std::uint64_t room, bool& overRoom);
    // Takes over a block read from a picture file of that kind (a job member
    // read straight into its block) as LoadFromFile takes what it reads,
    // with the file kind's resolution fallbacks. The block is given up.
    bool LoadFromDib(TDibHandle h, TPictureFileKind kind);
    // The kind of picture file a name's extension says.
    static TPictureFileKind FileKindOf(const QString& fileName);
    // Takes the block over as the source DIB; the caller gives up the handle.
    // False (and the block freed) when its header cannot be read.
    bool AssignDib(TDibHandle h);
    // Asks for the physical size when the header carries no resolution.
    void AskPhysicalSize();
    // A copy of the processed DIB owned by the caller; 0 when copying fails.
    TDibHandle CopyProcessedDib() const;
    std::int32_t PixelWidth() const { return Header.biWidth; }
    std::int32_t PixelHeight() const { return Header.biHeight; }

    // Rebuilds what changed. window: the scanner pane (may be null); pane:
    // the model whose ScaleX/ScaleY give the display size; forScreen 0 before
    // printing. False when the processed picture could not be built (the
    // next render tries again).
    bool Render(QWidget* window, const TBasisInfo& pane, std::uint8_t grayPrinter, std::uint8_t forScreen);
    // Same with the scales given directly (pane pixels per 1/100 mm).
    bool Render(double scaleX, double scaleY, std::uint8_t grayPrinter, std::uint8_t forScreen);

    // Draws part of the picture. source: in pixels of the unrotated,
    // unmirrored picture (display pixels with useDisplayBitmap, DIB pixels
    // otherwise); dest: device pixels. toPrinter set: drawn onto printer at
    // dest, the result is null. Otherwise the result is a new bitmap of
    // dest's size (null when dest is empty).
    QImage DrawTo(QWidget* window, QPainter* printer, TRect source, TRect dest, std::uint8_t useDisplayBitmap,
                  std::uint8_t toPrinter) const;

    void BuildColorTables();

    void GetSettings(TDIBSettings& settings) const;
    // Stores the factors as given (values outside their setter's range, and
    // NaN, take the nearest valid value); does not set Dirty.
    void SetSettings(const TDIBSettings& settings);

    // Resolution used when a picture has none at render time (the JPEG fallback).
    static constexpr std::int32_t kFallbackPelsPerMeter = 3000;
    // Below about 1 dpi a picture would be kilometres wide.
    static constexpr std::int32_t kMinPelsPerMeter = 40;
    // Largest side of a display bitmap; a picture larger on the pane than this
    // is only reachable through a broken resolution.
    static constexpr std::int32_t kMaxDisplaySide = 8192;

private:
    // The source bitmap depends only on the source and the display size; a
    // print render (which rebuilds everything else) leaves it alone.
    bool sourceBitmapStale_ = false;

    void FreeSource();
    void FreeProcessed();
    bool TakeSource(TDibHandle h);
    // After a file's block was taken: a resolution it lacks by the file
    // kind's rules. fileName: the file, for a BMP file's own header; empty
    // when there is none to read.
    void ResolutionFallbacks(TPictureFileKind kind, const QString& fileName);
    TDibHandle BuildProcessed(bool forScreen) const;
};

// The whole DIB scaled into a width x height image by area averaging,
// straight from the rows (no full-size intermediate). Null on failure.
QImage ScaleDibToImage(TDibHandle h, const TDibPalette& palette, std::int32_t width, std::int32_t height);
