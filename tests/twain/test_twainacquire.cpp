// The acquisition and the three transfers: against SANE's test backend for
// the pictures themselves, against a scripted source for the failures and
// the exact block layouts.
#include "twain/twainacquire.h"

#include "twain/twaincapabilities.h"

#include "tests/twain/twaintesting.h"

#include "platform/win/dib.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace twaintesting;

namespace {

// Runs acquisitions through TWAcquire and checks what reaches a Receiver: the DIB handles, their
// bytes and whether the session is still open at each hand-over. Tests that call installReal scan
// from the test backend; those built on Scripted put a function in `answer` that replies to the
// calls it wants to control and passes on the rest, with MemorySource as a ready-made reply for
// strip transfers. Their usual path is run(): queue images, acquire, raise MSG_XFERREADY, pump
// messages until the session closes, then inspect receiver.handles. Mechanism 0 is the native
// transfer, 1 memory and 2 file.
std::vector<std::uint8_t> Bytes(TDibHandle h, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    std::vector<std::uint8_t> v(p, p + n);
    GlobalUnlock(h);
    return v;
}

// Returns a copy, so the header stays usable after the block is unlocked or freed.
BITMAPINFOHEADER Header(TDibHandle h)
{
    const void* p = GlobalLock(h);
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(p);
    GlobalUnlock(h);
    return hd;
}

class Acquire : public TwainTest {
protected:
    void SetUp() override
    {
        TwainTest::SetUp();
        init();
    }
};

// A small frame in a given pixel type on the real source, then an
// acquisition by the given mechanism.
std::vector<std::uint8_t> ScanReal(int mechanism, const char* pixelType, Receiver& receiver)
{
    TTwainCapabilities caps;
    // The setters work on values read before: without this refresh they answer TWCC_BADVALUE, as
    // the feeder test shows for the resolution.
    caps.RefreshAllCapabilities();
    EXPECT_EQ(caps.SetPixelTypeByName(QString::fromUtf8(pixelType)), crOk);
    EXPECT_EQ(caps.SetXResolution(30), crOk);
    caps.Frame.SetLeft(0);
    caps.Frame.SetTop(0);
    // 2.5 wide at a resolution of 30 gives the 75 pixels of biWidth that the caller expects.
    caps.Frame.SetRight(2.5);
    caps.Frame.SetBottom(1.5);
    const std::int32_t rc = caps.ApplyImageLayout();
    // crCheckStatus also passes: in TWAIN it means that the source took the layout but adjusted a
    // value to what it can do.
    EXPECT_TRUE(rc == crOk || rc == crCheckStatus);
    EXPECT_EQ(caps.SetIndicators(false), TWCC_BADVALUE) << "never read: an empty item";
    // RefreshAllCapabilities does not read the indicators, so they need a refresh of their own
    // before they can be switched off.
    caps.RefreshIndicators();
    EXPECT_EQ(caps.SetIndicators(false), crOk);
    EXPECT_TRUE(TWAcquire(0, 1, mechanism));
    EXPECT_EQ(AfterTransferMode, 1);
    RunUntilClosed(&receiver);
    EXPECT_FALSE(TWIsDSMOpen()) << "the last image closes the session";
    EXPECT_EQ(AfterTransferMode, 0);
    // An empty result stands for a missing picture; the caller's size checks then stop the test
    // before a header is read from nothing.
    if (receiver.handles.size() != 1 || !receiver.handles[0])
        return {};
    const TDibHandle h = receiver.handles[0];
    const BITMAPINFOHEADER hd = Header(h);
    // Only header, colour table and pixels are compared. The block itself may be larger by an
    // amount that depends on the mechanism, such as the 14 extra bytes after a file transfer.
    return Bytes(h, dib::PixelOffset(hd) + dib::ImageBytes(hd));
}

}  // namespace

TEST_F(Acquire, TheThreeMechanismsGiveTheSamePicture)
{
    installReal();
    for (const char* type : {"Echtfarben", "Graustufen", "Schwarzweiß"}) {
        std::vector<std::uint8_t> dibs[3];
        QString fileName;
        for (int mech = 0; mech < 3; ++mech) {
            Receiver receiver;
            dibs[mech] = ScanReal(mech, type, receiver);
            ASSERT_EQ(receiver.handles.size(), 1u) << type << " mechanism " << mech;
            if (mech == 2) {
                EXPECT_FALSE(QFileInfo::exists(TransferFileName)) << "the transfer file is gone";
                const BITMAPINFOHEADER hd = Header(receiver.handles[0]);
                // The block is as long as the whole BMP file: the 14 bytes of the file header are
                // gone from the front but still counted in the size, left over at the end.
                EXPECT_EQ(GlobalSize(receiver.handles[0]), dib::PixelOffset(hd) + dib::ImageBytes(hd) + 14);
            }
        }
        // GetInfoHeader reads 40 bytes from the vector, so a failed scan, which gives an empty
        // one, has to stop here.
        ASSERT_GE(dibs[0].size(), 40u);
        const BITMAPINFOHEADER hd = dib::GetInfoHeader(dibs[0].data());
        EXPECT_EQ(hd.biWidth, 75);
        EXPECT_GT(hd.biHeight, 0);
        EXPECT_EQ(dibs[0], dibs[1]) << "memory differs for " << type;
        EXPECT_EQ(dibs[0], dibs[2]) << "file differs for " << type;
    }
}

