// Scanning into the copy job: the preview scan of the whole bed into picture
// 0, the final scan that negotiates pixel type, feeder, resolution, frame,
// brightness and contrast and adds one page per transferred picture, and the
// estimated file size of one final scan.
//
// Where these steps differ from their first version, on purpose:
// - The panel's last picture is forgotten before each scan. A scan that
//   brings nothing then leaves picture 0 as it was, instead of handing it a
//   block that a page already owns.
// - A transferred block without a readable header adds no page.
// - A scanned length of zero (or one that gives no usable resolution) keeps
//   the resolution the driver wrote into the picture.
// - The file-size estimate is computed in 64 bits and capped at the largest
//   32-bit value.
// - The job's memory budget holds for scans: a scan whose page would not fit
//   what the job has left is not started, where the page's size is known
//   before (the program sets frame and resolution); a page that arrives
//   without room is not kept, and the user is told how many were not.
#include "engine/devicemodel.h"
#include "engine/druckerinfo.h"
#include "engine/jobmemory.h"
#include "engine/pagepicture.h"
#include "engine/pixelroutines.h"
#include "engine/rectlist.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"
#include "twain/twaincapabilities.h"
#include "twain/twainpanel.h"
#include "platform/ui/statusbar.h"
#include "platform/win/dib.h"
#include "platform/win/globalmem.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace {

void ScanStatus(const QString& text)
{
    if (MainStatusBar)
        MainStatusBar->setPanelText(kProgressPanel, text);
    QCoreApplication::processEvents();
}

void ScanStatus(int number)
{
    ScanStatus(LoadText(number));
}

QString PixelTypeNameOf(const TScannerInfo& scanner, int depth)
{
    switch (depth) {
    case 1:
        return QStringLiteral("Schwarzweiß");
    case 2:
        return QStringLiteral("Graustufen");
    case 3:
        return scanner.PixelTypes.contains(QStringLiteral("Farbpalette")) ? QStringLiteral("Farbpalette")
                                                                           : QStringLiteral("Echtfarben");
    default:
        return QStringLiteral("Echtfarben");
    }
}

bool PreviewFlagOf(const TScannerInfo& scanner, int depth)
{
    switch (depth) {
    case 1:
        return scanner.SWFrei;
    case 2:
        return scanner.GrauFrei;
    case 3:
        return scanner.PaletteFrei;
    case 4:
        return scanner.EchtFrei;
    default:
        return false;
    }
}

// Pixels per metre of `pixels` over `inches`; empty when that gives no
// usable resolution (no length, or a result outside 1 .. 2^31-1).
std::optional<std::int32_t> PelsPerMeter(double inches, std::int32_t pixels)
{
    if (!(inches > 0) || !std::isfinite(inches))
        return std::nullopt;
    const std::optional<std::int32_t> v = win::NearestInt32(100.0 / (inches * 2.54) * pixels);
    if (!v || *v < 1)
        return std::nullopt;
    return v;
}

// Writes the resolution of a scan of width x height inches into the block's
// header; a side that gives none keeps the driver's value.
void SetScannedResolution(TDibHandle h, double width, double height)
{
    if (!h || GlobalSize(h) < kInfoHeaderSize)
        return;
    void* p = GlobalLock(h);
    if (!p)
        return;
    BITMAPINFOHEADER header = dib::GetInfoHeader(p);
    if (const std::optional<std::int32_t> x = PelsPerMeter(width, header.biWidth))
        header.biXPelsPerMeter = *x;
    if (const std::optional<std::int32_t> y = PelsPerMeter(height, std::abs(header.biHeight)))
        header.biYPelsPerMeter = *y;
    dib::PutInfoHeader(p, header);
    GlobalUnlock(h);
}

bool HasReadableHeader(TDibHandle h)
{
    BITMAPINFOHEADER header;
    return h && ReadDibHeader(h, header) && header.biWidth > 0 && header.biHeight != 0;
}

// The block of a scan of width x height inches at these resolutions and
// pixel type: what a page of it takes in the job. 0 when it cannot be told.
std::uint64_t ExpectedScanBytes(double width, double height, std::int32_t dpiX, std::int32_t dpiY,
                                const QString& pixelType)
{
    const std::optional<std::int64_t> w = win::NearestInt64(width * dpiX);
    const std::optional<std::int64_t> h = win::NearestInt64(height * dpiY);
    if (!w || !h || *w <= 0 || *h <= 0 || *w > std::numeric_limits<std::int32_t>::max() ||
        *h > std::numeric_limits<std::int32_t>::max())
        return 0;
    BITMAPINFOHEADER header;
    header.biWidth = static_cast<std::int32_t>(*w);
    header.biHeight = static_cast<std::int32_t>(*h);
    header.biBitCount = pixelType == QStringLiteral("Schwarzweiß") ? 1
                        : pixelType == QStringLiteral("Echtfarben") ? 24
                                                                      : 8;
    return PictureBlockBytes(header);
}

