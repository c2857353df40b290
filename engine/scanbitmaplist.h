// The copy job: the page pictures, the frames on the original and the places
// on the copy, the overlay objects, the paper formats of both sides and the
// scale that couples them, the job's options; the drawing of both panes and
// the mouse handling that drags frames, tiles and objects.
#pragma once

#include "engine/paperformats.h"
#include "engine/rectlist.h"
#include "platform/win/globalmem.h"
#include "platform/win/wintypes.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TBasisInfo;
class TDIB;
class TDruckerInfo;
class TScannerInfo;
class TTwainPanel;

namespace ui {
class PaintBox;
}

// Paint box tags of the two panes.
inline constexpr std::int32_t kScannerPaneTag = 1;
inline constexpr std::int32_t kCopyPaneTag = 2;

class TScanBitmapList {
public:
    // scannerInfo: the scanner bed's model; druckerInfo: the printer page's.
    // Neither is owned. Ends the program when the default picture is missing.
    TScanBitmapList(TBasisInfo* scannerInfo, TDruckerInfo* druckerInfo);
    ~TScanBitmapList();
    TScanBitmapList(const TScanBitmapList&) = delete;
    TScanBitmapList& operator=(const TScanBitmapList&) = delete;

    // Runs when a system file is missing; the default throws win::ProgramEnd,
    // which the main block or the window layer turns into the program's end.
    // Tests replace it.
    static std::function<void()> EndProgram;

    QImage FramePattern;   // 8 x 8, black and white stripes
    QImage SelectPattern;  // 8 x 8, red and white stripes
    double ScalePercent = 100;
    bool Busy = false;
    bool Mirror = false;
    bool Rotate = false;
    std::uint8_t ColorDepth = 4;
    std::uint8_t Quality = 1;
    TPaperFormat OriginalFormat;
    TPaperFormat CopyFormat;
    double Scale = 1.0;
    std::vector<TDibHandle> ScannedHandles;
    std::unique_ptr<TRectList> OriginalList;
    std::vector<std::unique_ptr<TDIB>> Pictures;
    std::int32_t Current = 0;
    std::unique_ptr<TRectList> CopyList;
    std::vector<QImage> Thumbnails;
    std::int32_t AnimPhase = 0;
    std::int32_t Copies = 1;
    bool Collate = false;

    TBasisInfo* ScannerInfo = nullptr;
    TDruckerInfo* DruckerInfo = nullptr;

    void ResetJob();
    double GetScale() const { return Scale; }
    void UpdateScale();
    double MinScale() const;
    double MaxScale() const;
    void SetScale(double x);
    void UpdateOriginalPage();
    void SetCopyFormat(const TPaperFormat& f);
    void SetOriginalFormat(const TPaperFormat& f);
    bool GetRotate() const { return Rotate; }
    void SetRotate(bool v);
    bool GetMirror() const { return Mirror; }
    void SetMirror(bool v);
    std::uint8_t GetColorDepth() const { return ColorDepth; }
    void SetColorDepth(std::uint8_t v);
    std::uint8_t GetQuality() const { return Quality; }
    void SetQuality(std::uint8_t v);

    // Panes.
    void Paint(ui::PaintBox* box, bool framesOnly);
    void AnimateFrames(ui::PaintBox* box);
    void UpdateCursor(std::int32_t x, std::int32_t y, ui::PaintBox* box);
    bool MouseDown(ui::PaintBox* box, std::int32_t x, std::int32_t y);
    void MouseMove(ui::PaintBox* box, QWidget* window, std::int32_t x, std::int32_t y, TRect& invalid);
    void BuildThumbnails(QWidget* window);
    void BuildObjectBitmaps(QWidget* window);
    void BuildPrinterObjectBitmaps();
    void CopyToClipboard();

    // Prints the job as the print command rendered it (engine/printcommand).
    void Print();

    // Picture list. A picture the job's memory budget has no room for is
    // refused before it is decoded; MemoryRefused then says why the last add
    // or paste added nothing.
    bool AddPictureFromFile(QWidget* scannerWindow, QWidget* copyWindow, const QString& fileName);
    bool PasteFromClipboard(QWidget* scannerWindow, QWidget* copyWindow);
    bool MemoryRefused = false;
    void DeletePicture(std::int32_t i);
    void DeleteAllPictures();
    void NewCopy();

    // A new picture with the job's settings (origin 0, 0, covering the bed).
    std::unique_ptr<TDIB> NewPicture() const;

    // Scanning into the job (scanning.cpp): the preview of the whole bed into
    // picture 0, the final scan that adds one page per transferred picture,
    // the scanner panel's OnAcquired handler, and the bytes of one final scan.
    void PreviewScan(QWidget* scannerWindow, QWidget* copyWindow);
    void Scan(QWidget* scannerWindow, QWidget* copyWindow);
    // Keeps a page only when the job's memory budget has room for it;
    // PagesOverBudget counts the pages of the last scan that were not kept.
    void CollectScannedImage(TTwainPanel* sender);
    std::size_t PagesOverBudget = 0;
    std::int32_t EstimatedFileSize() const;
    // The scanner model, when ScannerInfo is one.
    TScannerInfo* Scanner() const;

private:
    // A final scan's transfer is running: its pages are held to the budget
    // as they come (the handler stays assigned for previews as well).
    bool collectingPages_ = false;
    bool loadDefaultPicture(TDIB& picture) const;
    void renderForScreen(TDIB& picture, QWidget* scannerWindow) const;
    bool grayPrinter() const;
    // The pane's base (background, picture, thumbnails, covers and
    // highlighters) under the frames, texts and handles.
    QImage scannerBase_;
    QImage copyBase_;
    void paintBase(ui::PaintBox* box);
    void paintFrames(ui::PaintBox* box);
};