TEST_F(Acquire, FeederPagesArriveOneByOneAndTheSessionEndsAfterTheLast)
{
    installReal();
    TTwainCapabilities caps;
    ASSERT_EQ(caps.SetXResolution(10), TWCC_BADVALUE) << "never read";
    caps.RefreshAllCapabilities();
    ASSERT_EQ(caps.SetXResolution(10), crOk);
    ASSERT_EQ(caps.SetFeederEnabled(true), crOk);
    caps.RefreshIndicators();
    ASSERT_EQ(caps.SetIndicators(false), crOk);
    ASSERT_TRUE(TWAcquire(0, 1, 0));
    Receiver receiver;
    std::vector<bool> openAtImage;
    // Runs at each hand-over, so the vector holds one entry per image telling whether the session
    // was still open at that moment.
    receiver.onImage = [&] { openAtImage.push_back(TWIsDSMOpen()); };
    RunUntilClosed(&receiver);
    // The test backend's feeder holds ten pages before it reports that it is empty.
    ASSERT_EQ(receiver.handles.size(), 10u);
    for (TDibHandle h : receiver.handles)
        EXPECT_TRUE(win::IsLiveBlock(h));
    EXPECT_EQ(openAtImage.front(), true);
    EXPECT_EQ(openAtImage.back(), false) << "the session was closed before the last hand-over";
}

TEST_F(Acquire, NotAcceptingLeavesTheSourceWaiting)
{
    installReal();
    ASSERT_TRUE(TWAcquire(0, 0, 0));
    Receiver receiver;
    // The session is meant to stay open here, so a fixed number of turns replaces the wait for its
    // end.
    for (int i = 0; i < 20; ++i)
        ProcessTWMessage(nullptr, &receiver);
    EXPECT_TRUE(receiver.handles.empty());
    EXPECT_TRUE(TWIsDSEnabled());
}

TEST_F(Acquire, AnAlreadyEnabledSourceIsEnabledAnewAndScans)
{
    installReal();
    // Walks up by hand through the three states, manager open, source open, source enabled, so
    // that TWAcquire finds the last one already reached.
    ASSERT_TRUE(TWOpenDSM());
    ASSERT_TRUE(TWOpenDS());
    ASSERT_TRUE(TWEnableDS(0));
    ASSERT_TRUE(TWAcquire(0, 1, 0));
    EXPECT_EQ(AfterTransferMode, 1);
    Receiver receiver;
    RunUntilClosed(&receiver);
    EXPECT_EQ(receiver.handles.size(), 1u);
    EXPECT_FALSE(TWIsDSOpen());
}

TEST_F(Acquire, ClosingTheSourceDialogClosesTheSession)
{
    installReal();
    // 65535 as the first argument brings up the source's own dialog; the scans above pass 0 and
    // run without it.
    ASSERT_TRUE(TWAcquire(65535, 1, 0));
    QDialog* ui = nullptr;
    // TWAcquire hands out no pointer to the dialog, so it is looked up by object name among the
    // visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TwainSourceUI") && w->isVisible())
            ui = qobject_cast<QDialog*>(w);
    ASSERT_NE(ui, nullptr);
    ui->findChild<QAbstractButton*>(QStringLiteral("CloseButton"))->click();
    Receiver receiver;
    RunUntilClosed(&receiver, 50);
    EXPECT_TRUE(receiver.handles.empty());
    EXPECT_FALSE(TWIsDSEnabled());
    EXPECT_FALSE(TWIsDSOpen());
    EXPECT_FALSE(TWIsDSMOpen());
}

TEST_F(Acquire, WithoutSourceManagerTheStartFails)
{
    // No installReal or installScript came before, so there is no manager to load; the accept mode
    // must stay 0 after the failed start.
    EXPECT_FALSE(TWAcquire(0, 1, 0));
    EXPECT_EQ(AfterTransferMode, 0);
}