void ShowMemoryMessage(const QString& german, const QString& english)
{
    win::MessageBox(nullptr, LanguageFlag == 1 ? english : german, QStringLiteral("Tessolan 2000"),
                    win::MB_OK | win::MB_ICONEXCLAMATION);
}

// Tells that a scan is not started: a page of it needs `page` bytes, the job
// has room for `room` more.
void ShowScanRefused(std::uint64_t page, std::uint64_t room)
{
    const QString pageMb = QString::number((page + 999999) / 1000000);
    const QString roomMb = QString::number(room / 1000000);
    const QString budgetMb = QString::number(JobMemoryBudget() / 1000000);
    ShowMemoryMessage(
        QStringLiteral("Der Scan wird nicht gestartet: Eine gescannte Seite braucht %1 MB Speicher, der Auftrag hat "
                       "nur noch %2 MB frei (höchstens %3 MB für alle Bilder). Löschen Sie Seiten, oder wählen Sie "
                       "einen kleineren Rahmen oder eine geringere Auflösung.")
            .arg(pageMb, roomMb, budgetMb),
        QStringLiteral("The scan is not started: a scanned page needs %1 MB of memory, and the job has only %2 MB "
                       "left (at most %3 MB for all pictures). Delete pages, or choose a smaller frame or a lower "
                       "resolution.")
            .arg(pageMb, roomMb, budgetMb));
}

const TDIB* AdjustmentSource(const TScanBitmapList& job, const TScannerInfo& scanner)
{
    const std::size_t i = scanner.VonAktuellemBild && job.Current >= 0 &&
                                  static_cast<std::size_t>(job.Current) < job.Pictures.size()
                              ? static_cast<std::size_t>(job.Current)
                              : 0;
    return job.Pictures.empty() ? nullptr : job.Pictures[i].get();
}

// Switches the feeder on or off and sets how many pages it transfers.
void SetupFeeder(TScannerInfo& scanner, TTwainCapabilities& caps)
{
    if (scanner.ScannerTyp == kFlatbed || scanner.FeederChoice.isEmpty() || !caps.HasFeeder())
        return;
    ScanStatus(QStringLiteral("Setze Feedereinstellung..."));
    if (scanner.FeederChoice == QStringLiteral("Flachbrett Scan")) {
        if (caps.SetFeederEnabled(false) != crOk)
            ShowTextMessage(122, win::MB_ICONEXCLAMATION);
        return;
    }
    caps.SetFeederEnabled(true);
    caps.SetAutoFeed(false);
    int count = -1;
    if (scanner.FeederChoice != QStringLiteral("Alle Seiten")) {
        const QString number = scanner.FeederChoice.section(u' ', 0, 0);
        bool ok = false;
        count = number.toInt(&ok);
        if (!ok || count < 1)
            return;
    }
    caps.SetTransferCount(count);
}

}  // namespace

TScannerInfo* TScanBitmapList::Scanner() const
{
    return dynamic_cast<TScannerInfo*>(ScannerInfo);
}

void TScanBitmapList::CollectScannedImage(TTwainPanel* sender)
{
    if (!sender || !sender->DibHandle)
        return;
    if (collectingPages_ && PictureMemory(sender->DibHandle) > JobMemoryRoom(*this, ScannedHandles)) {
        GlobalFree(sender->DibHandle);
        sender->DibHandle = 0;
        ++PagesOverBudget;
        return;
    }
    ScannedHandles.push_back(sender->DibHandle);
}

