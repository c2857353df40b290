// The Source Manager against SANE's test backend: the state machine, the
// source list and selection, the capabilities and the image layout.
//
// Under CTest every test runs in a process of its own; SANE reads the set-up
// below once per process. Run whole, the program puts the test backend's
// set-up back between tests.
#include "tests/platform/twaindsm/dsmtesting.h"
#include "tests/support/testsupport.h"

#include "platform/win/fileversion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace dsmtesting;

namespace {

// Holds the SANE set-up for the whole run: it exists from before the first test until after the
// last, so SANE finds it whichever test is the first to open the Source Manager.
class SaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Made here and not in a constructor, because the environment object itself is created
        // during static initialisation, before main; gtest calls SetUp only when the tests are
        // about to run.
        config_ = std::make_unique<SaneTestConfig>();
        RestoreTestBackendBetweenTests();
    }
    // gtest destroys its environments only while the process is exiting, so the set-up is released
    // here, with main still running.
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<SaneTestConfig> config_;
};

// The variable is there for its initialiser, which registers the environment before main reaches
// the tests. gtest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kSane = ::testing::AddGlobalTestEnvironment(new SaneEnvironment);

// Both test devices have the same vendor and model. The first in name order keeps the plain name
// and the next one gets " #2"; the tests below rely on this order.
const std::string kFirst = "Noname frontend-tester";
const std::string kSecond = "Noname frontend-tester #2";

// Answers the next modal source dialog with a row, or cancels it (-1).
std::unique_ptr<testsupport::Poll> AnswerSelectDialog(int row)
{
    // MSG_USERSELECT does not return while its modal dialog is open, so a test has to create this
    // before making that call and keep the result in a variable across it. The function gives
    // false as long as no visible dialog is found, and true once it has clicked.
    return std::make_unique<testsupport::Poll>([row] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("TwainSelectSource") && w->isVisible()) {
                // The row is made current before the click, as the button acts on the list's
                // selection. For -1 the list is left alone and the Cancel button is pressed
                // instead.
                if (row >= 0)
                    w->findChild<QListWidget*>(QStringLiteral("SourceList"))->setCurrentRow(row);
                w->findChild<QAbstractButton*>(row >= 0 ? QStringLiteral("SelectButton") : QStringLiteral("CancelButton"))
                    ->click();
                // Leaves the loop straight after the click: the dialog may be closing, and the
                // pointers in the widget list need not stay valid.
                return true;
            }
        return false;
    });
}

}  // namespace

// A file version is packed as two 16 bit halves per word: ms 0x00010006 is 1.6 and ls 3 is 0.3,
// together 1.6.0.3.
TEST(SourceManagerFile, CarriesVersionOfTheCurrentTwainFiles)
{
    const auto v = win::ReadFileVersion(SourceManagerPath());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ms, (1u << 16) | 6u);
    EXPECT_EQ(v->ls, 3u);
}