namespace {

// Fixture for a scripted source. SetUp installs one forwarding function, which looks at the member
// `answer` on each call, so a test can set or replace its replies at any time, even between
// rounds. While `answer` is empty, or when it returns nullopt, the Script deals with the call
// itself.
class Scripted : public Acquire {
protected:
    void SetUp() override
    {
        Acquire::SetUp();
        script.answer = [this](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) -> std::optional<TW_UINT16> {
            if (answer)
                return answer(dg, dat, msg, data);
            return std::nullopt;
        };
        installScript(script);
    }
    // Acquires the given number of images and pumps until the session closes. The ready event is
    // set only after TWAcquire has succeeded, as a source announces a transfer only once it is
    // enabled. The ASSERT leaves run() alone, not the calling test, which goes on to its own
    // checks.
    void run(int mechanism, int images = 1)
    {
        script.pending = static_cast<TW_UINT16>(images);
        ASSERT_TRUE(TWAcquire(0, 1, mechanism));
        script.nextEvent = MSG_XFERREADY;
        RunUntilClosed(&receiver, 100);
    }
    // Counts over the whole log of the script; a test with several rounds clears script.calls
    // first to get the number for one round.
    int calls(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) const { return script.count(dg, dat, msg); }

    Script script;
    Script::Answer answer;
    Receiver receiver;
};

// A memory source: image info, set-up, strips of one row each written top
// down, and what the capabilities of units and flavour answer.
struct MemorySource {
    TW_IMAGEINFO info{};
    TW_UINT32 preferred = 256;
    // Reported from the second set-up call on, so that a source can change its mind between the
    // two.
    TW_UINT32 secondPreferred = 256;
    bool secondSetupFails = false;
    TW_UINT16 units = TWUN_INCHES;
    TW_UINT16 flavor = TWPF_CHOCOLATE;
    std::optional<TW_PALETTE8> palette;
    std::vector<std::vector<std::uint8_t>> rows;  // top row first
    std::uint32_t overrun = 0;                     // claims to have written more than it was given
    bool endless = false;                          // never finishes
    bool infoFails = false;
    // Set-up calls so far; it decides which preferred size is reported and which call
    // secondSetupFails refuses. A MemorySource therefore serves one image and is made anew for
    // each round.
    int setups = 0;
    // Index of the row the next transfer call delivers.
    std::size_t next = 0;

    // Replies to the calls of a memory transfer and returns nullopt for others, which leaves them
    // to the Script. The failure switches are tested before any data is written, so a refused call
    // leaves the caller's structure as it was.
    std::optional<TW_UINT16> answer(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        if (dg == DG_IMAGE && dat == DAT_IMAGEINFO) {
            if (infoFails)
                return TWRC_FAILURE;
            *static_cast<TW_IMAGEINFO*>(data) = info;
            return TWRC_SUCCESS;
        }
        if (dg == DG_CONTROL && dat == DAT_SETUPMEMXFER) {
            ++setups;
            if (setups == 2 && secondSetupFails)
                return TWRC_FAILURE;
            auto* s = static_cast<TW_SETUPMEMXFER*>(data);
            s->MinBufSize = 0;
            s->MaxBufSize = 0xffffffff;
            s->Preferred = setups == 1 ? preferred : secondPreferred;
            return TWRC_SUCCESS;
        }
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY && msg == MSG_GETCURRENT) {
            auto* cap = static_cast<TW_CAPABILITY*>(data);
            // Any capability other than the units gets the flavour, so a test that needs a third
            // one has to answer it itself.
            const TW_UINT16 value = cap->Cap == ICAP_UNITS ? units : flavor;
            cap->ConType = TWON_ONEVALUE;
            // Layout of a packed TW_ONEVALUE: 2 bytes of item type, then a 4-byte item. The 16-bit
            // value fills the first two bytes of the item and GHND has zeroed the other two. By
            // the TWAIN rules the application frees this block.
            cap->hContainer = GlobalAlloc(GHND, 6);
            auto* p = static_cast<std::uint8_t*>(GlobalLock(cap->hContainer));
            const TW_UINT16 type = TWTY_UINT16;
            std::memcpy(p, &type, 2);
            std::memcpy(p + 2, &value, 2);
            GlobalUnlock(cap->hContainer);
            return TWRC_SUCCESS;
        }
        if (dg == DG_IMAGE && dat == DAT_PALETTE8) {
            if (!palette)
                return TWRC_FAILURE;
            *static_cast<TW_PALETTE8*>(data) = *palette;
            return TWRC_SUCCESS;
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGEMEMXFER) {
            auto* m = static_cast<TW_IMAGEMEMXFER*>(data);
            // Success with no bytes, over and over: the source gives no sign of an end, so the
            // acquisition has to give up by itself.
            if (endless) {
                m->BytesWritten = 0;
                return TWRC_SUCCESS;
            }
            if (overrun) {
                // Only the count is false: nothing is written past the buffer. With a buffer of
                // 256 and an overrun of 1 it reports 257.
                m->BytesWritten = m->Memory.Length + overrun;
                return TWRC_SUCCESS;
            }
            // at() throws if more rows are asked for than there are, so a transfer that goes on
            // after TWRC_XFERDONE does not pass unnoticed.
            const std::vector<std::uint8_t>& row = rows.at(next++);
            if (m->Memory.Length < row.size())
                return TWRC_FAILURE;
            std::memcpy(m->Memory.TheMem, row.data(), row.size());
            m->BytesPerRow = static_cast<TW_UINT32>(row.size());
            m->BytesWritten = static_cast<TW_UINT32>(row.size());
            // The last row comes together with TWRC_XFERDONE, not in a call after it: ten rows
            // give nine times TWRC_SUCCESS and then TWRC_XFERDONE.
            return next == rows.size() ? TWRC_XFERDONE : TWRC_SUCCESS;
        }
        return std::nullopt;
    }
};