void TScanBitmapList::PreviewScan(QWidget* scannerWindow, QWidget* copyWindow)
{
    TScannerInfo* scanner = Scanner();
    if (!scanner || !scanner->TwainPanel || Pictures.empty())
        return;
    TTwainPanel& panel = *scanner->TwainPanel;
    if (panel.Capabilities().Busy)
        return;
    ScanStatus(117);
    const int depth = ColorDepth;
    double bedWidth = 0;
    double bedHeight = 0;
    if (!scanner->UseUI) {
        TTwainCapabilities& caps = panel.Capabilities();
        caps.SetPixelTypeByName(PixelTypeNameOf(*scanner, depth));
        caps.UseFixedPreviewResolution = PreviewFlagOf(*scanner, depth);
        if (caps.UseFixedPreviewResolution && depth >= 1 && depth < kColorDepths)
            caps.PreviewResolution = scanner->Resolutions[static_cast<std::size_t>(depth)][4].X;
        bedWidth = caps.GetPhysicalWidth();
        bedHeight = caps.GetPhysicalHeight();
        if (caps.UseFixedPreviewResolution) {
            const std::uint64_t page = ExpectedScanBytes(bedWidth, bedHeight, caps.PreviewResolution,
                                                         caps.PreviewResolution, PixelTypeNameOf(*scanner, depth));
            const std::uint64_t room = JobMemoryRoom(*this, {}, Pictures[0].get());
            if (page > room) {
                ShowScanRefused(page, room);
                ScanStatus(QString());
                return;
            }
        }
    }
    panel.ReleaseHandle = false;
    panel.DibHandle = 0;
    panel.SilentScan = !scanner->UseUI;
    ScanStatus(118);
    if (panel.SilentScan)
        panel.AcquirePreview();
    else
        panel.Acquire();
    ScanStatus(119);
    panel.SilentScan = false;

    const TDibHandle scanned = panel.DibHandle;
    panel.DibHandle = 0;
    if (!HasReadableHeader(scanned)) {
        if (scanned)
            GlobalFree(scanned);
        ShowTextMessage(120, win::MB_ICONEXCLAMATION);
    } else if (PictureMemory(scanned) > JobMemoryRoom(*this, {}, Pictures[0].get())) {
        // The preview the job has no room for leaves the old one in place.
        GlobalFree(scanned);
        const QString reason = JobMemoryReason(JobMemoryBudget(), true);
        ShowMemoryMessage(QStringLiteral("Die Vorschau wurde nicht übernommen: ") + reason + u'.',
                          QStringLiteral("The preview was not taken: ") + reason + u'.');
    } else {
        TDIB& picture = *Pictures[0];
        if (!scanner->UseUI) {
            if (scanner->HelligkeitScann) {
                if (const TDIB* from = AdjustmentSource(*this, *scanner)) {
                    picture.ScanBrightness = from->BrightnessFactor;
                    picture.ScanContrast = from->ContrastFactor;
                }
            }
            SetScannedResolution(scanned, bedWidth, bedHeight);
        }
        picture.ScanAdjusted = scanner->HelligkeitScann ? 1 : 0;
        picture.AssignDib(scanned);
        renderForScreen(picture, scannerWindow);
        Current = 0;
        BuildThumbnails(copyWindow);
    }
    ScanStatus(121);
}

