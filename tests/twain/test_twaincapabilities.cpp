// The capability cache against SANE's test backend through our Source
// Manager, and against a scripted source for the answers the real one never
// gives (resolution lists, refusals with condition codes, odd layouts).
#include "twain/twaincapabilities.h"

#include "tests/twain/twaintesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace twaintesting;

namespace {

// Puts one capability cache through its refresh, get and set calls and checks both what it reports
// and what reaches the source. Tests on Cache use the real test backend. ScriptedCache puts a
// CapSource behind a Script instead, so the test chooses containers and return codes and can
// inspect the bytes of each set. The fixture installs no source for Cache, so a test that skips
// that call meets the cache without a source manager. Getters answer from the last read, which is
// why tests refresh before they look at values.
constexpr double kBedInches = 300.0 / 25.4;  // geometry_max of the test set-up

class Cache : public TwainTest {
protected:
    // The base fixture has to be ready before init() runs. A test on this fixture that wants a
    // source installs it in its own body.
    void SetUp() override
    {
        TwainTest::SetUp();
        init();
    }
    // The framework builds a new fixture object for each test, so records, the chosen source and
    // the Busy flag start fresh every time.
    TTwainCapabilities caps;
};

}  // namespace

// Follows one full refresh: which changes are announced and in what order, what the getters then
// return, and how a refused read, a record not read and an index without a record differ.
TEST_F(Cache, RefreshAllReadsTheTestBackend)
{
    installReal();
    std::vector<TTwainCaps> changed;
    // Has to be assigned before the refresh, because the list is filled by the notifications the
    // refresh sends.
    caps.OnChange = [&](TTwainCaps i) { changed.push_back(i); };
    caps.RefreshAllCapabilities();
    // Comparing whole vectors pins the order, with 15 before 14, and would also catch an index
    // that is announced twice. Indices 1, 6, 7 and 10 are not announced.
    EXPECT_EQ(changed, (std::vector<TTwainCaps>{0, 2, 3, 4, 5, 8, 9, 11, 12, 13, 15, 14, 16}));
    EXPECT_TRUE(TWIsDSOpen()) << "opened on demand and left open";

    EXPECT_TRUE(caps.GetUIControllable());
    EXPECT_EQ(caps.GetUnitsName(), QStringLiteral("Inch"));
    EXPECT_NEAR(caps.GetPhysicalWidth(), kBedInches, 0.001);
    EXPECT_NEAR(caps.GetPhysicalHeight(), kBedInches, 0.001);
    // The refresh also carries the physical size into the frame's limits. Without that a new frame
    // would keep limits of 0 and its setters would refuse every edge above 0.
    EXPECT_DOUBLE_EQ(caps.Frame.MaxWidth, caps.GetPhysicalWidth());
    EXPECT_DOUBLE_EQ(caps.Frame.MaxHeight, caps.GetPhysicalHeight());
    EXPECT_EQ(caps.GetPixelTypeName(), QStringLiteral("Echtfarben"));
    QStringList names;
    caps.GetPixelTypeNames(names);
    EXPECT_TRUE(names.contains(QStringLiteral("Schwarzweiß")));
    EXPECT_TRUE(names.contains(QStringLiteral("Graustufen")));
    EXPECT_TRUE(names.contains(QStringLiteral("Echtfarben")));
    // The list still holds the pixel type names here, so the exact comparison also shows that the
    // call replaces the old contents.
    caps.GetUnitNames(names);
    EXPECT_EQ(names, (QStringList{"Inch", "Zentimeter", "Pica", "Points", "Twips"}));

    const TTwainRange x = caps.GetXResolutionRange();
    EXPECT_DOUBLE_EQ(x.MinValue, 1);
    EXPECT_DOUBLE_EQ(x.MaxValue, 1200);
    // The current resolution is the backend's own default, so the test holds it to the range and
    // not to one number.
    EXPECT_TRUE(x.CurrentValue >= 1 && x.CurrentValue <= 1200);
    EXPECT_EQ(caps.GetXResolutionText(), QString()) << "a range has no current text";
    caps.GetXResolutions(names);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_EQ(caps.GetCapabilityInfo(twcaps::XResolution).ContainerType, TWON_RANGE);

    // Valid is checked first, because the false on the next line would not show by itself that the
    // source was really asked.
    EXPECT_TRUE(caps.Record(twcaps::FeederEnabled).Valid);
    EXPECT_FALSE(caps.GetFeederEnabled());
    EXPECT_EQ(caps.GetTransferCount(), -1);
    QStringList compression;
    caps.GetCompressionNames(compression);
    EXPECT_EQ(compression, QStringList{QStringLiteral("Keine Kompression")});

    // The test backend has no brightness or contrast.
    for (TTwainCaps i : {twcaps::Brightness, twcaps::Contrast}) {
        const TTwainCapabilityInfo info = caps.GetCapabilityInfo(i);
        EXPECT_FALSE(info.Valid);
        // A read that was tried and refused leaves its condition code in LastResult, while a
        // record that was not read keeps the -1 checked below.
        EXPECT_EQ(info.LastResult, TWCC_CAPUNSUPPORTED);
    }
    // Never read by the refresh.
    for (TTwainCaps i : {twcaps::Indicators, twcaps::DeviceOnline})
        EXPECT_EQ(caps.Record(i).LastResult, -1);
    const TTwainCapabilityInfo online = caps.GetCapabilityInfo(twcaps::DeviceOnline);
    EXPECT_EQ(online.ItemType, 0);
    EXPECT_EQ(online.ContainerType, -1);
    EXPECT_EQ(online.LastResult, -1);
    EXPECT_FALSE(online.Valid);
    // An index without a record to report gives an info of zeros, unlike the -1 fields of a record
    // that exists but was not read. Index 16 belongs here although the refresh announces a change
    // under it.
    for (TTwainCaps i : {6, 7, 16, 17, -1}) {
        const TTwainCapabilityInfo info = caps.GetCapabilityInfo(i);
        EXPECT_EQ(info.ItemType, 0);
        EXPECT_EQ(info.ContainerType, 0);
        EXPECT_EQ(info.LastResult, 0);
        EXPECT_FALSE(info.Valid);
    }
}

