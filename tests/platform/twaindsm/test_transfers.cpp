// Transfers from SANE's test backend through our Source Manager: the three
// mechanisms give the same picture, the feeder's batch and the source's own
// dialog. Forced read errors and Cancel during a scan are tested on the
// table backend (table_transfers.cpp): SANE's test backend kills its reader
// thread on a cancel, which can leave the allocator locked for good.
#include "tests/platform/twaindsm/dsmtesting.h"
#include "tests/support/testsupport.h"

#include "platform/win/dib.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace dsmtesting;


// Nine scans in all: three pixel types times three mechanisms, each through a Dsm opened afresh.
// The results are compared byte for byte, header and palette included, so a mechanism that changes
// even a header field fails here.
TEST(Transfers, NativeMemoryAndFileGiveTheSamePicture)
{
    testsupport::ScopedFolders folders;
    QTemporaryDir files;
    const struct {
        TW_UINT16 pixelType;
        std::uint16_t bits;
    } rows[] = {{TWPT_RGB, 24}, {TWPT_GRAY, 8}, {TWPT_BW, 1}};
    for (const auto& r : rows) {
        std::vector<std::uint8_t> dibs[3];
        for (int mech = 0; mech < 3; ++mech) {
            Dsm d;
            ASSERT_TRUE(d.openSource());
            ASSERT_EQ(d.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, r.pixelType), TWRC_SUCCESS);
            ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 30), TWRC_SUCCESS);
            SetFrame(d, 2.5, 1.5);
            // The order must match the choice of reader below: index 0 is read by NativeDib, 1 by
            // MemoryDib and 2 by FileDib.
            const TW_UINT16 mechanism[3] = {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE};
            ASSERT_EQ(d.setOneValue(ICAP_XFERMECH, TWTY_UINT16, mechanism[mech]), TWRC_SUCCESS);
            // TWAIN settles capabilities before the source is enabled, so pixel type, resolution,
            // frame and mechanism are all set ahead of this step.
            ASSERT_TRUE(d.toState6());
            dibs[mech] = mech == 0 ? NativeDib(d)
                       : mech == 1 ? MemoryDib(d)
                                   : FileDib(d, files.path() + QStringLiteral("/page%1.bmp").arg(r.pixelType));
            // Starts at 1 so that the zero expected below can only have been written by EndXfer.
            TW_UINT16 count = 1;
            EXPECT_EQ(EndXfer(d, count), TWRC_SUCCESS);
            EXPECT_EQ(count, 0);
        }
        // 40 bytes is the size of a BITMAPINFOHEADER. The assertion stops the test before the
        // header is read from an empty or short vector.
        ASSERT_GE(dibs[0].size(), 40u);
        const BITMAPINFOHEADER hd = dib::GetInfoHeader(dibs[0].data());
        EXPECT_EQ(hd.biBitCount, r.bits);
        EXPECT_EQ(hd.biWidth, 75);   // 2.5 inches at 30 dpi
        // 38 / 25.4 * 30 is 44.88, so the fraction of a line is dropped and not rounded up.
        EXPECT_EQ(hd.biHeight, 44);  // 1.5 inches held to whole millimetres: 38 mm
        // 30 dots per inch divided by 0.0254 metres per inch is 1181.1.
        EXPECT_EQ(hd.biXPelsPerMeter, 1181);
        EXPECT_EQ(dibs[0], dibs[1]) << "memory transfer differs for pixel type " << r.pixelType;
        EXPECT_EQ(dibs[0], dibs[2]) << "file transfer differs for pixel type " << r.pixelType;
        // The colour pattern is no blank page.
        const std::uint64_t off = dib::PixelOffset(hd);
        // Counts the bytes equal to the first pixel byte. If the whole pixel area held one value,
        // the count would equal its length, and the check fails.
        EXPECT_NE(std::count(dibs[0].begin() + static_cast<std::ptrdiff_t>(off), dibs[0].end(), dibs[0][off]),
                  static_cast<std::ptrdiff_t>(dibs[0].size() - off));
    }
}