// Sets only the fields listed here, with one resolution for both axes; the rest, such as
// SamplesPerPixel and Compression, stays 0.
TW_IMAGEINFO Info(std::int32_t w, std::int32_t h, std::int16_t bpp, std::int16_t type, double dpi = 300)
{
    TW_IMAGEINFO info{};
    info.ImageWidth = w;
    info.ImageLength = h;
    info.BitsPerPixel = bpp;
    info.PixelType = type;
    info.XResolution = FloatToFix32(dpi);
    info.YResolution = FloatToFix32(dpi);
    return info;
}

}  // namespace

TEST_F(Scripted, MemoryGreyBlockIsSizedFromThePreferredBuffer)
{
    MemorySource src;
    src.info = Info(100, 10, 8, TWPT_GRAY);
    // Each row is filled with its own number, 0 at the top to 9 at the bottom, so a byte read back
    // tells which row it came from.
    for (int y = 0; y < 10; ++y)
        src.rows.emplace_back(100, static_cast<std::uint8_t>(y));
    answer = [&](auto... a) { return src.answer(a...); };
    run(1);
    ASSERT_EQ(receiver.handles.size(), 1u);
    const TDibHandle h = receiver.handles[0];
    ASSERT_NE(h, 0u);
    // 40 bytes of header, 1024 of colour table and 1024 for pixels: the picture needs 1000 bytes,
    // which takes four buffers of 256.
    EXPECT_EQ(GlobalSize(h), 2088u);
    const BITMAPINFOHEADER hd = Header(h);
    EXPECT_EQ(hd.biClrUsed, 256u);
    EXPECT_EQ(hd.biSizeImage, 1000u);
    // 300 per inch / 0.0254 = 11811.02 per metre.
    EXPECT_EQ(hd.biXPelsPerMeter, 11811);
    const std::vector<std::uint8_t> b = Bytes(h, 40 + 1024 + 1000);
    // Blue byte of entry 7 in the grey ramp, at four bytes an entry.
    EXPECT_EQ(b[40 + 4 * 7], 7);
    EXPECT_EQ(b[40 + 1024], 9) << "the bottom row comes first";
    // Offset 900 is the tenth and last row of the block, which holds the top row of the picture.
    EXPECT_EQ(b[40 + 1024 + 900], 0);
    EXPECT_FALSE(TWIsDSMOpen());
}

TEST_F(Scripted, MemoryPixelsPerMetreFollowTheUnits)
{
    // 118 per centimetre is 11800 per metre, and 10000 per inch is 393700.8, rounded up to 393701.
    // With TWUN_PIXELS the resolution has no length to refer to: the 72 is ignored and the result
    // is that of 300 per inch.
    const struct {
        TW_UINT16 units;
        double resolution;
        std::int32_t expected;
    } rows[] = {
        {TWUN_INCHES, 300, 11811}, {TWUN_CENTIMETERS, 118, 11800}, {TWUN_PIXELS, 72, 11811}, {TWUN_INCHES, 1e4, 393701},
    };
    for (const auto& r : rows) {
        MemorySource src;
        src.info = Info(4, 1, 8, TWPT_GRAY, r.resolution);
        src.units = r.units;
        src.rows.emplace_back(4, 0);
        // The function refers to this round's src, so it has to be set again in each round before
        // run(); the old one would point to a source that no longer exists.
        answer = [&](auto... a) { return src.answer(a...); };
        receiver.handles.clear();
        run(1);
        ASSERT_EQ(receiver.handles.size(), 1u);
        EXPECT_EQ(Header(receiver.handles[0]).biXPelsPerMeter, r.expected) << r.units << " " << r.resolution;
        GlobalFree(receiver.handles[0]);
        receiver.handles.clear();
    }
}