// Walks through the three ways a set can end: refused by the cache as a bad argument, refused by
// the source with its condition code, or taken, perhaps with a different value. The getter after a
// set shows what the record holds then.
TEST_F(Cache, SettersWriteTheSourceAndRefreshFromIt)
{
    installReal();
    caps.RefreshAllCapabilities();

    // Pixel type names are found whatever their case, unlike the compression names further down.
    EXPECT_EQ(caps.SetPixelTypeByName(QStringLiteral("graustufen")), crOk);
    EXPECT_EQ(caps.GetPixelTypeName(), QStringLiteral("Graustufen"));
    EXPECT_EQ(caps.SetPixelType(TWPT_BW), crOk);
    EXPECT_EQ(caps.GetPixelTypeName(), QStringLiteral("Schwarzweiß"));
    EXPECT_EQ(caps.SetPixelTypeByName(QStringLiteral("Sepia")), crBadArgument);
    // CIEXYZ has number 8, so 9 lies just past the known types and is turned down as an argument.
    // TWPT_PALETTE below is a known type, so the refusal comes from the source.
    EXPECT_EQ(caps.SetPixelType(9), crBadArgument);
    EXPECT_EQ(caps.SetPixelType(TWPT_PALETTE), TWCC_BADVALUE) << "the condition code comes back";
    EXPECT_EQ(caps.GetPixelTypeName(), QStringLiteral("Schwarzweiß"));

    EXPECT_EQ(caps.SetXResolution(150), crOk);
    EXPECT_DOUBLE_EQ(caps.GetXResolutionRange().CurrentValue, 150);
    // The backend's one resolution moved with X, but Y has its own record, which shows the new
    // value after its own read.
    caps.RefreshYResolution();
    EXPECT_DOUBLE_EQ(caps.GetYResolutionRange().CurrentValue, 150) << "one SANE resolution for both";
    EXPECT_EQ(caps.SetYResolution(100.4), crCheckStatus) << "the backend rounds to whole dots";
    EXPECT_DOUBLE_EQ(caps.GetYResolutionRange().CurrentValue, 100);
    EXPECT_EQ(caps.SetXResolution(5000), TWCC_BADVALUE);
    // X was last read as 150, and setting Y then moved the shared resolution to 100. Finding 100
    // here shows that even the refused set of 5000 read X again.
    EXPECT_DOUBLE_EQ(caps.GetXResolutionRange().CurrentValue, 100);
    // Setting by text picks an entry from a list of values. This backend answers with a range, so
    // there is no list to pick from.
    EXPECT_EQ(caps.SetXResolutionText(QStringLiteral("300")), crWrongContainer);

    // Zero pictures is no valid count, while -1 is accepted below and stands in TWAIN for no limit
    // on the number of pictures.
    EXPECT_EQ(caps.SetTransferCount(0), crBadArgument);
    EXPECT_EQ(caps.SetTransferCount(3), crOk);
    EXPECT_EQ(caps.GetTransferCount(), 3);
    EXPECT_EQ(caps.SetTransferCount(-1), crOk);
    EXPECT_EQ(caps.GetTransferCount(), -1);

    EXPECT_EQ(caps.SetBrightness(100), TWCC_CAPUNSUPPORTED);
    EXPECT_EQ(caps.SetContrastText(QStringLiteral("5")), crWrongContainer) << "never read: no container";
    EXPECT_EQ(caps.SetCompressionByName(QStringLiteral("keine kompression")), crBadArgument)
        << "compression names are compared exactly";
    EXPECT_EQ(caps.SetCompressionByName(QStringLiteral("Keine Kompression")), crOk);
    // The compression names run from 0 to 7, so 8 is the first number past them.
    EXPECT_EQ(caps.SetCompression(8), crBadArgument);
}