void TScanBitmapList::Scan(QWidget* scannerWindow, QWidget* copyWindow)
{
    TScannerInfo* scanner = Scanner();
    if (!scanner || !scanner->TwainPanel || Pictures.empty())
        return;
    TTwainPanel& panel = *scanner->TwainPanel;
    if (panel.Capabilities().Busy)
        return;
    bool frameRefused = false;
    ScanStatus(117);
    ScannedHandles.clear();
    panel.OnAcquired = [this](TTwainPanel* sender) { CollectScannedImage(sender); };
    ScanStatus(QStringLiteral("Farbwerte setzen..."));

    const int depth = ColorDepth;
    const int quality = Quality;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double width = 0;
    double height = 0;
    const bool oneTile = OriginalList && OriginalList->TileCount() == 1;
    if (scanner->UseUI) {
        panel.SilentScan = false;
    } else {
        TTwainCapabilities& caps = panel.Capabilities();
        caps.SetPixelTypeByName(PixelTypeNameOf(*scanner, depth));
        SetupFeeder(*scanner, caps);

        ScanStatus(QStringLiteral("Setze Auflösung..."));
        if (depth >= 0 && depth < kColorDepths && quality >= 0 && quality < kQualityColumns) {
            const TResolution r = scanner->Resolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(quality)];
            caps.SetXResolution(r.X);
            caps.SetYResolution(r.Y);
        }

        ScanStatus(QStringLiteral("Setze Rahmeneinstellung..."));
        const double bedWidth = caps.GetPhysicalWidth();
        const double bedHeight = caps.GetPhysicalHeight();
        if (scanner->GesamtScann) {
            right = bedWidth;
            bottom = bedHeight;
            // No frame of ours goes to the source, but the panel sends the
            // frame the capabilities hold: that must be the whole bed, not
            // what an earlier scan left there.
            panel.EnableScanFrame();
            caps.Frame.SetLeft(0);
            caps.Frame.SetTop(0);
            caps.Frame.SetRight(bedWidth);
            caps.Frame.SetBottom(bedHeight);
        } else {
            if (oneTile) {
                const TRect& tile = OriginalList->Tiles[0];
                left = tile.Left / 1000.0 / 2.54;
                top = tile.Top / 1000.0 / 2.54;
                right = tile.Right / 1000.0 / 2.54;
                bottom = tile.Bottom / 1000.0 / 2.54;
            } else {
                right = bedWidth;
                bottom = bedHeight;
            }
            left = std::min(left, bedWidth);
            right = std::min(right, bedWidth);
            top = std::min(top, bedHeight);
            bottom = std::min(bottom, bedHeight);
            // Some sources refuse a frame that reaches the bed's edge exactly.
            static constexpr double kShrink[3] = {0, 0.01, 0.11};
            std::int32_t result = crFailure;
            double sentRight = right;
            double sentBottom = bottom;
            for (const double less : kShrink) {
                sentRight = right - less;
                sentBottom = bottom - less;
                caps.ResetImageLayout();
                panel.EnableScanFrame();
                caps.Frame.SetLeft(left);
                caps.Frame.SetRight(sentRight);
                caps.Frame.SetTop(top);
                caps.Frame.SetBottom(sentBottom);
                result = caps.ApplyImageLayout();
                if (result == crOk || result == crCheckStatus)
                    break;
            }
            if (result == crOk || result == crCheckStatus) {
                right = sentRight;
                bottom = sentBottom;
            } else {
                frameRefused = true;
                right -= 0.01;
                bottom -= 0.01;
            }
            if (result == crCheckStatus && caps.ReadImageLayout() == crOk) {
                left = caps.Frame.Left;
                top = caps.Frame.Top;
                right = caps.Frame.Right;
                bottom = caps.Frame.Bottom;
            }
        }

        ScanStatus(QStringLiteral("Setze Helligkeitseinstellung..."));
        width = right - left;
        height = bottom - top;
        if (scanner->HelligkeitScann) {
            const TDIB* from = AdjustmentSource(*this, *scanner);
            const bool canAdjust = caps.GetCapabilityInfo(twcaps::Contrast).Valid &&
                                   caps.GetCapabilityInfo(twcaps::Brightness).Valid;
            if (from && canAdjust) {
                const std::optional<std::int32_t> brightness = win::NearestInt32(from->BrightnessFactor * 1000.0);
                const std::optional<std::int32_t> contrast = win::NearestInt32(from->ContrastFactor * 1000.0);
                if (brightness && contrast) {
                    caps.SetBrightness(*brightness);
                    caps.SetContrast(*contrast - 1000.0);
                }
            }
        }
        panel.SilentScan = true;
    }

    if (!scanner->UseUI) {
        // The program chose frame, resolution and pixel type: the size of a
        // page is known before the scan starts.
        std::uint64_t page = 0;
        if (depth >= 1 && depth < kColorDepths && quality >= 0 && quality < kQualityColumns) {
            const auto d = static_cast<std::size_t>(depth);
            const auto q = static_cast<std::size_t>(quality);
            // An unset resolution leaves the source its own; the table's
            // figure stands in, as in the size estimate.
            const TResolution set = scanner->Resolutions[d][q];
            const TResolution builtIn = DefaultResolutions[d][q];
            page = ExpectedScanBytes(width, height, set.X == -1 ? builtIn.X : set.X, set.Y == -1 ? builtIn.Y : set.Y,
                                     PixelTypeNameOf(*scanner, depth));
        }
        const std::uint64_t room = JobMemoryRoom(*this);
        if (page > room) {
            ShowScanRefused(page, room);
            ScanStatus(QString());
            return;
        }
    }

    ScanStatus(QStringLiteral("Setze Transfermode..."));
    panel.ReleaseHandle = false;
    panel.DibHandle = 0;
    PagesOverBudget = 0;
    ScanStatus(118);
    collectingPages_ = true;
    if (panel.SilentScan)
        panel.AcquireSelection();
    else
        panel.Acquire();
    collectingPages_ = false;
    ScanStatus(119);
    panel.SilentScan = false;
    // Every block now belongs to the pages made below.
    panel.DibHandle = 0;

    if (PagesOverBudget > 0) {
        const QString count = QString::number(PagesOverBudget);
        const QString reason = JobMemoryReason(JobMemoryBudget(), true);
        ShowMemoryMessage(
            (PagesOverBudget == 1 ? QStringLiteral("Eine gescannte Seite wurde nicht übernommen: ")
                                  : QStringLiteral("%1 gescannte Seiten wurden nicht übernommen: ").arg(count)) +
                reason + u'.',
            (PagesOverBudget == 1 ? QStringLiteral("A scanned page was not added: ")
                                  : QStringLiteral("%1 scanned pages were not added: ").arg(count)) +
                reason + u'.');
    }
    if (ScannedHandles.empty()) {
        if (PagesOverBudget == 0)
            ShowTextMessage(frameRefused ? 123 : 120, win::MB_ICONEXCLAMATION);
    } else {
        const bool placed = !scanner->UseUI && !scanner->GesamtScann && oneTile;
        const TTwainFrame& frame = panel.Capabilities().Frame;
        const TDIB* first = Pictures[0].get();
        bool added = false;
        for (const TDibHandle h : ScannedHandles) {
            if (!HasReadableHeader(h)) {
                if (h)
                    GlobalFree(h);
                continue;
            }
            std::int32_t originX = 0;
            std::int32_t originY = 0;
            if (placed) {
                originX = win::NearestInt32(frame.Left * 2540.0).value_or(0);
                originY = win::NearestInt32(frame.Top * 2540.0).value_or(0);
                OriginalList->Locked = true;
            }
            auto picture = std::make_unique<TDIB>(originX, originY, placed ? 1 : 0, Rotate, Mirror, ColorDepth,
                                                  grayPrinter() ? 1 : 0);
            picture->ScanAdjusted = scanner->HelligkeitScann && !scanner->UseUI ? 1 : 0;
            if (picture->ScanAdjusted) {
                if (const TDIB* from = AdjustmentSource(*this, *scanner)) {
                    picture->ScanBrightness = from->BrightnessFactor;
                    picture->ScanContrast = from->ContrastFactor;
                }
            }
            picture->SetBrightness(first->GetBrightness());
            picture->SetContrast(first->GetContrast());
            picture->SetSaturation(first->GetSaturation());
            picture->SetGamma(first->GetGamma());
            picture->SetSharpness(first->GetSharpness());
            if (!scanner->UseUI)
                SetScannedResolution(h, width, height);
            if (!picture->AssignDib(h))
                continue;
            renderForScreen(*picture, scannerWindow);
            Pictures.push_back(std::move(picture));
            added = true;
        }
        if (added) {
            Current = static_cast<std::int32_t>(Pictures.size()) - 1;
            BuildThumbnails(copyWindow);
        } else {
            ShowTextMessage(120, win::MB_ICONEXCLAMATION);
        }
    }
    ScanStatus(121);
}