TEST_F(Scripted, MemoryColourTablesStayWithinTheBlock)
{
    // Always 256 entries, even for the 4-bit picture, whose table has room for 16. Copying them
    // all would run over the pixels, or past the end of a small block.
    TW_PALETTE8 bigPalette{};
    bigPalette.NumColors = 256;
    for (int i = 0; i < 256; ++i)
        bigPalette.Colors[i] = TW_ELEMENT8{TW_UINT8(i), TW_UINT8(i), TW_UINT8(255 - i), 7};
    // The colours are RGBQUADs, in the order blue, green, red. Entry 15 of the palette has red 15,
    // green 240 and blue 7, hence {7, 240, 15, 0}. The last row offers no palette, and a grey ramp
    // is expected in its place. Flavour decides the 1-bit table: chocolate makes 0 black, vanilla
    // makes it white.
    const struct {
        std::int16_t bpp, type;
        TW_UINT16 flavor;
        bool palette;
        std::uint32_t used;
        RGBQUAD first, last;
    } rows[] = {
        {1, TWPT_BW, TWPF_CHOCOLATE, false, 2, {0, 0, 0, 0}, {255, 255, 255, 0}},
        {1, TWPT_BW, TWPF_VANILLA, false, 2, {255, 255, 255, 0}, {0, 0, 0, 0}},
        {4, TWPT_GRAY, 0, false, 16, {0, 0, 0, 0}, {255, 255, 255, 0}},
        {8, TWPT_GRAY, 0, false, 256, {0, 0, 0, 0}, {255, 255, 255, 0}},
        {4, TWPT_PALETTE, 0, true, 16, {7, 255, 0, 0}, {7, 240, 15, 0}},
        {8, TWPT_PALETTE, 0, false, 256, {0, 0, 0, 0}, {255, 255, 255, 0}},
    };
    for (const auto& r : rows) {
        MemorySource src;
        src.info = Info(8, 2, r.bpp, r.type);
        src.flavor = r.flavor;
        if (r.palette)
            src.palette = bigPalette;
        // DIB rows are padded to four bytes: 8 pixels take 4 bytes at 1 and at 4 bits, and 8 bytes
        // at 8 bits.
        const std::size_t rowBytes = dib::RowBytes(8, static_cast<std::uint32_t>(r.bpp));
        src.rows.assign(2, std::vector<std::uint8_t>(rowBytes, 0x11));
        answer = [&](auto... a) { return src.answer(a...); };
        run(1);
        ASSERT_EQ(receiver.handles.size(), 1u);
        const TDibHandle h = receiver.handles[0];
        ASSERT_NE(h, 0u) << r.bpp << "/" << r.type;
        const BITMAPINFOHEADER hd = Header(h);
        EXPECT_EQ(hd.biClrUsed, r.used) << r.bpp << "/" << r.type;
        const void* p = GlobalLock(h);
        EXPECT_EQ(dib::GetColor(p, 0), r.first) << r.bpp << "/" << r.type;
        EXPECT_EQ(dib::GetColor(p, r.used - 1), r.last) << r.bpp << "/" << r.type;
        // With 16 entries the pixels start at 40 + 64 = 104. A table written too long would have
        // replaced the 0x11 found there.
        const auto* bits = static_cast<const std::uint8_t*>(p) + 40 + 4 * r.used;
        EXPECT_EQ(bits[0], 0x11) << "the pixels follow the entries written";
        GlobalUnlock(h);
        GlobalFree(h);
        receiver.handles.clear();
    }
}

TEST_F(Scripted, MemoryRgbIsFlippedAndSwappedUnlessTheSampleSource)
{
    // Three rows of one pixel each: R, G, B bytes.
    const std::vector<std::vector<std::uint8_t>> strips = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    // The ordinary source has to go first: win.ini is not put back, so the sample source stays the
    // default once written.
    for (const bool sample : {false, true}) {
        if (sample)
            testsupport::WriteFile(folders_.windowsFolder() + QStringLiteral("win.ini"),
                                   "[TWAIN]\r\nDefault Source=C:\\TWAIN_32\\Sample\\twsrc_32.ds\r\n");
        EXPECT_EQ(IsSampleDefaultSource(), sample);
        MemorySource src;
        src.info = Info(1, 3, 24, TWPT_RGB);
        src.rows = strips;
        answer = [&](auto... a) { return src.answer(a...); };
        run(1);
        ASSERT_EQ(receiver.handles.size(), 1u);
        // A 24-bit DIB has no colour table, so the three 4-byte rows follow the 40-byte header
        // directly.
        const std::vector<std::uint8_t> px = Bytes(receiver.handles[0], 40 + 12);
        const std::vector<std::uint8_t> got(px.begin() + 40, px.end());
        if (sample)
            EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
        else
            EXPECT_EQ(got, (std::vector<std::uint8_t>{9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}));
        GlobalFree(receiver.handles[0]);
        receiver.handles.clear();
    }
}