TEST_F(Cache, UnitsByNameChangeEveryLengthAndTheFrameLimits)
{
    installReal();
    caps.RefreshAllCapabilities();
    // 254 dots per inch are exactly 100 dots per centimetre, which makes the converted resolution
    // below easy to check.
    ASSERT_EQ(caps.SetXResolution(254), crOk);
    EXPECT_EQ(caps.SetUnitsByName(QStringLiteral("zentimeter")), crOk);
    EXPECT_EQ(caps.GetUnitsName(), QStringLiteral("Zentimeter"));
    EXPECT_NEAR(caps.GetPhysicalWidth(), 30.0, 0.001);
    EXPECT_NEAR(caps.Frame.MaxWidth, 30.0, 0.001);
    EXPECT_NEAR(caps.Frame.MaxHeight, 30.0, 0.001);
    // The test calls no refresh after the change of units. SetUnitsByName itself has to bring
    // lengths, frame limits and resolutions up to date, as the source now gives them in the new
    // unit: 300 mm read as 30, and 254 / 2.54 as 100.
    EXPECT_NEAR(caps.GetXResolutionRange().CurrentValue, 100.0, 0.001);
    EXPECT_EQ(caps.SetUnitsByName(QStringLiteral("Meter")), crBadArgument);
    // Pixel units have number 5, the last one known, so 6 is a bad argument, whereas TWUN_PIXELS
    // on the next line goes to the source and comes back with its refusal.
    EXPECT_EQ(caps.SetUnits(6), crBadArgument);
    EXPECT_EQ(caps.SetUnits(TWUN_PIXELS), TWCC_BADVALUE) << "pixel units are not offered";
    EXPECT_EQ(caps.SetUnits(TWUN_INCHES), crOk);
    EXPECT_NEAR(caps.GetPhysicalWidth(), kBedInches, 0.001);
    // The preview resolution of a units name is compared exactly.
    EXPECT_EQ(caps.PreviewResolutionOfUnits(QStringLiteral("Inch")), 50);
    // 1 is the answer for a text that matches no units name, here because of the small first
    // letter and below because the text is empty.
    EXPECT_EQ(caps.PreviewResolutionOfUnits(QStringLiteral("inch")), 1);
    // The numbers describe nearly the same density: 50 dots per inch are 19.7 per centimetre and,
    // with six picas to the inch, 8.3 per pica.
    EXPECT_EQ(caps.PreviewResolutionOfUnits(QStringLiteral("Zentimeter")), 20);
    EXPECT_EQ(caps.PreviewResolutionOfUnits(QStringLiteral("Pica")), 8);
    EXPECT_EQ(caps.PreviewResolutionOfUnits(QString()), 1);
}