// Takes the Source Manager from closed to open, through its list, and on to one open source. At
// each stage it also makes a call that is not allowed there and reads the reason.
TEST(SourceManager, OpenCloseAndSourceList)
{
    // Declared before the Source Manager in every test, so that it is destroyed after it and the
    // folders outlast whatever the Source Manager does while closing.
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.loaded());
    TW_IDENTITY id{};
    // State 2: only the status answers.
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
    // Each failure is followed at once by a read of its condition code. The read clears the code,
    // so the next check cannot pass on a stale one.
    EXPECT_EQ(d.dsmCondition(), TWCC_SEQERROR);
    EXPECT_EQ(d.dsm(DAT_PARENT, MSG_CLOSEDSM, &d.parent), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_SEQERROR);
    EXPECT_EQ(d.dsmCondition(), TWCC_SUCCESS);  // reading the status clears it

    ASSERT_EQ(d.dsm(DAT_PARENT, MSG_OPENDSM, &d.parent), TWRC_SUCCESS);
    // Opening writes an id into the application's identity; zero would mean that none was given.
    EXPECT_NE(TW_UINT32(d.app.Id), 0u);
    EXPECT_EQ(d.dsm(DAT_PARENT, MSG_OPENDSM, &d.parent), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_SEQERROR);

    std::vector<std::string> names;
    // MSG_GETFIRST is sent once and MSG_GETNEXT after that. With two sources the loop makes three
    // calls, the third answering TWRC_ENDOFLIST.
    for (TW_UINT16 msg = MSG_GETFIRST;; msg = MSG_GETNEXT) {
        TW_IDENTITY s{};
        const TW_UINT16 rc = d.dsm(DAT_IDENTITY, msg, &s);
        if (rc == TWRC_ENDOFLIST)
            break;
        // Must be an ASSERT: with any other result than success or end of list, the loop could go
        // on for ever.
        ASSERT_EQ(rc, TWRC_SUCCESS);
        EXPECT_NE(TW_UINT32(s.Id), 0u);
        // Masked, because a source may set further group bits beside DG_IMAGE.
        EXPECT_EQ(s.SupportedGroups & DG_IMAGE, DG_IMAGE);
        names.emplace_back(s.ProductName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{kFirst, kSecond}));

    // Closed and opened again within the run: the same list, no new SANE start.
    ASSERT_EQ(d.dsm(DAT_PARENT, MSG_CLOSEDSM, &d.parent), TWRC_SUCCESS);
    ASSERT_EQ(d.dsm(DAT_PARENT, MSG_OPENDSM, &d.parent), TWRC_SUCCESS);
    TW_IDENTITY again{};
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_GETFIRST, &again), TWRC_SUCCESS);
    EXPECT_EQ(std::string(again.ProductName), kFirst);

    // A source by name; the Source Manager stays open under it.
    std::strcpy(d.src.ProductName, kSecond.c_str());
    ASSERT_EQ(d.dsm(DAT_IDENTITY, MSG_OPENDS, &d.src), TWRC_SUCCESS);
    EXPECT_EQ(std::string(d.src.ProductName), kSecond);
    // An open source holds the Source Manager in its state, so closing is refused until
    // MSG_CLOSEDS has gone through.
    EXPECT_EQ(d.dsm(DAT_PARENT, MSG_CLOSEDSM, &d.parent), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_SEQERROR);
    TW_IDENTITY other{};
    // An empty name stands for the default source, so it is not the name that fails here but the
    // limit of one open source at a time.
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_OPENDS, &other), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_MAXCONNECTIONS);
    // Has to come before the next part: with this source still open, the unknown name would be
    // refused for the connection limit instead of TWCC_NODS.
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_CLOSEDS, &d.src), TWRC_SUCCESS);

    TW_IDENTITY unknown{};
    std::strcpy(unknown.ProductName, "No such scanner");
    // Copied after the name is filled in, so the comparison shows that the failed open wrote
    // nothing into the caller's identity, not even an id.
    const TW_IDENTITY before = unknown;
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_OPENDS, &unknown), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_NODS);
    EXPECT_EQ(std::memcmp(&before, &unknown, sizeof before), 0);
}

