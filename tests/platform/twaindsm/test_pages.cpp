// Pages from SANE frames, the DIB made of them, and the source names.
#include "platform/twaindsm/device.h"
#include "platform/twaindsm/sanethread.h"
#include "platform/twaindsm/source.h"
#include "platform/win/dib.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace twaindsm;

namespace {

SaneFrame Frame(SANE_Frame format, int width, int lines, int depth, int bpl, std::vector<std::uint8_t> data,
                bool last = true)
{
    SaneFrame f;
    f.params.format = format;
    f.params.last_frame = last ? SANE_TRUE : SANE_FALSE;
    f.params.pixels_per_line = width;
    f.params.lines = lines;
    f.params.depth = depth;
    f.params.bytes_per_line = bpl;
    f.data = std::move(data);
    return f;
}

// The page's rows from the top as the memory transfer sends them.
std::vector<std::uint8_t> TopDown(const Page& page)
{
    std::vector<std::uint8_t> rows(page.stride * static_cast<std::uint64_t>(page.height));
    for (std::int32_t y = 0; y < page.height; ++y)
        page.copyRow(y, rows.data() + page.stride * static_cast<std::uint64_t>(y));
    return rows;
}

}  // namespace

TEST(ProductNames, UniqueClippedAndNumberedInNameOrder)
{
    struct Case {
        std::vector<SaneDevice> devices;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{{"test:1", "Noname", "frontend-tester", "virtual device", ""},
          {"test:0", "Noname", "frontend-tester", "virtual device", ""}},
         {"Noname frontend-tester #2", "Noname frontend-tester"}},
        // 37 characters are cut to 32; the numbered twin keeps room for its number.
        {{{"a:0", "Noname", "frontend-tester virtual device", "", ""},
          {"a:1", "Noname", "frontend-tester virtual device", "", ""}},
         {"Noname frontend-tester virtual d", "Noname frontend-tester virtua #2"}},
        {{{"epson2:net:1", "", "", "", ""}}, {"epson2:net:1"}},
        {{{"x:1", "Acme", "Scan\tJet", "", ""}}, {"Acme Scan Jet"}},
        // A numbered name meeting a real one: the real one is numbered further.
        {{{"a:0", "A", "B", "", ""}, {"a:1", "A", "B", "", ""}, {"a:2", "A", "B #2", "", ""}},
         {"A B", "A B #2", "A B #2 #2"}},
    };
    for (const Case& c : cases) {
        NameMemory memory;
        const auto names = MakeProductNames(c.devices, memory);
        EXPECT_EQ(names, c.names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_LE(names[i].size(), 32u);
            EXPECT_EQ(memory[c.devices[i].name], names[i]);
        }
    }
}