// HasFeeder finds its answer by switching the feeder on, so it has to restore what was selected
// before. Both starting states are tried, flatbed first and then feeder.
TEST_F(Cache, FeederDetectionLeavesTheSourceOptionAsFound)
{
    installReal();
    EXPECT_TRUE(caps.HasFeeder());
    EXPECT_FALSE(caps.GetFeederEnabled());
    // The check above sees the cached record. This read goes to the source, so a probe that left
    // the feeder selected would show up here.
    caps.RefreshFeederEnabled();
    EXPECT_FALSE(caps.GetFeederEnabled()) << "the flatbed is selected again";

    ASSERT_EQ(caps.SetFeederEnabled(true), crOk);
    EXPECT_TRUE(caps.HasFeeder());
    caps.RefreshFeederEnabled();
    EXPECT_TRUE(caps.GetFeederEnabled()) << "the feeder stays selected";
    // A set is sent with the item type of the last read, so the record is read before it is set.
    caps.RefreshAutoFeed();
    ASSERT_EQ(caps.SetAutoFeed(false), crOk);
    EXPECT_EQ(caps.Record(twcaps::AutoFeed).ValueAsInteger(0), 0);
}

// Sends a frame, forgets it and reads it back, then resets it with the frame switched off and
// again with an override size. The full refresh at the start is needed for the limits, without
// which the setters would refuse these edges.
TEST_F(Cache, ImageLayoutIsAppliedAndReadBack)
{
    installReal();
    caps.RefreshAllCapabilities();
    caps.Frame.SetLeft(1);
    caps.Frame.SetTop(0.5);
    caps.Frame.SetRight(3);
    caps.Frame.SetBottom(2);
    const std::int32_t applied = caps.ApplyImageLayout();
    // One inch is 25.4 mm, so the source may keep 25 mm, or 0.984 inch, and report that it changed
    // the value. Half a millimetre is 0.0197 inch, which the tolerance of 0.03 below covers.
    EXPECT_TRUE(applied == crOk || applied == crCheckStatus) << applied;
    // Drops the edges, so that values found after the read must come from the source. The new
    // frame has limits of 0, and edges beyond the limits are not taken over, so both limits go
    // back in before the read.
    caps.Frame = TTwainFrame{};
    caps.Frame.MaxWidth = caps.GetPhysicalWidth();
    caps.Frame.MaxHeight = caps.GetPhysicalHeight();
    ASSERT_EQ(caps.ReadImageLayout(), crOk);
    // The backend holds the frame to whole millimetres.
    EXPECT_NEAR(caps.Frame.Left, 1, 0.03);
    EXPECT_NEAR(caps.Frame.Top, 0.5, 0.03);
    EXPECT_NEAR(caps.Frame.Right, 3, 0.03);
    EXPECT_NEAR(caps.Frame.Bottom, 2, 0.03);

    // A reset gives the whole bed, also to a frame that is not enabled.
    caps.Frame.Enabled = false;
    ASSERT_EQ(caps.ResetImageLayout(), crOk);
    // The edge setters refuse every value while Enabled is false. The reset has to fill in the
    // edges all the same and leave the switch as it was.
    EXPECT_FALSE(caps.Frame.Enabled);
    EXPECT_DOUBLE_EQ(caps.Frame.Left, 0);
    EXPECT_NEAR(caps.Frame.Right, kBedInches, 0.001);
    EXPECT_NEAR(caps.Frame.Bottom, kBedInches, 0.001);

    // With the override size the reset frame is the override.
    caps.SetOverrideWidth(5);
    EXPECT_EQ(caps.OverrideWidth, 0) << "stored only while the override is on";
    caps.UseOverrideSize = true;
    caps.SetOverrideWidth(8.5);
    caps.SetOverrideHeight(11);
    // With the override on, the getter answers 8.5 instead of the bed's 11.81, and the reset takes
    // its right and bottom edges from the same override.
    EXPECT_EQ(caps.GetPhysicalWidth(), 8.5);
    ASSERT_EQ(caps.ResetImageLayout(), crOk);
    EXPECT_EQ(caps.Frame.Right, 8.5);
    EXPECT_EQ(caps.Frame.Bottom, 11);
}