std::int32_t TScanBitmapList::EstimatedFileSize() const
{
    const TScannerInfo* scanner = Scanner();
    const int depth = ColorDepth;
    const int quality = Quality;
    if (!scanner || !OriginalList || OriginalList->Tiles.empty() || depth < 1 || depth > 4 || quality < 0 ||
        quality >= kQualityColumns)
        return 0;
    const TResolution& set = scanner->Resolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(quality)];
    const TResolution& builtIn = DefaultResolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(quality)];
    const std::int32_t dpiX = set.X == -1 ? builtIn.X : set.X;
    const std::int32_t dpiY = set.Y == -1 ? builtIn.Y : set.Y;
    const TRect& tile = OriginalList->Tiles[0];
    const std::optional<std::int64_t> w =
        win::NearestInt64(static_cast<double>(tile.Right - tile.Left) / 2540.0 * dpiX);
    const std::optional<std::int64_t> h =
        win::NearestInt64(static_cast<double>(tile.Bottom - tile.Top) / 2540.0 * dpiY);
    if (!w || !h || *w <= 0 || *h <= 0)
        return 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (*w > kMax || *h > kMax)
        return static_cast<std::int32_t>(kMax);
    // Both factors stay below 2^31, so their product fits 64 bits.
    std::int64_t bytes = *w * *h;
    if (depth == 1)
        bytes /= 8;
    else if (depth == 4)
        bytes = bytes > kMax ? kMax : bytes * 3;
    return static_cast<std::int32_t>(std::min(bytes, kMax));
}