// One row per call out of turn: the state it is made in, the result and the
// condition code, and that the caller's structure is untouched.
TEST(SourceStateMachine, OutOfOrderCallsAreSequenceErrors)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    struct Row {
        int state;
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 msg;
        TW_UINT16 cc;
    };
    // Rows must stay sorted by state, as the loop below only moves upwards: a row for state 4
    // placed after one for state 5 would be run in state 5. State 6 is entered only from 5, so at
    // least one row for state 5 has to come first. The numbers 0x0999 and 0x0777 are no known
    // message or data type, which is a protocol error and not one of sequence.
    const Row rows[] = {
        {4, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWCC_SEQERROR},
        {4, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, TWCC_SEQERROR},
        {4, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, TWCC_SEQERROR},
        {4, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, TWCC_SEQERROR},
        {4, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWCC_SEQERROR},
        {4, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWCC_SEQERROR},
        {4, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, TWCC_SEQERROR},
        {4, DG_CONTROL, DAT_CAPABILITY, 0x0999, TWCC_BADPROTOCOL},
        {4, DG_CONTROL, 0x0777, MSG_GET, TWCC_BADPROTOCOL},
        {5, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWCC_SEQERROR},
        {5, DG_CONTROL, DAT_CAPABILITY, MSG_SET, TWCC_SEQERROR},
        {5, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, TWCC_SEQERROR},
        {5, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWCC_SEQERROR},
        {5, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, TWCC_SEQERROR},
        {6, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWCC_SEQERROR},
        {6, DG_CONTROL, DAT_CAPABILITY, MSG_RESET, TWCC_SEQERROR},
        {6, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWCC_SEQERROR},  // mechanism is native
        {6, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, TWCC_SEQERROR},
    };
    int state = 4;
    for (const Row& r : rows) {
        if (r.state == 5 && state == 4) {
            ASSERT_TRUE(d.enable());
            state = 5;
        }
        if (r.state == 6 && state == 5) {
            TW_EVENT ev{};
            // The source reports a ready picture through the application's event loop; taking
            // MSG_XFERREADY from it is what moves the session from state 5 to 6.
            ASSERT_EQ(d.ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
            ASSERT_EQ(ev.TWMessage, MSG_XFERREADY);
            state = 6;
        }
        // A buffer that stands for any structure; a capability carries a
        // container handle that must come back unchanged.
        alignas(8) std::uint8_t data[1100];
        // A pattern other than zero, so that a source which merely clears the structure is noticed
        // too.
        std::memset(data, 0x5A, sizeof data);
        // The handle is an arbitrary number and not an allocated block, so the refusal has to come
        // before the container is touched.
        TW_CAPABILITY cap{ICAP_XRESOLUTION, TWON_ONEVALUE, 12345};
        if (r.dat == DAT_CAPABILITY)
            std::memcpy(data, &cap, sizeof cap);
        std::uint8_t before[sizeof data];
        std::memcpy(before, data, sizeof data);
        EXPECT_EQ(d.ds(r.dg, r.dat, r.msg, data), TWRC_FAILURE) << r.state << " " << r.dat << " " << r.msg;
        EXPECT_EQ(d.dsCondition(), r.cc) << r.state << " " << r.dat << " " << r.msg;
        EXPECT_EQ(std::memcmp(before, data, sizeof data), 0) << "changed by " << r.dat << " " << r.msg;
    }
    // The source cannot close while enabled, and a stranger is no destination.
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_CLOSEDS, &d.src), TWRC_FAILURE);
    // Closing is a call to the Source Manager, so the reason is read from it and not from the
    // source. The rows have left the session in state 6.
    EXPECT_EQ(d.dsmCondition(), TWCC_SEQERROR);
    // Kept because the next lines falsify the id. No source has id 999, so the call reaches none
    // and the Source Manager itself answers TWCC_BADDEST.
    const TW_IDENTITY real = d.src;
    d.src.Id = 999;
    TW_PENDINGXFERS p{};
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_BADDEST);
    // Puts the true id back, so that d names its open source again before it is destroyed.
    d.src = real;
}

// Climbs to state 6 and comes down one step at a time without transferring a picture: MSG_ENDXFER
// to 5, MSG_DISABLEDS to 4, MSG_CLOSEDS to 3.
TEST(SourceStateMachine, EndXferAlwaysSucceedsAndWalksBackToFive)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    ASSERT_TRUE(d.toState6());
    TW_PENDINGXFERS p{};
    ASSERT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
    EXPECT_NE(p.Count, 0);
    // Skipping the picture ends the batch: back in state 5.
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 0);
    // The same call again is now out of turn, which shows that the first one really left state 6.
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_FAILURE);
    EXPECT_EQ(d.dsCondition(), TWCC_SEQERROR);
    TW_USERINTERFACE ui{};
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_CLOSEDS, &d.src), TWRC_SUCCESS);
    // Calls to a closed source go nowhere.
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_FAILURE);
    EXPECT_EQ(d.dsmCondition(), TWCC_BADDEST);
}

// The expected answer to one MSG_GET. With container 0 the item type is not looked at.
struct CapRow {
    TW_UINT16 cap;
    TW_UINT16 container;  // of MSG_GET; 0: not supported
    TW_UINT16 itemType;
};