// Order matters: the names must be fetched before one can be chosen, and choosing closes an open
// source without opening the new one. The next refresh does that.
TEST_F(Cache, SourcesAreListedAndChosenByName)
{
    installReal();
    EXPECT_EQ(caps.SelectSourceByName(QStringLiteral("Noname frontend-tester")), crBusy)
        << "the list was never filled";
    QStringList names;
    caps.GetSourceNames(names);
    EXPECT_EQ(names, (QStringList{"Noname frontend-tester", "Noname frontend-tester #2"}));
    // Opens the first source on demand, so that there is an open one for the choice below to
    // close.
    caps.RefreshUnits();
    ASSERT_TRUE(TWIsDSOpen());

    EXPECT_EQ(caps.SelectSourceByName(QStringLiteral("NONAME FRONTEND-TESTER #2")), crOk);
    EXPECT_FALSE(TWIsDSOpen()) << "the open source was closed first";
    EXPECT_STREQ(caps.ChosenSource.ProductName, "Noname frontend-tester #2");
    // The choice is kept twice, in the cache and in the global identity that the TWAIN layer opens
    // from.
    EXPECT_STREQ(SourceIdentity.ProductName, "Noname frontend-tester #2");
    caps.RefreshUnits();
    ASSERT_TRUE(TWIsDSOpen());
    EXPECT_STREQ(SourceIdentity.ProductName, "Noname frontend-tester #2");
    TW_IDENTITY current{};
    caps.GetCurrentSource(current);
    EXPECT_STREQ(current.ProductName, "Noname frontend-tester #2");

    const TW_IDENTITY before = caps.ChosenSource;
    EXPECT_EQ(caps.SelectSourceByName(QStringLiteral("No such scanner")), crBusy);
    // Comparing all bytes shows that a failed choice changes no field of the stored identity, not
    // just that the name stayed.
    EXPECT_EQ(std::memcmp(&before, &caps.ChosenSource, sizeof before), 0);
}

TEST_F(Cache, WithoutSourceManagerEveryReadFailsSoftly)
{
    caps.RefreshAllCapabilities();
    EXPECT_EQ(caps.Record(twcaps::Units).LastResult, crDSMNotOpened);
    EXPECT_EQ(caps.GetUnitsName(), QString());
    EXPECT_EQ(caps.GetPhysicalWidth(), 0);
    EXPECT_EQ(caps.SetXResolution(100), crDSMNotOpened);
    EXPECT_FALSE(caps.HasFeeder());
    TW_IDENTITY current;
    // Filling the struct with a pattern makes sure that the zeros found afterwards were written by
    // the call and were not there by chance.
    std::memset(&current, 0x55, sizeof current);
    caps.GetCurrentSource(current);
    EXPECT_EQ(current.Id, 0u);
    EXPECT_EQ(current.ProductName[0], 0);
}

// Busy is set by hand to stand for a running scan. It blocks sets, turns refreshes into
// invalidations and leaves getters alone until their record is invalidated.
TEST_F(Cache, WhileBusySettersRefuseAndRefreshesInvalidate)
{
    installReal();
    caps.RefreshAllCapabilities();
    const double resolution = caps.GetXResolutionRange().CurrentValue;
    caps.Busy = true;
    EXPECT_EQ(caps.SetXResolution(resolution + 10), crBusy);
    EXPECT_EQ(caps.GetUnitsName(), QStringLiteral("Inch")) << "readers answer from the last read";
    // The refused set still runs its refresh, and a refresh while busy marks the record invalid.
    // That is why the name that was readable one line above is now gone.
    EXPECT_EQ(caps.SetUnitsByName(QStringLiteral("Zentimeter")), crBusy);
    EXPECT_EQ(caps.GetUnitsName(), QString()) << "refreshed while busy: invalid";
    caps.RefreshPhysicalWidth();
    EXPECT_FALSE(caps.Record(twcaps::PhysicalWidth).Valid);
    // Invalidating clears Valid and leaves the numbers in place, so the getter's 0 below follows
    // from the flag and not from an empty list. The frame's limit follows the getter down to 0.
    EXPECT_FALSE(caps.Record(twcaps::PhysicalWidth).Values.empty()) << "values stay";
    EXPECT_EQ(caps.GetPhysicalWidth(), 0);
    EXPECT_EQ(caps.Frame.MaxWidth, 0);
    caps.Busy = false;
    // Ending the busy state is followed by a new read for each record checked here, since a record
    // refreshed while busy is invalid. Getting the old number back proves that the +10 did not
    // reach the source.
    caps.RefreshXResolution();
    EXPECT_DOUBLE_EQ(caps.GetXResolutionRange().CurrentValue, resolution) << "nothing was sent";
    caps.RefreshUnits();
    EXPECT_EQ(caps.GetUnitsName(), QStringLiteral("Inch"));
}