// Every failure of the memory transfer ends the image, tells the receiver
// with 0, frees the block and closes the session.
TEST_F(Scripted, MemoryFailuresEndTheImageAndFreeTheBlock)
{
    // Each entry changes one thing in a source that would otherwise deliver a good 4 x 5 grey
    // picture, so the failure can be traced to that change. The huge picture needs about 1.2e19
    // bytes, more than a signed 64-bit number holds.
    const struct {
        const char* name;
        std::function<void(MemorySource&)> setUp;
    } rows[] = {
        {"image info refused", [](MemorySource& s) { s.infoFails = true; }},
        {"no width", [](MemorySource& s) { s.info = Info(0, 5, 8, TWPT_GRAY); }},
        {"odd bit depth", [](MemorySource& s) { s.info = Info(4, 5, 7, TWPT_GRAY); }},
        {"preferred 0", [](MemorySource& s) { s.preferred = 0; }},
        {"second set-up refused", [](MemorySource& s) { s.secondSetupFails = true; }},
        {"second preferred 0", [](MemorySource& s) { s.secondPreferred = 0; }},
        {"writes more than given", [](MemorySource& s) { s.overrun = 1; }},
        {"never finishes", [](MemorySource& s) { s.endless = true; }},
        {"huge picture", [](MemorySource& s) { s.info = Info(2000000000, 2000000000, 24, TWPT_RGB); }},
    };
    for (const auto& r : rows) {
        MemorySource src;
        src.info = Info(4, 5, 8, TWPT_GRAY);
        src.rows.assign(5, std::vector<std::uint8_t>(4, 1));
        r.setUp(src);
        answer = [&](auto... a) { return src.answer(a...); };
        // Taken before the run and compared after it, so it covers the picture block as well as
        // the containers and buffers used on the way.
        const std::size_t live = win::LiveBlockCount();
        // Without this the count of MSG_ENDXFER would include the earlier rounds.
        script.calls.clear();
        run(1);
        EXPECT_EQ(receiver.handles, std::vector<TDibHandle>{0}) << r.name;
        EXPECT_EQ(calls(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 1) << r.name;
        EXPECT_FALSE(TWIsDSMOpen()) << r.name;
        EXPECT_EQ(win::LiveBlockCount(), live) << r.name;
        receiver.handles.clear();
    }
}

TEST_F(Scripted, NativeHandlesAndEndOfSession)
{
    std::vector<TW_HANDLE> give;
    answer = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16, TW_MEMREF data) -> std::optional<TW_UINT16> {
        if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER) {
            // Takes the next handle off the list. The list must hold as many as there are pending
            // images, since front() on an empty vector is undefined.
            const TW_HANDLE h = give.front();
            give.erase(give.begin());
            *static_cast<TW_HANDLE*>(data) = h;
            return h == 1 ? TWRC_CANCEL : TWRC_XFERDONE;
        }
        return std::nullopt;
    };
    const TDibHandle a = dib::Allocate(2, 2, 8), b = dib::Allocate(3, 3, 8);
    // Two real blocks around three that must arrive as 0: 16 and 123456789 are reported as done
    // but are no live blocks, and 1 comes with TWRC_CANCEL. A bad image in the middle must not
    // stop the ones after it.
    give = {a, 16, 123456789, 1, b};
    std::vector<bool> open;
    receiver.onImage = [&] { open.push_back(TWIsDSMOpen()); };
    run(0, 5);
    EXPECT_EQ(receiver.handles, (std::vector<TDibHandle>{a, 0, 0, 0, b}));
    EXPECT_EQ(open, (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(AfterTransferMode, 0);

    // An invalid handle on the last image still ends the session.
    give = {777777};
    // The receiver only notes the handles, so the test frees the blocks it allocated.
    GlobalFree(a);
    GlobalFree(b);
    receiver.handles.clear();
    run(0, 1);
    EXPECT_EQ(receiver.handles, std::vector<TDibHandle>{0});
    EXPECT_FALSE(TWIsDSMOpen());
}

TEST_F(Scripted, AFailedEndOfTransferDoesNotSpin)
{
    answer = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16, TW_MEMREF data) -> std::optional<TW_UINT16> {
        if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER) {
            *static_cast<TW_HANDLE*>(data) = dib::Allocate(1, 1, 8);
            return TWRC_XFERDONE;
        }
        return std::nullopt;
    };
    // Far more failures than the run can use up, so in effect no MSG_ENDXFER succeeds.
    script.endXferFailures = 1000000;
    run(0, 5);
    // One image of the five: when the end of its transfer fails, the rest are dropped with a
    // single MSG_RESET and the session closes.
    EXPECT_EQ(receiver.handles.size(), 1u);
    EXPECT_EQ(calls(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 1);
    EXPECT_FALSE(TWIsDSMOpen());
}