TEST(Capabilities, ContainersAndItemTypesOfEveryCapabilityTheProgramUses)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    const CapRow rows[] = {
        {CAP_UICONTROLLABLE, TWON_ONEVALUE, TWTY_BOOL},   {CAP_INDICATORS, TWON_ONEVALUE, TWTY_BOOL},
        {ICAP_UNITS, TWON_ENUMERATION, TWTY_UINT16},      {ICAP_PHYSICALWIDTH, TWON_ONEVALUE, TWTY_FIX32},
        {ICAP_PHYSICALHEIGHT, TWON_ONEVALUE, TWTY_FIX32}, {ICAP_PIXELTYPE, TWON_ENUMERATION, TWTY_UINT16},
        {ICAP_XNATIVERESOLUTION, TWON_ONEVALUE, TWTY_FIX32}, {ICAP_YNATIVERESOLUTION, TWON_ONEVALUE, TWTY_FIX32},
        {ICAP_XRESOLUTION, TWON_RANGE, TWTY_FIX32},       {ICAP_YRESOLUTION, TWON_RANGE, TWTY_FIX32},
        {CAP_DEVICEONLINE, TWON_ONEVALUE, TWTY_BOOL},     {CAP_FEEDERENABLED, TWON_ONEVALUE, TWTY_BOOL},
        {CAP_AUTOFEED, TWON_ONEVALUE, TWTY_BOOL},         {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16},
        {ICAP_BRIGHTNESS, 0, 0},                           {ICAP_CONTRAST, 0, 0},  // the test backend has neither
        {ICAP_COMPRESSION, TWON_ENUMERATION, TWTY_UINT16}, {ICAP_XFERMECH, TWON_ENUMERATION, TWTY_UINT16},
        {ICAP_IMAGEFILEFORMAT, TWON_ENUMERATION, TWTY_UINT16}, {ICAP_PIXELFLAVOR, TWON_ONEVALUE, TWTY_UINT16},
        {CAP_SUPPORTEDCAPS, TWON_ARRAY, TWTY_UINT16},
    };
    for (const CapRow& r : rows) {
        TW_CAPABILITY c;
        const TW_UINT16 rc = d.getCap(r.cap, MSG_GET, c);
        if (!r.container) {
            EXPECT_EQ(rc, TWRC_FAILURE) << std::hex << r.cap;
            EXPECT_EQ(d.dsCondition(), TWCC_CAPUNSUPPORTED);
            // A refused query must hand out no container, since a caller has no reason to free one
            // after a failure.
            EXPECT_EQ(TW_HANDLE(c.hContainer), 0u);
            continue;
        }
        ASSERT_EQ(rc, TWRC_SUCCESS) << std::hex << r.cap;
        EXPECT_EQ(c.ConType, r.container) << std::hex << r.cap;
        ASSERT_NE(TW_HANDLE(c.hContainer), 0u);
        TW_UINT16 type;
        // All four container kinds begin with the 16 bit item type, so the first two bytes tell it
        // without knowing which kind came.
        std::memcpy(&type, GlobalLock(c.hContainer), 2);
        GlobalUnlock(c.hContainer);
        EXPECT_EQ(type, r.itemType) << std::hex << r.cap;
        // The caller owns the container of a successful get. It is freed before c is used again,
        // or its handle would be lost.
        GlobalFree(c.hContainer);
        // The current value always comes as one value.
        ASSERT_EQ(d.getCap(r.cap, MSG_GETCURRENT, c), TWRC_SUCCESS);
        EXPECT_EQ(c.ConType, TWON_ONEVALUE);
        GlobalFree(c.hContainer);
    }
    // The bed is 300 mm wide and the unit is still inches, so about 11.811. The tolerance covers
    // the steps of 1/65536 in a TW_FIX32.
    EXPECT_NEAR(d.current(ICAP_PHYSICALWIDTH), 300 / 25.4, 1e-3);
    EXPECT_NEAR(d.current(ICAP_XNATIVERESOLUTION), 1200, 1e-3);
    EXPECT_EQ(d.current(CAP_UICONTROLLABLE), 1);
    // Vanilla means that 0 is the lightest value, which agrees with the 1 bit pages, whose colour
    // 0 is white.
    EXPECT_EQ(d.current(ICAP_PIXELFLAVOR), TWPF_VANILLA);
}