TEST(CacheNames, TablesAndTexts)
{
    const struct {
        const char* text;
        // The number expected from each of the three tables, with -1 for no entry. Every text is
        // looked up in all three, so LZW must be 7 as a compression and unknown as a unit or a
        // pixel type.
        int units, pixel, compression;
    } rows[] = {
        {"Inch", 0, -1, -1},        {"PIXEL", 5, -1, -1},        {"Graustufen", -1, 1, -1},
        {"echtfarben", -1, 2, -1},  {"CIEXYZ", -1, 8, -1},       {"LZW", -1, -1, 7},
        {"lzw", -1, -1, -1},        {"CCIT Gruppe 4", -1, -1, 5}, {"", -1, -1, -1},
        {"SCHWARZWEIß", -1, 0, -1},
    };
    for (const auto& r : rows) {
        // The texts are UTF-8, where ß takes two bytes. Read as Latin-1 it would become two
        // letters and the last row could not match.
        const QString t = QString::fromUtf8(r.text);
        EXPECT_EQ(TTwainCapabilities::UnitsIndexOf(t), r.units) << r.text;
        EXPECT_EQ(TTwainCapabilities::PixelTypeIndexOf(t), r.pixel) << r.text;
        EXPECT_EQ(TTwainCapabilities::CompressionIndexOf(t), r.compression) << r.text;
    }
    // A number outside the table gives an empty text, above its end as well as below 0.
    EXPECT_EQ(TTwainCapabilities::UnitsName(6), QString());
    EXPECT_EQ(TTwainCapabilities::PixelTypeName(-1), QString());
    // Going from number to name and back finds the same number, which also shows that no two
    // compression names are equal.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(TTwainCapabilities::CompressionIndexOf(TTwainCapabilities::CompressionName(i)), i);
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Other values go to the
    // nearest whole number, so a list entry of 299.6 is shown as 300.
    EXPECT_EQ(TTwainCapabilities::ValueToText(2.5), QStringLiteral("2"));
    EXPECT_EQ(TTwainCapabilities::ValueToText(3.5), QStringLiteral("4"));
    EXPECT_EQ(TTwainCapabilities::ValueToText(299.6), QStringLiteral("300"));
    EXPECT_EQ(TTwainCapabilities::ValueToText(std::nan("")), QString());
}

namespace {

// A source whose capabilities the test writes as containers.
struct CapSource {
    // Maps a capability to its container type and the packed bytes of the container. A capability
    // that is absent here fails when it is read.
    std::map<TW_UINT16, std::pair<TW_UINT16, std::vector<std::uint8_t>>> containers;
    std::map<TW_UINT16, TW_UINT16> setResult;  // answer of MSG_SET per capability
    // The sets in the order received, each with a copy of the whole block. A set is recorded
    // before its answer is chosen, so refused ones are here too.
    std::vector<std::pair<TW_UINT16, std::vector<std::uint8_t>>> sets;
    // The answer to every layout message, whether it reads, sets or resets.
    TW_UINT16 layoutResult = TWRC_SUCCESS;
    TW_FRAME layout{};

    // Returning nullopt means that this source has no answer of its own and leaves the message to
    // the script. That includes capability messages other than MSG_GET and MSG_SET.
    std::optional<TW_UINT16> answer(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
            auto* cap = static_cast<TW_CAPABILITY*>(data);
            if (msg == MSG_GET) {
                const auto it = containers.find(cap->Cap);
                if (it == containers.end())
                    return TWRC_FAILURE;
                cap->ConType = it->second.first;
                // In TWAIN the application frees the container it receives, so each read gets a
                // new block and the source keeps no hold on it.
                cap->hContainer = GlobalAlloc(GHND, it->second.second.size());
                std::memcpy(GlobalLock(cap->hContainer), it->second.second.data(), it->second.second.size());
                GlobalUnlock(cap->hContainer);
                return TWRC_SUCCESS;
            }
            if (msg == MSG_SET) {
                // The copy takes the block's full size, not just type and item, so a test can
                // compare exactly what was sent. It is made while the block is locked, because the
                // container belongs to the caller.
                const std::size_t n = GlobalSize(cap->hContainer);
                const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer));
                sets.emplace_back(cap->Cap, std::vector<std::uint8_t>(p, p + n));
                GlobalUnlock(cap->hContainer);
                const auto it = setResult.find(cap->Cap);
                return it == setResult.end() ? TWRC_SUCCESS : it->second;
            }
        }
        if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) {
            auto* l = static_cast<TW_IMAGELAYOUT*>(data);
            // The frame is filled in whatever layoutResult says, so a test can pair a good frame
            // with CHECKSTATUS and see whether the cache takes it.
            if (msg == MSG_GET || msg == MSG_RESET)
                l->Frame = layout;
            return layoutResult;
        }
        return std::nullopt;
    }
};