TEST_F(Scripted, NotAcceptedTransfersAreLeftAlone)
{
    script.pending = 1;
    ASSERT_TRUE(TWAcquire(0, 0, 0));
    script.nextEvent = MSG_XFERREADY;
    // The ready event is taken as a TWAIN message although no transfer follows; the second turn
    // has no event left and reports false.
    EXPECT_TRUE(ProcessTWMessage(nullptr, &receiver));
    EXPECT_FALSE(ProcessTWMessage(nullptr, &receiver));
    EXPECT_EQ(calls(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET), 0);
    EXPECT_TRUE(TWIsDSEnabled());
}

namespace {

// Builds an 8-bit BMP of fileBytes bytes whose header may contradict its real size. A sound 4 x 1
// file has its pixels at 14 + 40 + 1024 = 1078 and ends at 1082. The colour count stays 0, which
// in a BMP means the full 256 entries.
QByteArray Bmp(std::uint32_t bfSize, std::uint32_t offBits, std::int32_t width, std::int32_t height, std::size_t fileBytes,
               const char* magic = "BM")
{
    QByteArray f(static_cast<qsizetype>(fileBytes), '\0');
    if (fileBytes < 2)
        return f;
    f[0] = magic[0];
    f[1] = magic[1];
    auto put32 = [&](int at, std::uint32_t v) {
        // A field that does not fit whole is left out, which is what allows a file cut in the
        // middle of the header.
        if (static_cast<std::size_t>(at) + 4 <= fileBytes)
            std::memcpy(f.data() + at, &v, 4);
    };
    auto put16 = [&](int at, std::uint16_t v) {
        if (static_cast<std::size_t>(at) + 2 <= fileBytes)
            std::memcpy(f.data() + at, &v, 2);
    };
    put32(2, bfSize);
    put32(10, offBits);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    put16(26, 1);
    put16(28, 8);
    // From the colour table on, each byte follows from its position, so a block copied from the
    // wrong offset shows up in the comparison.
    for (std::size_t i = 54; i < fileBytes; ++i)
        f[static_cast<qsizetype>(i)] = static_cast<char>(i & 0xff);
    return f;
}

}  // namespace

TEST_F(Scripted, FileTransferChecksTheBmpAndDeletesTheFile)
{
    // A good block is as long as bfSize says: the file of 1100 bytes still gives 1082, its 18
    // extra bytes ignored. Among the refused ones, offset 1070 lies inside the colour table, which
    // ends at 1078, and a bfSize of 1078 leaves no room for the 4 pixel bytes.
    const struct {
        const char* name;
        QByteArray file;
        std::size_t block;  // 0: no picture
    } rows[] = {
        {"4 x 1 grey", Bmp(1082, 1078, 4, 1, 1082), 1082},
        {"longer file than announced", Bmp(1082, 1078, 4, 1, 1100), 1082},
        {"shorter file than announced", Bmp(1082, 1078, 4, 1, 1080), 0},
        {"pixels beyond bfSize", Bmp(1078, 1078, 4, 1, 1082), 0},
        {"offset not after the table", Bmp(1082, 1070, 4, 1, 1082), 0},
        {"not a BMP", Bmp(1082, 1078, 4, 1, 1082, "XY"), 0},
        {"header cut", Bmp(1082, 1078, 4, 1, 30), 0},
        {"empty file", QByteArray(), 0},
        {"no width", Bmp(1078, 1078, 0, 1, 1078), 0},
        {"huge bfSize", Bmp(0xffffffff, 1078, 4, 1, 1082), 0},
    };
    for (const auto& r : rows) {
        QString written;
        answer = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) -> std::optional<TW_UINT16> {
            if (dg == DG_CONTROL && dat == DAT_SETUPFILEXFER && msg == MSG_SET) {
                // The acquisition chooses the file name; it is kept here for the transfer call,
                // which has to write to that place.
                written = QFile::decodeName(static_cast<TW_SETUPFILEXFER*>(data)->FileName);
                EXPECT_EQ(static_cast<TW_SETUPFILEXFER*>(data)->Format, TWFF_BMP);
                return TWRC_SUCCESS;
            }
            if (dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER) {
                testsupport::WriteFile(written, r.file);
                return TWRC_XFERDONE;
            }
            return std::nullopt;
        };
        run(2);
        ASSERT_EQ(receiver.handles.size(), 1u) << r.name;
        const TDibHandle h = receiver.handles[0];
        EXPECT_FALSE(written.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(written)) << r.name;
        EXPECT_FALSE(TWIsDSMOpen()) << r.name;
        if (r.block == 0) {
            EXPECT_EQ(h, 0u) << r.name;
        } else {
            ASSERT_NE(h, 0u) << r.name;
            ASSERT_EQ(GlobalSize(h), r.block);
            const std::vector<std::uint8_t> b = Bytes(h, r.block);
            // The block starts with what follows the 14-byte file header: 1068 bytes match the
            // file, and the last 14 are zero.
            EXPECT_EQ(std::memcmp(b.data(), r.file.constData() + 14, r.block - 14), 0) << r.name;
            EXPECT_EQ(std::vector<std::uint8_t>(b.end() - 14, b.end()), std::vector<std::uint8_t>(14, 0)) << r.name;
            GlobalFree(h);
        }
        receiver.handles.clear();
    }
}