TEST(Capabilities, SetAnswersSuccessCheckStatusOrTheReason)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    struct Row {
        TW_UINT16 cap;
        TW_UINT16 type;
        double value;
        TW_UINT16 rc;
        TW_UINT16 cc;
        double readBack;  // NaN: not read
    };
    // The rows run in order on one source, and a refused row reads back what earlier rows left.
    // Both resolutions share one value: X is set to 300, Y to 150.4, which becomes 150, and the
    // refused 5000 for X then reads back 150, not 300.
    const Row rows[] = {
        {ICAP_XRESOLUTION, TWTY_FIX32, 300, TWRC_SUCCESS, 0, 300},
        {ICAP_YRESOLUTION, TWTY_FIX32, 150.4, TWRC_CHECKSTATUS, 0, 150},  // SANE steps whole dpi
        {ICAP_XRESOLUTION, TWTY_FIX32, 5000, TWRC_FAILURE, TWCC_BADVALUE, 150},
        {ICAP_XRESOLUTION, TWTY_FIX32, -1, TWRC_FAILURE, TWCC_BADVALUE, 150},
        {ICAP_XRESOLUTION, TWTY_BOOL, 1, TWRC_FAILURE, TWCC_BADVALUE, 150},
        {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, TWRC_SUCCESS, 0, TWPT_GRAY},
        {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, TWRC_SUCCESS, 0, TWPT_BW},
        {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB, TWRC_SUCCESS, 0, TWPT_RGB},
        {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_PALETTE, TWRC_FAILURE, TWCC_BADVALUE, TWPT_RGB},
        {CAP_FEEDERENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, 0, 1},
        {CAP_FEEDERENABLED, TWTY_BOOL, 0, TWRC_SUCCESS, 0, 0},
        {CAP_AUTOFEED, TWTY_BOOL, 0, TWRC_SUCCESS, 0, 0},
        {CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, TWCC_BADVALUE, -1},
        {CAP_XFERCOUNT, TWTY_INT16, 3, TWRC_SUCCESS, 0, 3},
        {CAP_XFERCOUNT, TWTY_INT16, -1, TWRC_SUCCESS, 0, -1},
        {ICAP_COMPRESSION, TWTY_UINT16, 1, TWRC_FAILURE, TWCC_BADVALUE, 0},
        {ICAP_COMPRESSION, TWTY_UINT16, 0, TWRC_SUCCESS, 0, 0},
        {CAP_INDICATORS, TWTY_BOOL, 0, TWRC_SUCCESS, 0, 0},
        {CAP_UICONTROLLABLE, TWTY_BOOL, 0, TWRC_FAILURE, TWCC_CAPBADOPERATION, 1},
        {ICAP_PHYSICALWIDTH, TWTY_FIX32, 5, TWRC_FAILURE, TWCC_CAPBADOPERATION, NAN},
        {ICAP_BRIGHTNESS, TWTY_FIX32, 0, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, NAN},
        {ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY, TWRC_SUCCESS, 0, TWSX_MEMORY},
        {ICAP_XFERMECH, TWTY_UINT16, 7, TWRC_FAILURE, TWCC_BADVALUE, TWSX_MEMORY},
        {ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS, TWRC_SUCCESS, 0, TWUN_CENTIMETERS},
        {ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS, TWRC_FAILURE, TWCC_BADVALUE, TWUN_CENTIMETERS},
    };
    for (const Row& r : rows) {
        TW_UINT32 item = 0;
        if (r.type == TWTY_FIX32)
            item = Fix32Item(r.value);
        else
            item = static_cast<TW_UINT16>(static_cast<TW_INT16>(r.value));
        // A negative count goes through TW_INT16 first: -1 becomes 0xFFFF in the low half of the
        // item, with the high half zero. Converting a negative double straight to an unsigned type
        // is undefined.
        EXPECT_EQ(d.setOneValue(r.cap, r.type, item), r.rc) << std::hex << r.cap << std::dec << " " << r.value;
        // Read after successful rows too: both TWRC_SUCCESS and TWRC_CHECKSTATUS must leave the
        // code at 0.
        EXPECT_EQ(d.dsCondition(), r.cc) << std::hex << r.cap;
        if (!std::isnan(r.readBack)) {
            EXPECT_NEAR(d.current(r.cap), r.readBack, 1e-3) << std::hex << r.cap;
        }
    }
    // In centimetres the bed and the resolution follow the unit.
    EXPECT_NEAR(d.current(ICAP_PHYSICALWIDTH), 30.0, 1e-3);
    // The last accepted unit was centimetres, and the pixel unit refused after it changed nothing.
    // So 150 dpi reads as about 59.06 dots per centimetre.
    EXPECT_NEAR(d.current(ICAP_XRESOLUTION), 150 / 2.54, 1e-3);

    // Reset gives the default back, in the one value it answers with.
    TW_CAPABILITY c{};
    c.Cap = CAP_XFERCOUNT;
    // The rows left the count at -1, which is also the default; without another value set first,
    // the reset would prove nothing.
    ASSERT_EQ(d.setOneValue(CAP_XFERCOUNT, TWTY_INT16, 5), TWRC_SUCCESS);
    ASSERT_EQ(d.ds(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &c), TWRC_SUCCESS);
    EXPECT_EQ(c.ConType, TWON_ONEVALUE);
    GlobalFree(c.hContainer);
    EXPECT_EQ(d.current(CAP_XFERCOUNT), -1);
}