// Packs an enumeration without gaps: type at 0, item count at 2, current index at 6, default index
// at 10, items from 14. The one index given serves as both current and default. Three UINT16 items
// make 14 + 3 * 2 = 20 bytes.
std::vector<std::uint8_t> Enumeration(TW_UINT16 type, std::vector<TW_UINT32> items, TW_UINT32 current)
{
    const std::size_t width = type == TWTY_UINT16 ? 2 : 4;
    std::vector<std::uint8_t> b(14 + items.size() * width);
    const TW_UINT32 n = static_cast<TW_UINT32>(items.size());
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 2, &n, 4);
    std::memcpy(b.data() + 6, &current, 4);
    std::memcpy(b.data() + 10, &current, 4);
    for (std::size_t i = 0; i < items.size(); ++i)
        std::memcpy(b.data() + 14 + i * width, &items[i], width);
    return b;
}

// A single value takes 2 bytes of type and 4 of item, even when the type is narrower, so an INT16
// of -1 is passed as 0xffff.
std::vector<std::uint8_t> OneValue(TW_UINT16 type, TW_UINT32 item)
{
    std::vector<std::uint8_t> b(6);
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 2, &item, 4);
    return b;
}

// Reads the item behind the 2-byte type. A block shorter than 6 bytes gives 0, so a test that
// expects 0 should check the size as well.
TW_UINT32 SetItem(const std::vector<std::uint8_t>& container)
{
    TW_UINT32 v = 0;
    if (container.size() >= 6)
        std::memcpy(&v, container.data() + 2, 4);
    return v;
}

TW_FIX32 Fix(double v) { return FloatToFix32(v); }

class ScriptedCache : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        // The lambda looks into the source member at each message, so containers and results that
        // a test body changes later take effect at once.
        script.answer = [this](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
            return source.answer(dg, dat, msg, data);
        };
        installScript(script);
    }
    Script script;
    CapSource source;
};

}  // namespace

TEST_F(ScriptedCache, ResolutionListsAreReadAndSetByText)
{
    using dsmtesting::Fix32Item;
    source.containers[ICAP_XRESOLUTION] = {
        TWON_ENUMERATION,
        Enumeration(TWTY_FIX32, {Fix32Item(75), Fix32Item(150), Fix32Item(299.6), Fix32Item(600), Fix32Item(1200)}, 1)};
    // The current index is 1, so the current text below is 150, the second entry.
    caps.RefreshXResolution();
    QStringList list;
    caps.GetXResolutions(list);
    EXPECT_EQ(list, (QStringList{"75", "150", "300", "600", "1200"}));
    EXPECT_EQ(caps.GetXResolutionText(), QStringLiteral("150"));
    EXPECT_DOUBLE_EQ(caps.XResolutionOfText(QStringLiteral("600")), 600.0);
    // The text is matched against the list as shown, and the entry behind it is returned: 299.6,
    // not the 300 that was typed. The tolerance covers FIX32, which counts in steps of 1/65536.
    EXPECT_NEAR(caps.XResolutionOfText(QStringLiteral("300")), 299.6, 0.0001);
    EXPECT_EQ(caps.XResolutionOfText(QStringLiteral(" 300")), -1.0);
    EXPECT_EQ(caps.XResolutionOfText(QStringLiteral("300.0")), -1.0);

    ASSERT_EQ(caps.SetXResolutionText(QStringLiteral("600")), crOk);
    ASSERT_EQ(source.sets.size(), 1u);
    EXPECT_EQ(SetItem(source.sets[0].second), Fix32Item(600));
    TW_UINT16 type;
    std::memcpy(&type, source.sets[0].second.data(), 2);
    // The type sent is the one the list was read with. The item holds FIX32 bits, which would mean
    // another number under another type.
    EXPECT_EQ(type, TWTY_FIX32);
    source.setResult[ICAP_XRESOLUTION] = TWRC_FAILURE;
    script.condition = TWCC_BADVALUE;
    EXPECT_EQ(caps.SetXResolutionText(QStringLiteral("601")), TWCC_BADVALUE);
    EXPECT_EQ(dsmtesting::Fix32Value(SetItem(source.sets.back().second)), -1.0) << "an unlisted text sends -1";
}