TEST_F(Scripted, FileTransferRefusedOrCancelledLeavesNoFile)
{
    // First the set-up is refused, then it is accepted but the transfer is cancelled after part of
    // the file was written. Both must give one 0 and leave nothing on disk.
    for (const TW_UINT16 setup : {TWRC_FAILURE, TWRC_SUCCESS}) {
        QString written;
        answer = [&](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) -> std::optional<TW_UINT16> {
            if (dg == DG_CONTROL && dat == DAT_SETUPFILEXFER && msg == MSG_SET) {
                written = QFile::decodeName(static_cast<TW_SETUPFILEXFER*>(data)->FileName);
                return setup;
            }
            if (dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER) {
                testsupport::WriteFile(written, "partial");
                return TWRC_CANCEL;
            }
            return std::nullopt;
        };
        run(2);
        EXPECT_EQ(receiver.handles, std::vector<TDibHandle>{0});
        EXPECT_FALSE(QFileInfo::exists(written));
        EXPECT_FALSE(TWIsDSMOpen());
        receiver.handles.clear();
    }
}

TEST_F(Scripted, CloseRequestWalksTheSessionDown)
{
    ASSERT_TRUE(TWAcquire(65535, 1, 0));
    script.nextEvent = MSG_CLOSEDSREQ;
    EXPECT_TRUE(ProcessTWMessage(nullptr, &receiver));
    EXPECT_FALSE(TWIsDSEnabled());
    EXPECT_FALSE(TWIsDSOpen());
    EXPECT_FALSE(TWIsDSMOpen());
    EXPECT_FALSE(ProcessTWMessage(nullptr, &receiver)) << "nothing is offered to a closed source";
}

// Two 24-bit pixels take 6 bytes and 2 of padding, so the rows are 0-7, 8-15 and 16-23. The outer
// rows change places and each pixel has its first and third byte swapped: 16, 17, 18 becomes 18,
// 17, 16. The middle row keeps its place but is swapped as well, and padding such as 22, 23 moves
// with its row unchanged.
TEST(FixBitMap, OddHeightsSwapAroundTheMiddleRow)
{
    const TDibHandle h = dib::Allocate(2, 3, 24);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    std::uint8_t* bits = p + 40;
    for (int i = 0; i < 24; ++i)
        bits[i] = static_cast<std::uint8_t>(i);
    GlobalUnlock(h);
    FixBitMap(nullptr, h, TWPT_RGB);
    const std::vector<std::uint8_t> got = Bytes(h, 64);
    const std::vector<std::uint8_t> want = {18, 17, 16, 21, 20, 19, 22, 23, 10, 9, 8, 13, 12, 11, 14, 15,
                                            2,  1,  0,  5,  4,  3,  6,  7};
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 40, got.end()), want);
    GlobalFree(h);
}

TEST_F(Scripted, AHugePreferredBufferDoesNotSwellTheBlock)
{
    MemorySource src;
    src.info = Info(4, 2, 8, TWPT_GRAY);
    src.preferred = src.secondPreferred = 0xffffffffu;
    src.rows.assign(2, std::vector<std::uint8_t>(4, 3));
    answer = [&](auto... a) { return src.answer(a...); };
    run(1);
    ASSERT_EQ(receiver.handles.size(), 1u);
    ASSERT_NE(receiver.handles[0], 0u);
    // The picture is 8 bytes long and 16 are set aside for it, after 40 of header and 1024 of
    // colour table. Taken at its word, the preferred size would ask for nearly 4 GiB.
    EXPECT_EQ(GlobalSize(receiver.handles[0]), 8u * 2 + 40 + 1024);
}