// A refused buffer is an error of that one call and does not end the transfer: the source stays
// ready and the same picture can still be fetched.
TEST(Transfers, MemoryBufferTooSmallIsRefusedAndTheTransferGoesOn)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    ASSERT_EQ(d.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
    SetFrame(d, 2, 1);
    ASSERT_TRUE(d.toState6());
    std::uint8_t small[8];
    TW_IMAGEMEMXFER mem{};
    // The flags say that TheMem is a plain pointer to memory owned by the application, here only 8
    // bytes long.
    mem.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    mem.Memory.Length = sizeof small;
    mem.Memory.TheMem = small;
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mem), TWRC_FAILURE);
    // Asked directly after the failure, because a TWAIN condition code describes the latest failed
    // operation and is lost once another one runs.
    EXPECT_EQ(d.dsCondition(), TWCC_BADVALUE);
    // No EndXfer and no new toState6 come in between, so this reads the transfer that was refused
    // above.
    EXPECT_FALSE(MemoryDib(d).empty());
}

TEST(Transfers, FeederDeliversTenPagesThenEndsTheBatch)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    ASSERT_EQ(d.setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 10), TWRC_SUCCESS);
    ASSERT_EQ(d.setOneValue(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    ASSERT_TRUE(d.toState6());
    int pages = 0;
    TW_UINT16 count = 1;
    // The guard ends the loop after 20 rounds. A feeder that never reports an empty tray then
    // fails on the page count instead of hanging the test.
    for (int guard = 0; guard < 20 && count != 0; ++guard) {
        TW_HANDLE h = 0;
        ASSERT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
        // A native transfer hands the memory over to the application, which has to free it for
        // each page.
        GlobalFree(h);
        ++pages;
        ASSERT_EQ(EndXfer(d, count), TWRC_SUCCESS);
        if (count != 0) {
            // 0xffff is TWAIN's -1 in 16 bits: more pages may follow, number unknown. The zero
            // after the last page is left out by the condition above.
            EXPECT_EQ(count, 0xffff);
        }
    }
    EXPECT_EQ(pages, 10);

}

// With a count of 2 the first EndXfer leaves 1 and the second 0. While the count is not zero the
// source stays ready, so the second picture is read without enabling it again.
TEST(Transfers, TransferCountOnTheFlatbedScansThatManyTimes)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    ASSERT_EQ(d.setOneValue(CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
    SetFrame(d, 1, 1);
    ASSERT_TRUE(d.toState6());
    // Starts at 0 so that the 1 expected after the first page must come from EndXfer.
    TW_UINT16 count = 0;
    EXPECT_FALSE(NativeDib(d).empty());
    ASSERT_EQ(EndXfer(d, count), TWRC_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(NativeDib(d).empty());
    ASSERT_EQ(EndXfer(d, count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST(Transfers, ClosingTheSourceDialogAsksToCloseTheSource)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    ASSERT_TRUE(d.enable(true));
    TW_EVENT ev{};
    // Before the click the source has nothing to tell, so the call reports that the event is not
    // its own.
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_NOTDSEVENT);
    EXPECT_EQ(ev.TWMessage, MSG_NULL);
    QDialog* ui = FindDialog("TwainSourceUI");
    ASSERT_TRUE(ui);
    ui->findChild<QAbstractButton*>(QStringLiteral("CloseButton"))->click();
    // The button closes nothing by itself. It leaves a request that the program picks up with its
    // next event call and answers by disabling and then closing the source, in that order.
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
    EXPECT_EQ(ev.TWMessage, MSG_CLOSEDSREQ);
    // QPointer turns null when the dialog is destroyed, so it can tell a dialog that is only
    // hidden from one that is deleted.
    const QPointer<QDialog> gone = ui;
    TW_USERINTERFACE off{};
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off), TWRC_SUCCESS);
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_CLOSEDS, &d.src), TWRC_SUCCESS);
    // The dialog goes with the next turn of the event loop; until then its
    // buttons reach no source, as the source is gone.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->isVisible());
    gone->findChild<QAbstractButton*>(QStringLiteral("ScanButton"))->click();
    gone->findChild<QAbstractButton*>(QStringLiteral("CloseButton"))->click();
    // Delivers the pending deferred deletes at once, without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
}

