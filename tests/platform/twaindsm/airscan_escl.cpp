// The Source Manager on a driverless scanner: the real sane-airscan backend,
// pointed through its configuration file at our eSCL server (esclserver.py)
// on a loopback port. The server scans a chequerboard of half-inch squares
// laid on its bed and notes every scan request, so both the picture and what
// reached the scanner can be checked.
#include "tests/platform/twaindsm/dsmtesting.h"
#include "tests/support/testsupport.h"

#include "platform/win/dib.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace dsmtesting;

namespace {

constexpr int kSheets = 3;  // in the server's feeder per feeder job
// The device name written to airscan.conf below with "eSCL " in front. The tests open the source
// by this exact text, so the two must change together.
const char* const kProduct = "eSCL Quorvex Testscanner";

// The server for the whole program, started before anything starts SANE.
class AirscanEnvironment : public ::testing::Environment {
public:
    // The order matters: the server has to report its port before the configuration can name it,
    // and SANE_CONFIG_DIR has to be set before SANE is first started in this process.
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<QProcess>();
        server->start(QStringLiteral("/usr/bin/python3"),
                      {testsupport::SourceDir() + QStringLiteral("/tests/platform/twaindsm/esclserver.py"),
                       QStringLiteral("--pages"), QString::number(kSheets), QStringLiteral("--log"), log()});
        ASSERT_TRUE(server->waitForStarted(10000));
        QByteArray line;
        // The line may arrive in pieces, so output is collected until the line break. If the
        // server ends or stays silent for ten seconds, the loop stops and the check below shows
        // its error output.
        while (!line.contains('\n') && server->waitForReadyRead(10000))
            line += server->readAllStandardOutput();
        ASSERT_TRUE(line.startsWith("PORT ")) << line.toStdString() << server->readAllStandardError().toStdString();
        const QByteArray port = line.mid(5).trimmed();
        // Names airscan as the only backend, so other scanners on the machine do not appear in the
        // list of sources.
        testsupport::WriteFile(dir->path() + QStringLiteral("/dll.conf"), "airscan\n");
        // With discovery off, the backend offers just the device named here and does not search
        // the network.
        testsupport::WriteFile(dir->path() + QStringLiteral("/airscan.conf"),
                               "[devices]\n\"Quorvex Testscanner\" = http://127.0.0.1:" + port +
                                   "/eSCL, eSCL\n[options]\ndiscovery = disable\n");
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir->path()));
    }
    void TearDown() override
    {
        server->closeWriteChannel();  // the server ends with its input
        if (!server->waitForFinished(10000))
            server->kill();
        // The process goes before the folder, since the server keeps its request log there.
        server.reset();
        dir.reset();
    }

    // The path and the objects behind it are static so that Requests can find the log without
    // holding the environment object.
    static QString log() { return dir->path() + QStringLiteral("/requests.jsonl"); }
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::unique_ptr<QProcess> server;
};

// This runs before main, so the environment is registered by the time the tests start. GoogleTest
// takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kAirscan = ::testing::AddGlobalTestEnvironment(new AirscanEnvironment);