TEST(Capabilities, ResolutionRangeIsTheDevicesRange)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    TW_CAPABILITY c;
    ASSERT_EQ(d.getCap(ICAP_XRESOLUTION, MSG_GET, c), TWRC_SUCCESS);
    ASSERT_EQ(c.ConType, TWON_RANGE);
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(c.hContainer));
    TW_UINT32 v[5];
    // After the 2 byte item type come five 32 bit values: minimum, maximum, step, default and
    // current. They start at offset 2, not aligned for 32 bits, hence the copy. The default, v[3],
    // is not checked.
    std::memcpy(v, p + 2, sizeof v);
    GlobalUnlock(c.hContainer);
    GlobalFree(c.hContainer);
    EXPECT_DOUBLE_EQ(Fix32Value(v[0]), 1);
    EXPECT_DOUBLE_EQ(Fix32Value(v[1]), 1200);
    EXPECT_DOUBLE_EQ(Fix32Value(v[2]), 1);
    EXPECT_DOUBLE_EQ(Fix32Value(v[4]), d.current(ICAP_XRESOLUTION));
}

TEST(ImageLayout, SetSnapsToTheDeviceAndRefusesAnInvertedFrame)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_TRUE(d.openSource());
    ASSERT_EQ(d.setOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
    // Fix32Item keeps the whole part in the low 16 bits and the fraction in the high 16, so 1.5 is
    // 0x80000001 and splits into Whole 1 and Frac 32768.
    auto frame = [](double l, double t, double r, double b) {
        TW_IMAGELAYOUT lay{};
        lay.Frame.Left = TW_FIX32{TW_INT16(Fix32Item(l) & 0xffff), TW_UINT16(Fix32Item(l) >> 16)};
        lay.Frame.Top = TW_FIX32{TW_INT16(Fix32Item(t) & 0xffff), TW_UINT16(Fix32Item(t) >> 16)};
        lay.Frame.Right = TW_FIX32{TW_INT16(Fix32Item(r) & 0xffff), TW_UINT16(Fix32Item(r) >> 16)};
        lay.Frame.Bottom = TW_FIX32{TW_INT16(Fix32Item(b) & 0xffff), TW_UINT16(Fix32Item(b) >> 16)};
        lay.DocumentNumber = lay.PageNumber = lay.FrameNumber = 0xffffffff;
        return lay;
    };
    // The way back to doubles. Frac is unsigned and is added for negative numbers as well: -0.5 is
    // Whole -1 with Frac 32768.
    auto edges = [](const TW_IMAGELAYOUT& l) {
        auto f = [](TW_FIX32 x) { return x.Whole + x.Frac / 65536.0; };
        return std::vector<double>{f(l.Frame.Left), f(l.Frame.Top), f(l.Frame.Right), f(l.Frame.Bottom)};
    };
    struct Row {
        std::vector<double> set;
        TW_UINT16 rc;
        std::vector<double> got;
    };
    // Edges are left, top, right, bottom in centimetres. 1.04 is 10.4 mm and snaps to 10 mm, so 1;
    // a right edge of 40 is cut to the 30 of the bed. The last row expects the frame of the row
    // before it, so their order matters.
    const Row rows[] = {
        {{1, 1, 5, 6}, TWRC_SUCCESS, {1, 1, 5, 6}},
        {{1.04, 1, 5, 6}, TWRC_CHECKSTATUS, {1, 1, 5, 6}},   // whole millimetres
        {{0, 0, 40, 6}, TWRC_CHECKSTATUS, {0, 0, 30, 6}},    // held to the bed
        {{5, 1, 2, 6}, TWRC_FAILURE, {0, 0, 30, 6}},         // right of left: refused, unchanged
    };
    for (const Row& r : rows) {
        TW_IMAGELAYOUT lay = frame(r.set[0], r.set[1], r.set[2], r.set[3]);
        EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &lay), r.rc) << r.set[0] << " " << r.set[2];
        TW_IMAGELAYOUT now{};
        // Asks the source afresh instead of looking at lay, so what is compared is the frame it
        // has stored.
        ASSERT_EQ(d.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &now), TWRC_SUCCESS);
        const auto e = edges(now);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(e[i], r.got[i], 0.001) << i;
    }
    TW_IMAGELAYOUT reset{};
    ASSERT_EQ(d.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &reset), TWRC_SUCCESS);
    const auto e = edges(reset);
    EXPECT_NEAR(e[2], 30, 0.001);
    // This edge shows the reset, as the rows left the bottom at 6; the right edge already stood at
    // 30.
    EXPECT_NEAR(e[3], 30, 0.001);
}