// The driver's other picture forms, chosen in the source's dialog, all come
// out as the program's DIB.
TEST(Transfers, EveryFrameFormatOfTheDeviceBecomesADib)
{
    testsupport::ScopedFolders folders;
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, QVariant>> options;  // control name, value
        std::uint16_t bits;
        int width;   // 0: not checked
        int height;  // 0: not checked
    };
    // Samples of 16 bits come out as 8 per channel, while 1 bit stays 1 bit. In the row with short
    // lines the loss of 5 pixels turns 39 into a width of 34.
    const Row rows[] = {
        {"grey 16 bit", {{"opt_mode", QStringLiteral("Gray")}, {"opt_depth", 16.0}}, 8, 39, 39},
        {"grey 1 bit", {{"opt_mode", QStringLiteral("Gray")}, {"opt_depth", 1.0}}, 1, 39, 39},
        {"colour 16 bit", {{"opt_mode", QStringLiteral("Color")}, {"opt_depth", 16.0}}, 24, 39, 39},
        {"three passes", {{"opt_mode", QStringLiteral("Color")}, {"opt_three-pass", true}}, 24, 39, 39},
        {"lines shorter than their bytes", {{"opt_mode", QStringLiteral("Gray")}, {"opt_ppl-loss", 5.0}}, 8, 34, 39},
        {"hand scanner: height unknown", {{"opt_mode", QStringLiteral("Color")}, {"opt_hand-scanner", true}}, 24, 0, 0},
    };
    for (const Row& r : rows) {
        Dsm d;
        ASSERT_TRUE(d.openSource());
        ASSERT_EQ(d.setFix32(ICAP_XRESOLUTION, 25), TWRC_SUCCESS);
        // 40 / 25.4 * 25 is 39.37, and the fraction is dropped.
        SetFrame(d, 40 / 25.4, 40 / 25.4);  // 40 mm: 39 pixels at 25 dpi
        ASSERT_TRUE(d.enable(true));
        QDialog* ui = FindDialog("TwainSourceUI");
        ASSERT_TRUE(ui);
        for (const auto& [name, value] : r.options) {
            SCOPED_TRACE(r.what);
            SetControl(*ui, name, value);
        }
        ui->findChild<QAbstractButton*>(QStringLiteral("ScanButton"))->click();
        TW_EVENT ev{};
        // The click makes the picture ready, but the program has to fetch this event before it may
        // ask for the transfer.
        ASSERT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
        const std::vector<std::uint8_t> dib = NativeDib(d);
        ASSERT_GE(dib.size(), 40u) << r.what;
        const BITMAPINFOHEADER hd = dib::GetInfoHeader(dib.data());
        EXPECT_EQ(hd.biBitCount, r.bits) << r.what;
        if (r.width) {
            EXPECT_EQ(hd.biWidth, r.width) << r.what;
        }
        if (r.height) {
            EXPECT_EQ(hd.biHeight, r.height) << r.what;
        }
        // Also covers the row without a fixed size: the header must carry a real line count even
        // where the device did not know it beforehand.
        EXPECT_GT(hd.biHeight, 0) << r.what;
        // The size must be exactly header, palette and rows, so the height in the header agrees
        // with the lines delivered.
        EXPECT_EQ(dib.size(), dib::PixelOffset(hd) + dib::ImageBytes(hd)) << r.what;
        TW_UINT16 count = 1;
        EXPECT_EQ(EndXfer(d, count), TWRC_SUCCESS);
        EXPECT_EQ(count, 0);
    }
}

// The source is enabled once for both rounds. After a batch ends with count 0 its dialog must
// still be there and take another click on the scan button.
TEST(Transfers, TheSourceDialogScansBatchAfterBatch)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    SetFrame(d, 1, 1);
    ASSERT_TRUE(d.enable(true));
    for (int batch = 0; batch < 2; ++batch) {
        QDialog* ui = FindDialog("TwainSourceUI");
        ASSERT_TRUE(ui);
        ui->findChild<QAbstractButton*>(QStringLiteral("ScanButton"))->click();
        TW_EVENT ev{};
        ASSERT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
        ASSERT_EQ(ev.TWMessage, MSG_XFERREADY);
        TW_PENDINGXFERS p{};
        ASSERT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
        // Before the transfer the number of pictures is still open, hence 0xffff. It becomes 0
        // only when EndXfer finds nothing more to come.
        EXPECT_EQ(p.Count, 0xffff) << batch;
        EXPECT_FALSE(NativeDib(d).empty()) << batch;
        TW_UINT16 count = 1;
        EXPECT_EQ(EndXfer(d, count), TWRC_SUCCESS);
        EXPECT_EQ(count, 0) << batch;
    }
}