// The scan requests that reached the server, oldest first.
std::vector<QJsonObject> Requests()
{
    // The log is read afresh at each call, so tests can compare the number of requests before and
    // after a scan. The line break at the end of the log leaves an empty piece, which is skipped.
    std::vector<QJsonObject> out;
    for (const QByteArray& line : testsupport::ReadFile(AirscanEnvironment::log()).split('\n'))
        if (!line.isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

// Reads the values a capability offers. The result is empty if the call fails or the container is
// not an enumeration, so a comparison with an expected list then fails.
std::vector<TW_UINT16> Enumeration(Dsm& d, TW_UINT16 cap, TW_UINT16 itemType)
{
    TW_CAPABILITY c;
    std::vector<TW_UINT16> out;
    if (d.getCap(cap, MSG_GET, c) != TWRC_SUCCESS || c.ConType != TWON_ENUMERATION)
        return out;
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(c.hContainer));
    TW_UINT32 n = 0;
    // The packed container starts with a 2-byte item type, followed by the 4-byte count at offset
    // 2 and two 4-byte indexes, so the items begin at 14. The fields are not aligned, which is why
    // they are copied out with memcpy.
    std::memcpy(&n, p + 2, 4);
    const std::size_t width = itemType == TWTY_FIX32 ? 4 : 2;
    for (TW_UINT32 i = 0; i < n; ++i) {
        TW_UINT16 v;  // the whole part of a FIX32 comes first
        // Two bytes are enough for both item types, because the fraction of a FIX32 is dropped.
        // The third resolution is read at 14 + 4 * 2 = 22.
        std::memcpy(&v, p + 14 + width * i, 2);
        out.push_back(v);
    }
    GlobalUnlock(c.hContainer);
    GlobalFree(c.hContainer);
    return out;
}

// Checks a scan of the frame whose top-left corner lies at (x0, y0) in
// 1/300 inch against the server's chequerboard; the pixels checked.
int CheckChequer(const std::vector<std::uint8_t>& dib, bool colour, int x0, int y0, int dpi)
{
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(dib.data());
    const double unitsPerPixel = 300.0 / dpi;
    // A square is 150 units wide. Pixels whose centre lies within one and a half pixels of an edge
    // are left out, as they may mix two squares. At 75 dpi that is 6 units, so u = 146 is skipped,
    // being 4 away from 150.
    auto nearEdge = [&](double u) { return std::fabs(u / 150 - std::nearbyint(u / 150)) * 150 < 1.5 * unitsPerPixel; };
    int checked = 0;
    for (int y = 0; y < hd.biHeight; ++y) {
        // The half takes the centre of the pixel. At 75 dpi a pixel is 4 units, so row 0 of a
        // frame starting at 150 lies at 152.
        const double v = y0 + (y + 0.5) * unitsPerPixel;
        for (int x = 0; x < hd.biWidth; ++x) {
            const double u = x0 + (x + 0.5) * unitsPerPixel;
            if (nearEdge(u) || nearEdge(v) || u >= 2550 || v >= 3508)
                continue;
            // Squares are light where column and row number add up to an odd number: u = 200 and v
            // = 170 give 1 + 1 = 2, a dark one.
            const bool light = (static_cast<int>(u / 150) + static_cast<int>(v / 150)) % 2 == 1;
            const Rgb want = colour ? (light ? Rgb{20, 160, 240} : Rgb{200, 30, 90})
                                    : (light ? Rgb{220, 220, 220} : Rgb{40, 40, 40});
            const Rgb got = DibPixel(dib, x, y);
            // Stops at the first wrong pixel, so a shifted picture gives one message instead of
            // thousands.
            if (!(got == want)) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << got.r << " " << got.g << " " << got.b;
                return checked;
            }
            ++checked;
        }
    }
    return checked;
}

}  // namespace

TEST(Airscan, TheScannerIsListedWithWhatItOffers)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_EQ(d.dsm(DAT_PARENT, MSG_OPENDSM, &d.parent), TWRC_SUCCESS);
    std::vector<std::string> names;
    for (const TW_IDENTITY& s : d.sources())
        names.emplace_back(s.ProductName);
    // The whole list is compared, so a second source would fail the test as well.
    EXPECT_EQ(names, std::vector<std::string>{kProduct});
    std::strcpy(d.src.ProductName, kProduct);
    ASSERT_EQ(d.dsm(DAT_IDENTITY, MSG_OPENDS, &d.src), TWRC_SUCCESS);
    EXPECT_EQ(Enumeration(d, ICAP_PIXELTYPE, TWTY_UINT16), (std::vector<TW_UINT16>{TWPT_GRAY, TWPT_RGB}));
    EXPECT_EQ(Enumeration(d, ICAP_XRESOLUTION, TWTY_FIX32), (std::vector<TW_UINT16>{75, 150, 300}));
    EXPECT_EQ(d.current(CAP_FEEDERENABLED), 0);
    // The bed is 2550 x 3508 units of 1/300 inch, and the capability gives it in inches, 8.5
    // across.
    EXPECT_NEAR(d.current(ICAP_PHYSICALWIDTH), 2550 / 300.0, 0.01);
    EXPECT_NEAR(d.current(ICAP_PHYSICALHEIGHT), 3508 / 300.0, 0.01);
}