// Names of earlier runs hold whatever the order of the list; a remembered
// name that no longer fits the device, or that another device holds now, is
// not taken.
TEST(ProductNames, RememberedNamesHoldAcrossRuns)
{
    const SaneDevice usb{"genesys:libusb:001:004", "Canon", "LiDE 220", "flatbed scanner", ""};
    const SaneDevice net{"net:host:genesys:libusb:001:004", "Canon", "LiDE 220", "flatbed scanner", ""};
    const SaneDevice usbAgain{"genesys:libusb:001:009", "Canon", "LiDE 220", "flatbed scanner", ""};
    const SaneDevice other{"pixma:04A91234", "Canon", "MG3600", "multi-function peripheral", ""};
    struct Case {
        const char* what;
        std::vector<SaneDevice> devices;
        NameMemory before;
        std::vector<std::string> names;
        NameMemory after;
    };
    const std::vector<Case> cases = {
        {"the network name sorts after the USB one, yet keeps its name",
         {usb, net}, {{net.name, "Canon LiDE 220"}, {usb.name, "Canon LiDE 220 #2"}},
         {"Canon LiDE 220 #2", "Canon LiDE 220"}, {{net.name, "Canon LiDE 220"}, {usb.name, "Canon LiDE 220 #2"}}},
        {"alone, a device keeps its number and the other's name stays reserved for it",
         {usb}, {{net.name, "Canon LiDE 220"}, {usb.name, "Canon LiDE 220 #2"}},
         {"Canon LiDE 220 #2"}, {{net.name, "Canon LiDE 220"}, {usb.name, "Canon LiDE 220 #2"}}},
        {"a new device takes the lowest name no present device holds; the absent one loses it",
         {usbAgain, net}, {{net.name, "Canon LiDE 220 #2"}, {usb.name, "Canon LiDE 220"}},
         {"Canon LiDE 220", "Canon LiDE 220 #2"}, {{net.name, "Canon LiDE 220 #2"}, {usbAgain.name, "Canon LiDE 220"}}},
        {"a remembered name of another model is not taken",
         {other}, {{other.name, "Canon LiDE 220"}}, {"Canon MG3600"}, {{other.name, "Canon MG3600"}}},
        {"a remembered name with a number that is none is not taken",
         {usb}, {{usb.name, "Canon LiDE 220 #x"}}, {"Canon LiDE 220"}, {{usb.name, "Canon LiDE 220"}}},
        {"two devices remembered with one name: the first in name order keeps it",
         {net, usb}, {{net.name, "Canon LiDE 220 #3"}, {usb.name, "Canon LiDE 220 #3"}},
         {"Canon LiDE 220", "Canon LiDE 220 #3"}, {{net.name, "Canon LiDE 220"}, {usb.name, "Canon LiDE 220 #3"}}},
    };
    for (const Case& c : cases) {
        NameMemory memory = c.before;
        EXPECT_EQ(MakeProductNames(c.devices, memory), c.names) << c.what;
        EXPECT_EQ(memory, c.after) << c.what;
    }
}

TEST(MakePage, FramesOfEveryKindBecomeRowsPaddedToFour)
{
    // Grey 8 bit, 3 x 2, driver pads lines to 4 bytes.
    auto gray = MakePage({Frame(SANE_FRAME_GRAY, 3, 2, 8, 4, {1, 2, 3, 99, 4, 5, 6, 99})}, 100, 100);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->bitsPerPixel, 8);
    EXPECT_EQ(gray->stride, 4u);
    EXPECT_EQ(TopDown(*gray), (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));

    // 16 bit grey keeps the high byte of each host-order sample.
    std::vector<std::uint8_t> wide(4);
    const std::uint16_t s[2] = {0x1234, 0xABCD};
    std::memcpy(wide.data(), s, 4);
    auto g16 = MakePage({Frame(SANE_FRAME_GRAY, 2, 1, 16, 4, wide)}, 50, 50);
    ASSERT_TRUE(g16);
    EXPECT_EQ(TopDown(*g16)[0], 0x12);
    EXPECT_EQ(TopDown(*g16)[1], 0xAB);

    // 1 bit stays 1 bit.
    auto bw = MakePage({Frame(SANE_FRAME_GRAY, 9, 1, 1, 2, {0x80, 0x80})}, 50, 50);
    ASSERT_TRUE(bw);
    EXPECT_EQ(bw->bitsPerPixel, 1);
    EXPECT_EQ(bw->stride, 4u);
    EXPECT_EQ(TopDown(*bw)[0], 0x80);
    EXPECT_EQ(TopDown(*bw)[1], 0x80);

    // Three passes are woven into red, green, blue.
    auto three = MakePage({Frame(SANE_FRAME_RED, 1, 1, 8, 1, {10}, false), Frame(SANE_FRAME_GREEN, 1, 1, 8, 1, {20}, false),
                           Frame(SANE_FRAME_BLUE, 1, 1, 8, 1, {30})},
                          50, 50);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->bitsPerPixel, 24);
    EXPECT_EQ(TopDown(*three), (std::vector<std::uint8_t>{10, 20, 30, 0}));

    // A hand scanner tells no height: it is what arrived.
    auto hand = MakePage({Frame(SANE_FRAME_GRAY, 4, -1, 8, 4, std::vector<std::uint8_t>(12, 7))}, 50, 50);
    ASSERT_TRUE(hand);
    EXPECT_EQ(hand->height, 3);

    // A short read leaves the missing rows zero.
    auto shortRead = MakePage({Frame(SANE_FRAME_GRAY, 4, 2, 8, 4, {1, 1, 1, 1})}, 50, 50);
    ASSERT_TRUE(shortRead);
    EXPECT_EQ(TopDown(*shortRead)[4], 0);

    // Interleaved colour, lines padded by the driver, the last line cut
    // short: samples as they came, the driver's padding and what is missing 0.
    auto rgb = MakePage({Frame(SANE_FRAME_RGB, 2, 2, 8, 8, {1, 2, 3, 4, 5, 6, 77, 77, 7, 8, 9, 10})}, 50, 50);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->bitsPerPixel, 24);
    EXPECT_EQ(TopDown(*rgb), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 0, 0, 0, 0}));
}