TEST(SourceSelection, DialogChoosesAndCancelLeavesTheIdentity)
{
    testsupport::ScopedFolders folders;
    Dsm d;
    ASSERT_EQ(d.dsm(DAT_PARENT, MSG_OPENDSM, &d.parent), TWRC_SUCCESS);
    TW_IDENTITY id{};
    ASSERT_EQ(d.dsm(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
    // Nothing has been chosen yet, so the default is the first source of the list.
    EXPECT_EQ(std::string(id.ProductName), kFirst);

    auto choose = AnswerSelectDialog(1);
    ASSERT_EQ(d.dsm(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_SUCCESS);
    EXPECT_EQ(std::string(id.ProductName), kSecond);
    TW_IDENTITY def{};
    ASSERT_EQ(d.dsm(DAT_IDENTITY, MSG_GETDEFAULT, &def), TWRC_SUCCESS);
    // A choice in the dialog does more than fill in the caller's identity: it also becomes the
    // default source.
    EXPECT_EQ(std::string(def.ProductName), kSecond);

    auto cancel = AnswerSelectDialog(-1);
    const TW_IDENTITY before = id;
    EXPECT_EQ(d.dsm(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_CANCEL);
    EXPECT_EQ(std::memcmp(&before, &id, sizeof id), 0);

    // The default source opens for an empty identity.
    TW_IDENTITY empty{};
    // This opens the second source, so the cancelled dialog has not disturbed the default chosen
    // before it.
    ASSERT_EQ(d.dsm(DAT_IDENTITY, MSG_OPENDS, &empty), TWRC_SUCCESS);
    EXPECT_EQ(std::string(empty.ProductName), kSecond);
    // Hands the identity with its id over to d, which otherwise would not know the source that is
    // open.
    d.src = empty;
}

// Each call starts a new probe process, so a choice can reach the next one only if it was stored
// outside the process that made it.
TEST(SourceSelection, DefaultSourceHoldsAcrossProcesses)
{
    testsupport::ScopedFolders folders;
    const QString probe = testsupport::BinDir() + QStringLiteral("/twaindsm_probe");
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(probe, args);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a string. The limit is 60 seconds.
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(run({QStringLiteral("default")}), QString::fromStdString("0 " + kFirst));
    // Rows count from 0, so row 1 is the second source.
    EXPECT_EQ(run({QStringLiteral("select"), QStringLiteral("1")}), QString::fromStdString("0 " + kSecond));
    EXPECT_EQ(run({QStringLiteral("default")}), QString::fromStdString("0 " + kSecond));
}

TEST(ShippedSetUp, TheBuiltInTestScannerTakesA4)
{
    testsupport::ScopedFolders folders;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child process only, on top of a copy of the current environment; the set-up this
    // program uses for its own SANE stays as it is.
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), testsupport::BinDir() + QStringLiteral("/sane"));
    p.setProcessEnvironment(env);
    p.start(testsupport::BinDir() + QStringLiteral("/twaindsm_probe"), {QStringLiteral("default")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("0 Noname frontend-tester"));
    // The process object is used a second time once its first run has finished, and it keeps the
    // environment given above.
    p.start(testsupport::BinDir() + QStringLiteral("/twaindsm_probe"), {QStringLiteral("bed")});
    ASSERT_TRUE(p.waitForFinished(60000));
    // A4 is 210 x 297 mm, so a bed of 300 x 300 holds it whole.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("300 x 300"));
}