// Grey and colour, each by the native, memory and file transfer: the same
// picture, the part of the bed the frame asked for.
TEST(Airscan, EachPixelTypeArrivesByEveryTransfer)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource(kProduct));
    for (TW_UINT16 type : {TWPT_GRAY, TWPT_RGB}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(d.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
        ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 75), TWRC_SUCCESS);
        // The frame runs from 0.5 to 2.5 inches across and from 0.5 to 1.5 down, which at 75 dpi
        // makes 150 x 75 pixels. TWRC_CHECKSTATUS is accepted too, as a source answers with it
        // when it had to adjust a value.
        const TW_UINT16 frame = SetFrame(d, 0.5, 0.5, 2.5, 1.5);
        ASSERT_TRUE(frame == TWRC_SUCCESS || frame == TWRC_CHECKSTATUS);
        const std::size_t before = Requests().size();
        std::vector<std::uint8_t> dibs[3];
        for (int mech = 0; mech < 3; ++mech)
            dibs[mech] = ScanOnePage(d, mech, files.path());
        ASSERT_GE(dibs[0].size(), 40u);
        EXPECT_EQ(dibs[0], dibs[1]) << "memory transfer differs";
        EXPECT_EQ(dibs[0], dibs[2]) << "file transfer differs";
        const BITMAPINFOHEADER hd = dib::GetInfoHeader(dibs[0].data());
        EXPECT_EQ(hd.biBitCount, type == TWPT_GRAY ? 8 : 24);
        EXPECT_NEAR(hd.biWidth, 150, 1);
        EXPECT_NEAR(hd.biHeight, 75, 1);
        // The frame's corner at half an inch is 150 units. Asking for more than half of the pixels
        // keeps the check from passing when nearly all of them were skipped.
        EXPECT_GT(CheckChequer(dibs[0], type == TWPT_RGB, 150, 150, 75), hd.biWidth * hd.biHeight / 2);

        const auto requests = Requests();
        // Each of the three transfers must cause one scan of its own, so no picture is served from
        // an earlier one.
        ASSERT_EQ(requests.size(), before + 3);
        const QJsonObject r = requests.back();
        EXPECT_EQ(r[QStringLiteral("InputSource")].toString(), QStringLiteral("Platen"));
        EXPECT_EQ(r[QStringLiteral("ColorMode")].toString(),
                  type == TWPT_GRAY ? QStringLiteral("Grayscale8") : QStringLiteral("RGB24"));
        EXPECT_EQ(r[QStringLiteral("XResolution")].toInt(), 75);
        // The scanner is asked in units of 1/300 inch whatever the resolution: half an inch is
        // 150, two inches are 600 and one inch is 300.
        EXPECT_NEAR(r[QStringLiteral("XOffset")].toInt(), 150, 1);
        EXPECT_NEAR(r[QStringLiteral("YOffset")].toInt(), 150, 1);
        EXPECT_NEAR(r[QStringLiteral("Width")].toInt(), 600, 2);
        EXPECT_NEAR(r[QStringLiteral("Height")].toInt(), 300, 2);
    }
}

TEST(Airscan, ResolutionAndFrameReachTheScanner)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    Dsm d;
    ASSERT_TRUE(d.openSource(kProduct));
    ASSERT_EQ(d.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
    ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 150), TWRC_SUCCESS);
    // This frame is 2 x 1.5 inches and lies away from the corner by different amounts, so swapped
    // offsets would show. At 150 dpi it gives 300 x 225 pixels.
    const TW_UINT16 frame = SetFrame(d, 1, 2, 3, 3.5);
    ASSERT_TRUE(frame == TWRC_SUCCESS || frame == TWRC_CHECKSTATUS);
    const std::vector<double> f = GetFrame(d);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_NEAR(f[0], 1, 0.01);
    EXPECT_NEAR(f[3], 3.5, 0.01);
    const std::vector<std::uint8_t> dib = ScanOnePage(d, 0, files.path());
    ASSERT_GE(dib.size(), 40u);
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(dib.data());
    EXPECT_NEAR(hd.biWidth, 300, 1);
    EXPECT_NEAR(hd.biHeight, 225, 1);
    // 150 / 0.0254 is 5905.5, which is rounded up.
    EXPECT_EQ(hd.biXPelsPerMeter, 5906);
    EXPECT_GT(CheckChequer(dib, true, 300, 600, 150), hd.biWidth * hd.biHeight / 2);
    const QJsonObject r = Requests().back();
    EXPECT_EQ(r[QStringLiteral("XResolution")].toInt(), 150);
    EXPECT_NEAR(r[QStringLiteral("XOffset")].toInt(), 300, 1);
    EXPECT_NEAR(r[QStringLiteral("YOffset")].toInt(), 600, 1);
    EXPECT_NEAR(r[QStringLiteral("Width")].toInt(), 600, 2);
    EXPECT_NEAR(r[QStringLiteral("Height")].toInt(), 450, 2);
}

TEST(Airscan, TheFeederDeliversEverySheetThenEndsTheBatch)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource(kProduct));
    ASSERT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(d.setOneValue(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 75), TWRC_SUCCESS);
    SetFrame(d, 2, 2);
    ASSERT_TRUE(d.toState6());
    int pages = 0;
    // Starts at 1 so that the loop is entered; afterwards EndXfer sets it, and 0 means that no
    // sheet is left. The guard ends the loop after ten pages if the count never reaches 0, and the
    // page check then fails.
    TW_UINT16 count = 1;
    for (int guard = 0; guard < 10 && count != 0; ++guard) {
        TW_HANDLE h = 0;
        ASSERT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
        // Two inches at 75 dpi are 150 pixels. The handle belongs to the application after the
        // transfer, so it is unlocked and freed here for each page.
        EXPECT_EQ(dib::GetInfoHeader(GlobalLock(h)).biWidth, 150);
        GlobalUnlock(h);
        GlobalFree(h);
        ++pages;
        ASSERT_EQ(EndXfer(d, count), TWRC_SUCCESS);
    }
    EXPECT_EQ(pages, kSheets);
    // The log must show the feeder as the source, since sheets taken from the bed would also have
    // passed the checks on size.
    EXPECT_EQ(Requests().back()[QStringLiteral("InputSource")].toString(), QStringLiteral("Feeder"));
}