TEST(MakePage, RefusesWhatIsNoPicture)
{
    const std::vector<std::vector<SaneFrame>> bad = {
        {},
        {Frame(SANE_FRAME_GRAY, 0, 1, 8, 4, {})},
        {Frame(SANE_FRAME_GRAY, 4, 1, 4, 4, {})},                      // depth 4
        {Frame(SANE_FRAME_RGB, 4, 1, 8, 11, std::vector<std::uint8_t>(11))},  // line shorter than 4 pixels
        {Frame(SANE_FRAME_RED, 1, 1, 8, 1, {1}, false), Frame(SANE_FRAME_GREEN, 1, 1, 8, 1, {1})},  // no blue
        {Frame(SANE_FRAME_GRAY, 4, -1, 8, 4, {})},                     // hand scanner sent nothing
        {Frame(SANE_FRAME_GRAY, 4, 3, 8, 4, {})},                      // nothing at all arrived
        {Frame(SANE_FRAME_GRAY, 1 << 30, 1 << 30, 8, 1 << 30, {0})},  // far beyond any block
    };
    int refused = 0;
    for (const auto& frames : bad)
        refused += MakePage(frames, 50, 50) ? 0 : 1;
    EXPECT_EQ(refused, static_cast<int>(bad.size()));
}

// The page is the block the native transfer hands over, filled as it came.
TEST(MakePage, TheBlockIsBottomUpBlueGreenRedWithTheTables)
{
    auto rgb = MakePage({Frame(SANE_FRAME_RGB, 1, 2, 8, 3, {1, 2, 3, 4, 5, 6})}, 300, 300);
    ASSERT_TRUE(rgb);
    const TDibHandle h = rgb->release();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(rgb->dib(), 0u) << "the page gave its block away";
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(p);
    EXPECT_EQ(hd.biHeight, 2);
    EXPECT_EQ(hd.biXPelsPerMeter, 11811);
    EXPECT_EQ(hd.biClrUsed, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(p + 40, p + 48), (std::vector<std::uint8_t>{6, 5, 4, 0, 3, 2, 1, 0}));
    GlobalUnlock(h);
    GlobalFree(h);

    auto bw = MakePage({Frame(SANE_FRAME_GRAY, 8, 1, 1, 1, {0x0F})}, 50, 50);
    ASSERT_TRUE(bw);
    const auto* q = static_cast<const std::uint8_t*>(GlobalLock(bw->dib()));
    EXPECT_EQ(dib::GetColor(q, 0), (RGBQUAD{255, 255, 255, 0}));  // 0 is white
    EXPECT_EQ(dib::GetColor(q, 1), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(q[48], 0x0F);
    GlobalUnlock(bw->dib());

    // Grey comes with its ramp.
    auto grey = MakePage({Frame(SANE_FRAME_GRAY, 2, 1, 8, 2, {9, 200})}, 50, 50);
    ASSERT_TRUE(grey);
    const auto* g = static_cast<const std::uint8_t*>(GlobalLock(grey->dib()));
    EXPECT_EQ(dib::GetColor(g, 200), (RGBQUAD{200, 200, 200, 0}));
    EXPECT_EQ(g[40 + 1024], 9);
    EXPECT_EQ(g[40 + 1025], 200);
    GlobalUnlock(grey->dib());
}

// A page read straight into its block as the bytes arrive is the page made
// from the whole frame, whatever the size of the reads.
TEST(PageWriter, ReadsOfAnySizeGiveThePageOfTheWholeFrame)
{
    std::vector<std::uint8_t> rgbLines;
    for (int i = 0; i < 5 * 20; ++i)
        rgbLines.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const std::vector<SaneFrame> frames = {
        Frame(SANE_FRAME_GRAY, 3, 2, 8, 4, {1, 2, 3, 99, 4, 5, 6, 99}),
        Frame(SANE_FRAME_GRAY, 9, 2, 1, 2, {0x80, 0x80, 0x01, 0xFF}),
        Frame(SANE_FRAME_RGB, 6, 5, 8, 20, rgbLines),                       // padded lines
        Frame(SANE_FRAME_RGB, 2, 2, 8, 8, {1, 2, 3, 4, 5, 6, 77, 77, 7, 8, 9, 10}),  // cut short in a pixel
        Frame(SANE_FRAME_GRAY, 4, 3, 8, 4, {1, 1, 1, 1, 2}),                // cut short in a line
        Frame(SANE_FRAME_GRAY, 2, 1, 8, 2, {5, 6, 7, 8, 9}),                // more than announced
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto whole = MakePage({frames[i]}, 300, 150);
        ASSERT_TRUE(whole) << "frame " << i;
        for (const std::size_t read : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{65536}}) {
            auto writer = PageWriter::For(frames[i].params, 300, 150);
            ASSERT_TRUE(writer && writer->ok()) << "frame " << i;
            const auto& data = frames[i].data;
            for (std::size_t at = 0; at < data.size(); at += read)
                writer->add(data.data() + at, std::min(read, data.size() - at));
            const Page page = writer->finish();
            EXPECT_EQ(TopDown(page), TopDown(*whole)) << "frame " << i << " in reads of " << read;
            EXPECT_EQ(page.bitsPerPixel, whole->bitsPerPixel);
            const auto* a = static_cast<const std::uint8_t*>(GlobalLock(page.dib()));
            const auto* b = static_cast<const std::uint8_t*>(GlobalLock(whole->dib()));
            EXPECT_EQ(std::vector<std::uint8_t>(a, a + GlobalSize(page.dib())),
                      std::vector<std::uint8_t>(b, b + GlobalSize(whole->dib())))
                << "the same block, header and colour table included";
            GlobalUnlock(page.dib());
            GlobalUnlock(whole->dib());
        }
    }
    // Frames of three passes, 16 bits or unknown height are MakePage's.
    EXPECT_FALSE(PageWriter::For(Frame(SANE_FRAME_RED, 1, 1, 8, 1, {1}, false).params, 50, 50));
    EXPECT_FALSE(PageWriter::For(Frame(SANE_FRAME_GRAY, 2, 1, 16, 4, {}).params, 50, 50));
    EXPECT_FALSE(PageWriter::For(Frame(SANE_FRAME_GRAY, 4, -1, 8, 4, {}).params, 50, 50));
    EXPECT_FALSE(PageWriter::For(Frame(SANE_FRAME_RGB, 4, 1, 8, 11, {}).params, 50, 50)) << "line too short";
}

TEST(DsmFix32, NearestWithHalvesToEven)
{
    const struct {
        double v;
        TW_INT16 whole;
        TW_UINT16 frac;
    } cases[] = {{1.0, 1, 0}, {0.5, 0, 32768}, {-0.5, -1, 32768}, {300.0, 300, 0}, {1e9, 32767, 65535}};
    for (const auto& c : cases) {
        const TW_FIX32 f = ToFix32(c.v);
        EXPECT_EQ(f.Whole, c.whole) << c.v;
        EXPECT_EQ(f.Frac, c.frac) << c.v;
    }
    EXPECT_DOUBLE_EQ(FromFix32(TW_FIX32{-1, 32768}), -0.5);
}