TEST_F(ScriptedCache, ResultsOfSetsAndStatus)
{
    // The item's upper half is zero, so taken as 32 bits it would be 65535. Only the low 16 bits,
    // read as signed, give -1.
    source.containers[CAP_XFERCOUNT] = {TWON_ONEVALUE, OneValue(TWTY_INT16, 0xffff)};
    caps.RefreshTransferCount();
    EXPECT_EQ(caps.GetTransferCount(), -1) << "INT16 is sign-extended";
    ASSERT_EQ(caps.SetTransferCount(-1), crOk);
    // The mask is there because only the low half of the item counts for an INT16.
    EXPECT_EQ(SetItem(source.sets.back().second) & 0xffff, 0xffffu);

    source.setResult[CAP_XFERCOUNT] = TWRC_CHECKSTATUS;
    EXPECT_EQ(caps.SetTransferCount(5), crCheckStatus);
    source.setResult[CAP_XFERCOUNT] = TWRC_FAILURE;
    // Code 0 means no error in TWAIN, so passing it on would make a refused set look like a
    // success.
    script.condition = 0;
    EXPECT_EQ(caps.SetTransferCount(5), crFailure) << "condition 0 is a plain failure";
    script.condition = TWCC_SEQERROR;
    EXPECT_EQ(caps.SetTransferCount(5), TWCC_SEQERROR);

    // A record never read sends a zero TWTY_INT8 item.
    const std::size_t before = source.sets.size();
    // Indicators has not been read in this test, so its item type is still the 0 that a new record
    // starts with.
    caps.SetIndicators(true);
    ASSERT_EQ(source.sets.size(), before + 1);
    EXPECT_EQ(source.sets.back().second, std::vector<std::uint8_t>(6, 0));
}

TEST_F(ScriptedCache, LayoutAnswersAreHeldToTheBed)
{
    // No refresh runs here, so the limits are set by hand. They have to come before SetRight,
    // which would otherwise refuse 4.
    caps.Frame.MaxWidth = 8.5;
    caps.Frame.MaxHeight = 11;
    caps.Frame.SetRight(4);
    // Each edge is judged on its own: 9 exceeds the width of 8.5 and is dropped, while 10 is
    // within the height of 11 and is taken.
    source.layout = TW_FRAME{Fix(1), Fix(2), Fix(9), Fix(10)};
    ASSERT_EQ(caps.ReadImageLayout(), crOk);
    EXPECT_EQ(caps.Frame.Left, 1);
    EXPECT_EQ(caps.Frame.Top, 2);
    EXPECT_EQ(caps.Frame.Right, 4) << "beyond the bed: the old edge stays";
    EXPECT_EQ(caps.Frame.Bottom, 10);

    source.layoutResult = TWRC_CHECKSTATUS;
    // This frame would fit the bed, so the edges below can have stayed only because of the result
    // code.
    source.layout = TW_FRAME{Fix(0), Fix(0), Fix(8), Fix(8)};
    EXPECT_EQ(caps.ResetImageLayout(), crCheckStatus);
    EXPECT_EQ(caps.Frame.Left, 1) << "a reset answered with CHECKSTATUS leaves the frame";
    EXPECT_EQ(caps.ApplyImageLayout(), crCheckStatus);
}

TEST_F(ScriptedCache, NoFeederCapabilityMeansNoFeederAndNoSet)
{
    EXPECT_FALSE(caps.HasFeeder());
    // With the capability unreadable the probe stops after the read, so nothing is sent to the
    // source.
    EXPECT_TRUE(source.sets.empty());
    source.containers[CAP_FEEDERENABLED] = {TWON_ONEVALUE, OneValue(TWTY_BOOL, 0)};
    source.setResult[CAP_FEEDERENABLED] = TWRC_CHECKSTATUS;
    EXPECT_FALSE(caps.HasFeeder()) << "a feeder that cannot be switched on as asked is none";
    // The one set is the attempt to switch the feeder on. As it was not taken as asked, no second
    // set follows to undo it.
    ASSERT_EQ(source.sets.size(), 1u);
    EXPECT_EQ(SetItem(source.sets[0].second), 1u);
}
