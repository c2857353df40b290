// Transfers that end early, on the table backend's device with faults to
// order ("read-return-value", "read-delay"): every forced status of sane_read
// ends the transfer loop with its code, and Cancel in the progress window
// ends a scan under way.
#include "tests/platform/twaindsm/tabletesting.h"

#include "tests/support/testsupport.h"

#include <QAbstractButton>
#include <QComboBox>

#include <gtest/gtest.h>

using namespace dsmtesting;
using namespace tabletesting;

namespace {

const char* const kFaults = "Orlin Test 11";

}  // namespace

// The source's dialog sets the device's forced status of sane_read; each
// one ends the transfer loop at once with its code.
TEST(Transfers, ForcedErrorsOfTheDeviceEndTheLoop)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource(kFaults));
    SetFrame(d, 1, 1);
    const struct {
        const char* status;
        TW_UINT16 rc;
        TW_UINT16 cc;
    } rows[] = {
        {"SANE_STATUS_JAMMED", TWRC_FAILURE, TWCC_PAPERJAM},
        {"SANE_STATUS_COVER_OPEN", TWRC_FAILURE, TWCC_CHECKDEVICEONLINE},
        {"SANE_STATUS_NO_DOCS", TWRC_FAILURE, TWCC_OPERATIONERROR},
        {"SANE_STATUS_IO_ERROR", TWRC_FAILURE, TWCC_OPERATIONERROR},
        {"SANE_STATUS_NO_MEM", TWRC_FAILURE, TWCC_LOWMEMORY},
        {"SANE_STATUS_CANCELLED", TWRC_CANCEL, TWCC_SUCCESS},
        {"SANE_STATUS_DEVICE_BUSY", TWRC_FAILURE, TWCC_CHECKDEVICEONLINE},
        {"SANE_STATUS_ACCESS_DENIED", TWRC_FAILURE, TWCC_DENIED},
        {"SANE_STATUS_INVAL", TWRC_FAILURE, TWCC_BADVALUE},
        {"SANE_STATUS_UNSUPPORTED", TWRC_FAILURE, TWCC_OPERATIONERROR},
        {"SANE_STATUS_EOF", TWRC_FAILURE, TWCC_OPERATIONERROR},  // an image without a byte
        {"Default", TWRC_XFERDONE, TWCC_SUCCESS},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(d.enable(true));
        QDialog* ui = FindDialog("TwainSourceUI");
        ASSERT_TRUE(ui);
        auto* combo = ui->findChild<QComboBox*>(QStringLiteral("opt_read-return-value"));
        ASSERT_TRUE(combo);
        combo->setCurrentText(QLatin1String(r.status));
        emit combo->textActivated(QLatin1String(r.status));
        ui->findChild<QAbstractButton*>(QStringLiteral("ScanButton"))->click();
        TW_EVENT ev{};
        ASSERT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
        ASSERT_EQ(ev.TWMessage, MSG_XFERREADY);
        TW_HANDLE h = 0;
        EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), r.rc) << r.status;
        EXPECT_EQ(d.dsCondition(), r.cc) << r.status;
        if (h)
            GlobalFree(h);
        TW_UINT16 count = 1;
        EXPECT_EQ(EndXfer(d, count), TWRC_SUCCESS);
        EXPECT_EQ(count, 0) << r.status;
        TW_USERINTERFACE off{};
        EXPECT_EQ(d.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off), TWRC_SUCCESS);
        EXPECT_FALSE(FindDialog("TwainSourceUI"));
    }
}

TEST(Transfers, CancelInTheProgressWindowCancelsTheScan)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource(kFaults));
    SetFrame(d, 2, 2);
    ASSERT_TRUE(d.enable(true));
    QDialog* ui = FindDialog("TwainSourceUI");
    ASSERT_TRUE(ui);
    // Slow the device down: a pause of 0.2 s before every row.
    SetControl(*ui, "opt_read-delay", 200000.0);
    Config().clearTrace();
    ui->findChild<QAbstractButton*>(QStringLiteral("ScanButton"))->click();
    TW_EVENT ev{};
    ASSERT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
    ASSERT_EQ(ev.TWMessage, MSG_XFERREADY);

    bool sawProgress = false;
    testsupport::Poll cancel([&] {
        QDialog* p = FindDialog("TwainProgress");
        if (p) {
            sawProgress = true;
            EXPECT_EQ(p->windowModality(), Qt::ApplicationModal);
            p->findChild<QAbstractButton*>(QStringLiteral("CancelButton"))->click();
        }
        return p != nullptr;
    });
    TW_HANDLE h = 0;
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL);
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(TraceOf("faults").filter(QStringLiteral("cancel faults")).isEmpty());
    EXPECT_EQ(TW_HANDLE(h), 0u);
    TW_UINT16 count = 1;
    EXPECT_EQ(EndXfer(d, count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(FindDialog("TwainProgress"));
}

