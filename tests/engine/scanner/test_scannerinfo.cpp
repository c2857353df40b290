// The scanner model: the TWAIN check at start, "SELECTSOURCE", the set-up
// for the current source against SANE's test backend and scripted sources,
// the per-scanner settings in the settings store, and the bed size.
#include "engine/scannerinfo.h"

#include "engine/sharedtools.h"
#include "platform/ui/modal.h"
#include "platform/win/fileversion.h"
#include "twain/twainpanel.h"
#include "twain/twainu.h"

#include "tests/engine/scanner/scannertesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using scannertesting::kBedInches;
using scannertesting::ScannerTest;

// Expected when the check at start finds no Source Manager file. The text is German whatever
// language is set, so the test compares it literally and not through the program's text table.
const QString kNoDriverMessage = QStringLiteral(
    "Sie haben keinen TWAIN-Scannertreiber installiert! Tessolan 2000 benötigt unbedingt einen Scanner!");
// Expected when the check has passed but the set-up then finds no source. Telling the two texts
// apart is how the tests below know which of the two stages failed.
const QString kNoSourceMessage =
    QStringLiteral("You have not installed a TWAIN scanner drive! Tessolan 2000 must have a scanner!");

// Runs the whole start against a real source: check, panel, source, capabilities and stored
// settings. No box or dialog may appear on the way, so both recorders are in place before the
// model is created.
TEST_F(ScannerTest, StartsWithTheTestBackend)
{
    installCurrent();
    QWidget dummyPanel;
    testsupport::ScopedMessageBoxes boxes;
    // Without a callback the handler just records. Any dialog of the start would therefore show up
    // in the list checked below.
    ui::ScopedDialogHandler dialogs(nullptr);
    TScannerInfo& s = create(QString(), &dummyPanel);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(dialogs.shown().isEmpty()) << "our Source Manager is current";
    ASSERT_NE(s.TwainPanel, nullptr);
    EXPECT_EQ(s.TwainPanel->parentWidget(), &dummyPanel);
    ASSERT_NE(dummyPanel.layout(), nullptr);
    EXPECT_GE(dummyPanel.layout()->indexOf(s.TwainPanel), 0) << "the panel fills its parent";
    EXPECT_TRUE(s.TwainPanel->ReleaseHandle);
    EXPECT_TRUE(s.TwainPanel->AutoTerminate);
    EXPECT_EQ(s.TwainPanel->TwainDisable, CloseAll);
    EXPECT_FALSE(s.TwainPanel->BevelOuter);

    EXPECT_EQ(s.SourceName, QStringLiteral("Noname frontend-tester"));
    EXPECT_STREQ(s.SourceIdentity.ProductName, "Noname frontend-tester");
    // The Source Manager saw the program's identity, not an empty one.
    EXPECT_STREQ(AppIdentity.ProductName, "Tessolan 2000");
    // These fields go out with the program's identity when the Source Manager is opened; 49 is the
    // country code for Germany.
    EXPECT_STREQ(AppIdentity.Manufacturer, "Quorvex");
    EXPECT_STREQ(AppIdentity.ProductFamily, "Fennaro Reihe");
    EXPECT_EQ(AppIdentity.Version.Country, 49);

    EXPECT_TRUE(s.PixelTypes.contains(QStringLiteral("Schwarzweiß")));
    EXPECT_TRUE(s.PixelTypes.contains(QStringLiteral("Graustufen")));
    EXPECT_TRUE(s.PixelTypes.contains(QStringLiteral("Echtfarben")));
    EXPECT_EQ(s.Resolutions, DefaultResolutions);
    // Nothing has been stored for this scanner yet, so the field is the default, entry 1 of the
    // paper table, which is A4.
    EXPECT_EQ(s.ScanField, PaperFormats[1]);
    EXPECT_FALSE(s.NoBedSize);
    EXPECT_TRUE(s.FeederChoices.isEmpty()) << "a flatbed has no feeder choices";
    TTwainCapabilities& caps = s.TwainPanel->Capabilities();
    EXPECT_EQ(caps.GetUnitsName(), QStringLiteral("Inch"));
    EXPECT_TRUE(caps.KeepResolution);
    EXPECT_FALSE(caps.UseOverrideSize);
    EXPECT_NEAR(caps.GetPhysicalWidth(), kBedInches, 0.001);
    // Lengths are in hundredths of a millimetre, so the bed is 300 mm square. The fallback for an
    // unreasonable bed is 30000 by 21000, so a height of 30000 also shows that the reported size
    // was used.
    EXPECT_EQ(s.GetWidth(), 30000);
    EXPECT_EQ(s.GetHeight(), 30000);
    EXPECT_TRUE(boxes.shown().empty());
}

// With no Source Manager file the check itself fails. The program is asked to end once, and the
// model stops before it builds a panel, so TwainPanel stays null and callers must not use it after
// such a start.
TEST_F(ScannerTest, NoSourceManagerEndsTheProgramAtStart)
{
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    TScannerInfo& s = create();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(s.TwainPanel, nullptr);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, kNoDriverMessage) << "German in every language";
    EXPECT_EQ(boxes.shown()[0].caption, QStringLiteral("Tessolan 2000"));
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_ICONEXCLAMATION | win::MB_OK);
}

// The stored flag makes the check succeed without looking at the files. The start then gets as far
// as building the panel, and the missing manager is noticed by the set-up instead: another text,
// but still one request to end.
TEST_F(ScannerTest, NoDriverDialogSkipsTheCheckAndTheMissingManagerShowsLater)
{
    WriteRegInteger(QStringLiteral("NoTreiberDialog"), 1);
    EXPECT_TRUE(TScannerInfo::CheckTwainDll());
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    TScannerInfo& s = create();
    EXPECT_EQ(ended, 1) << "no source at start";
    EXPECT_NE(s.TwainPanel, nullptr);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, kNoSourceMessage);
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_ICONEXCLAMATION);
}

// The same failure has two outcomes. At start it ends the program; here InitTwain reports false
// and shows the message, but ended stays 0, so a user who unplugs the scanner keeps the running
// job.
TEST_F(ScannerTest, ALaterSetUpWithoutSourceKeepsTheProgram)
{
    installCurrent();
    TScannerInfo& s = create();
    // The next step uses the panel, which is null after a start that failed its check.
    ASSERT_EQ(ended, 0);
    // The scanner goes: the Source Manager finds none at the next set-up.
    s.TwainPanel->CloseSource();
    // The order matters: deleting a file does not unload a library that is already mapped, so the
    // open source and manager are shut down first and the file is removed afterwards.
    TWCloseAll();
    QFile::remove(folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL"));
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    EXPECT_FALSE(s.InitTwain());
    EXPECT_EQ(ended, 0);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, kNoSourceMessage);
}

// The start parameter is given in mixed case, so this also covers matching without regard to case.
// The dialog runs inside create(), which is why the handler that answers it must be installed
// before that call.
TEST_F(ScannerTest, SelectSourceShowsTheSourceDialogAndEnds)
{
    installCurrent();
    bool seen = false;
    // The Source Manager's list runs through the program's dialog seam.
    ui::ScopedDialogHandler chooser([&](QDialog& d) {
        // Other dialogs are left alone, so the casts and child lookups below act on the source
        // list alone.
        if (d.objectName() != QStringLiteral("TwainSelectSource"))
            return;
        seen = true;
        // Rows count from 0, so row 1 is the second source, the one whose name ends in #2 and
        // which must turn up as the stored default.
        d.findChild<QListWidget*>(QStringLiteral("SourceList"))->setCurrentRow(1);
        d.findChild<QPushButton*>(QStringLiteral("SelectButton"))->click();
    });
    TScannerInfo& s = create(QStringLiteral("selectSource"));
    EXPECT_TRUE(seen);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(s.SourceName.isEmpty()) << "no set-up after the source dialog";
    // The choice is read back from the Source Manager's own key, not from the program's settings:
    // it is the manager that remembers the default source.
    EXPECT_EQ(win::RegistryKey(QStringLiteral("\\Software\\Quorvex\\TWAIN Source Manager"))
                  .readString(QStringLiteral("Default Source")),
              QStringLiteral("Noname frontend-tester #2"));
}

// Version marker files for the Windows folder.
QByteArray versioned(const char* version)
{
    // The version sits between other bytes, as it would in a real file, and ends with a semicolon.
    // Passing text that is no version yields a marker that cannot be read as numbers, which the
    // check treats as outdated.
    return QByteArray("old TWAIN file TESSFILEVERSION=") + version + ";";
}

TEST_F(ScannerTest, FileVersionsBelow1603BringTheUpdateDialog)
{
    installReal();
    struct Case {
        const char* sixteenBit;  // nullptr: no TWAIN.DLL
        bool offered;
    };
    const Case cases[] = {
        {nullptr, true},          {"1.6.0.2", true},  {"1.5.65535.65535", true}, {"0.0.0.0", true},
        {"1.6.0.3", false},       {"1.6.1.0", false}, {"1.7.0.0", false},        {"2.0.0.0", false},
        {"no version", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sixteenBit ? c.sixteenBit : "missing");
        const QString path = folders_.windowsFolder() + QStringLiteral("TWAIN.DLL");
        // Each case starts without the file. Otherwise the case for a missing TWAIN.DLL could find
        // one left from an earlier round.
        QFile::remove(path);
        if (c.sixteenBit) {
            ASSERT_TRUE(testsupport::WriteFile(path, versioned(c.sixteenBit)));
        }
        // OK is pressed without ticking the box that silences the hint. Nothing is stored, so the
        // next outdated case must bring the dialog again.
        ui::ScopedDialogHandler dialogs([](QDialog& d) { static_cast<TTwainF&>(d).OKB->click(); });
        EXPECT_TRUE(TScannerInfo::CheckTwainDll());
        // CheckTwainDll returns true whether or not the update is offered, so the recorded dialogs
        // are what tells the cases apart.
        EXPECT_EQ(dialogs.shown(), c.offered ? QStringList{QStringLiteral("TwainF")} : QStringList());
    }
}

// The 16-bit file is made current first, so the old TWAIN_32.DLL alone has to trigger the dialog.
// Together with the previous test this shows that either file is enough.
TEST_F(ScannerTest, AnOutdatedSourceManagerBringsTheDialogToo)
{
    installReal();
    linkSixteenBit(dsmtesting::SourceManagerPath());
    // Removed before writing: if the entry is a link, writing to it would change the file it
    // points to instead of replacing the entry.
    QFile::remove(folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL"));
    ASSERT_TRUE(testsupport::WriteFile(folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL"), versioned("1.5.0.0")));
    ui::ScopedDialogHandler dialogs([](QDialog& d) { static_cast<TTwainF&>(d).OKB->click(); });
    EXPECT_TRUE(TScannerInfo::CheckTwainDll());
    EXPECT_EQ(dialogs.shown(), QStringList{QStringLiteral("TwainF")});
}

TEST_F(ScannerTest, DontShowAgainIsStoredAndHolds)
{
    installReal();
    ASSERT_TRUE(testsupport::WriteFile(folders_.windowsFolder() + QStringLiteral("TWAIN.DLL"), versioned("1.0.0.0")));
    {
        // The block limits this handler's life. The second check needs a fresh recorder, or the
        // dialog from the first one would still be in its list.
        ui::ScopedDialogHandler dialogs([](QDialog& d) {
            auto& f = static_cast<TTwainF&>(d);
            f.KeineMeldungC->setChecked(true);
            f.OKB->click();
        });
        EXPECT_TRUE(TScannerInfo::CheckTwainDll());
        EXPECT_EQ(dialogs.shown().size(), 1);
    }
    EXPECT_EQ(ReadRegInteger(QStringLiteral("NoTreiberDialog")), 1);
    ui::ScopedDialogHandler dialogs(nullptr);
    EXPECT_TRUE(TScannerInfo::CheckTwainDll());
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// Follows the update button through its effects: new files from the program folder go to the
// Windows folder, the replaced ones are kept in "TWAIN ALT", and the next check finds nothing to
// complain about.
TEST_F(ScannerTest, TheUpdateDialogReplacesTheFilesSoTheHintGoes)
{
    installReal();
    ASSERT_TRUE(testsupport::WriteFile(folders_.windowsFolder() + QStringLiteral("TWAIN.DLL"), versioned("1.0.0.0")));
    const QString drv = folders_.programFolder() + QStringLiteral("TWAIN DRV/95/");
    // The dialog takes its replacements from the program folder, so that folder is filled with the
    // real driver files before the check runs.
    ASSERT_TRUE(QDir().mkpath(drv));
    for (const char* name : kTwainSystemFiles)
        ASSERT_TRUE(QFile::copy(testsupport::BinDir() + QStringLiteral("/TWAIN DRV/95/") + QLatin1String(name),
                                drv + QLatin1String(name)));
    {
        testsupport::ScopedMessageBoxes boxes({win::IDOK});
        ui::ScopedDialogHandler dialogs([](QDialog& d) { static_cast<TTwainF&>(d).TreiberUpdateB->click(); });
        EXPECT_TRUE(TScannerInfo::CheckTwainDll());
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Die Treiber wurden erfolgreich ersetzt!"));
    }
    // Rules out the other way to a quiet second check: the hint must stay away because the files
    // are current, not because it was switched off.
    EXPECT_NE(ReadRegInteger(QStringLiteral("NoTreiberDialog")), 1);
    ui::ScopedDialogHandler dialogs(nullptr);
    EXPECT_TRUE(TScannerInfo::CheckTwainDll());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(testsupport::ReadFile(folders_.programFolder() + QStringLiteral("TWAIN ALT/TWAIN.DLL")),
              versioned("1.0.0.0"));
}

// Sets access and modification time to the same whole second. The date is given in local time and
// converted to epoch seconds, so the cases hold in any time zone. A failed assertion here leaves
// just this helper; the calling test runs on.
void setLocalDate(const QString& path, const QDateTime& when)
{
    const time_t t = static_cast<time_t>(when.toSecsSinceEpoch());
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// On version 4.10 the check goes by modification dates instead of version markers. Both files must
// reach a limit that depends on the language flag: 11 May 1998, 0:00 for flag 1 and 15 May for
// flag 0. The exact moment passes, one second earlier does not, and a missing TWAIN.DLL counts as
// outdated even beside a manager file from 2020.
TEST_F(ScannerTest, OnWindows98TheFileDatesDecide)
{
    ::setenv("TESSOLAN_WINDOWS_VERSION", "4.10", 1);
    const QString sixteen = folders_.windowsFolder() + QStringLiteral("TWAIN.DLL");
    const QString manager = folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL");
    struct Case {
        std::uint8_t language;
        QDateTime sixteenBit;  // invalid: file missing
        QDateTime sourceManager;
        bool offered;
    };
    const QDateTime may11(QDate(1998, 5, 11), QTime(0, 0));
    const QDateTime may15(QDate(1998, 5, 15), QTime(0, 0));
    const Case cases[] = {
        {1, may11, may11, false},
        {1, may11.addSecs(-1), may11, true},
        {1, may11, may11.addSecs(-1), true},
        {1, QDateTime(), QDateTime(QDate(2020, 1, 1), QTime(0, 0)), true},  // TWAIN.DLL missing
        {0, may11, may15, true},
        {0, may15, may15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sixteenBit.toString().toStdString() + " / " + c.sourceManager.toString().toStdString());
        LanguageFlag = c.language;
        QFile::remove(sixteen);
        QFile::remove(manager);
        if (c.sixteenBit.isValid()) {
            // The content carries no version marker, so the outcome can rest on the date alone.
            // The date is set after writing, since writing would move it to the present.
            ASSERT_TRUE(testsupport::WriteFile(sixteen, "16"));
            setLocalDate(sixteen, c.sixteenBit);
        }
        ASSERT_TRUE(testsupport::WriteFile(manager, "32"));
        setLocalDate(manager, c.sourceManager);
        ui::ScopedDialogHandler dialogs([](QDialog& d) { static_cast<TTwainF&>(d).OKB->click(); });
        EXPECT_TRUE(TScannerInfo::CheckTwainDll());
        EXPECT_EQ(dialogs.shown(), c.offered ? QStringList{QStringLiteral("TwainF")} : QStringList());
    }
}

// No Source Manager file is installed, which on a known Windows version ends the program at start.
// Here the version cannot be read, so the check returns true before it looks at any file.
TEST_F(ScannerTest, WithoutAWindowsVersionNothingIsChecked)
{
    ::setenv("TESSOLAN_WINDOWS_VERSION", "unknown", 1);
    ui::ScopedDialogHandler dialogs(nullptr);
    EXPECT_TRUE(TScannerInfo::CheckTwainDll()) << "not even the Source Manager file";
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// Saves a set of values that differ from the defaults, checks their names and raw form in the
// store, then spoils the values in memory and loads. What is right afterwards must have come from
// the store.
TEST_F(ScannerTest, SettingsAreStoredUnderTheProductName)
{
    installCurrent();
    TScannerInfo& s = create();
    s.Resolutions[4][0] = TResolution{600, 300};
    s.Resolutions[1][3] = TResolution{-1, -1};
    s.ScannerTyp = kFlatbedWithFeeder;
    s.UseUI = true;
    s.EchtFrei = true;
    s.ScanfeldOverwrite = true;
    s.ScanField = PaperFormats[5];
    s.LoadSaveSettings(true);

    const win::RegistryKey k = key();
    // Value names are the product name, "-RES" and then either depth/column with the axis, such as
    // 4/0-X, or a dash and the setting's name. Changing this scheme would orphan settings users
    // have already stored.
    const QString p = QStringLiteral("Noname frontend-tester-RES");
    EXPECT_EQ(k.readInteger(p + QStringLiteral("4/0-X")), 600);
    EXPECT_EQ(k.readInteger(p + QStringLiteral("4/0-Y")), 300);
    EXPECT_EQ(k.readInteger(p + QStringLiteral("1/3-X")), -1);
    EXPECT_EQ(k.readInteger(p + QStringLiteral("0/0-X")), 0);
    EXPECT_EQ(k.readInteger(p + QStringLiteral("-ScannerTyp")), 2);
    EXPECT_EQ(k.readInteger(p + QStringLiteral("-UseUI")), 1);
    EXPECT_EQ(k.readInteger(p + QStringLiteral("-GesamtScann")), 0);
    // The scan field is one binary record of 113 bytes. Loading refuses other sizes, so a change
    // to the record's layout makes stored fields fall back to A4.
    EXPECT_EQ(k.readBinary(p + QStringLiteral("-Scannfeld"))->size(), 113);

    s.Resolutions = DefaultResolutions;
    s.ScannerTyp = kFlatbed;
    s.UseUI = false;
    s.EchtFrei = false;
    s.LoadSaveSettings(false);
    EXPECT_EQ(s.Resolutions[4][0], (TResolution{600, 300}));
    EXPECT_EQ(s.Resolutions[1][3], (TResolution{-1, -1}));
    EXPECT_EQ(s.ScannerTyp, kFlatbedWithFeeder);
    EXPECT_TRUE(s.UseUI);
    EXPECT_TRUE(s.EchtFrei);
    // The flag and the field were not spoiled before the load. They still prove it, because a load
    // that finds nothing stored turns the flag off and sets the field to entry 1.
    EXPECT_TRUE(s.ScanfeldOverwrite);
    EXPECT_EQ(s.ScanField, PaperFormats[5]);
}

// Loading reads in a fixed order and gives up the type and flags at the first value that is
// missing; what was read before it stays in effect. The resolution table and scan field have
// defaults of their own and are reset rather than kept.
TEST_F(ScannerTest, LoadingStopsAtTheFirstMissingValue)
{
    installCurrent();
    TScannerInfo& s = create();
    const QString p = QStringLiteral("Noname frontend-tester-RES");
    const win::RegistryKey k = key();

    // Never stored: defaults for the table and the field; type and flags stay.
    s.ScannerTyp = kSheetFeeder;
    s.GesamtScann = true;
    s.ScanfeldOverwrite = true;
    s.ScanField = PaperFormats[6];
    s.Resolutions[2][2] = TResolution{1, 1};
    s.LoadSaveSettings(false);
    EXPECT_EQ(s.Resolutions, DefaultResolutions);
    EXPECT_EQ(s.ScannerTyp, kSheetFeeder);
    EXPECT_TRUE(s.GesamtScann);
    EXPECT_FALSE(s.ScanfeldOverwrite);
    EXPECT_EQ(s.ScanField, PaperFormats[1]);

    // "-UseUI" there, "-UseUIOverwrite" missing: UseUI loaded, the rest kept.
    ASSERT_TRUE(k.writeInteger(p + QStringLiteral("-ScannerTyp"), 0));
    ASSERT_TRUE(k.writeInteger(p + QStringLiteral("-UseUI"), 5));
    // Stored on purpose although it must not be read: it comes after the missing
    // "-UseUIOverwrite", so GesamtScann has to stay true.
    ASSERT_TRUE(k.writeInteger(p + QStringLiteral("-GesamtScann"), 0));
    s.UseUIOverwrite = true;
    s.LoadSaveSettings(false);
    EXPECT_EQ(s.ScannerTyp, kFlatbed);
    EXPECT_TRUE(s.UseUI) << "any value but 0 is true";
    EXPECT_TRUE(s.UseUIOverwrite);
    EXPECT_TRUE(s.GesamtScann) << "after the missing value nothing is read";
}

// A value that is present but bad is handled differently from a missing one: it is replaced or
// ignored and loading goes on. A resolution may be -1 or 1 to 32767, so 0, -2 and 32768 give the
// default, while -1 and 32767 are taken. The row for depth 0 stays 0 whatever is stored.
TEST_F(ScannerTest, StoredValuesAreRangeChecked)
{
    installCurrent();
    TScannerInfo& s = create();
    s.ScannerTyp = kSheetFeeder;
    // Stores a complete, valid set first. Without it loading would stop at the first missing value
    // and never reach the bad ones planted below.
    s.LoadSaveSettings(true);
    const QString p = QStringLiteral("Noname frontend-tester-RES");
    const win::RegistryKey k = key();

    struct Entry {
        const char* name;
        std::int32_t value;
        int depth;
        int column;
        TResolution expected;
    };
    const Entry entries[] = {
        {"1/0-X", 0, 1, 0, DefaultResolutions[1][0]},
        {"1/1-Y", 32768, 1, 1, DefaultResolutions[1][1]},
        {"2/0-X", -2, 2, 0, DefaultResolutions[2][0]},
        {"3/0-X", 32767, 3, 0, TResolution{32767, 200}},
        {"4/4-Y", -1, 4, 4, TResolution{50, -1}},
        {"0/2-X", 75, 0, 2, TResolution{0, 0}},
    };
    for (const Entry& e : entries)
        ASSERT_TRUE(k.writeInteger(p + QLatin1String(e.name), e.value));
    ASSERT_TRUE(k.writeString(p + QStringLiteral("2/4-Y"), QStringLiteral("600")));  // wrong type
    ASSERT_TRUE(k.writeInteger(p + QStringLiteral("-ScannerTyp"), 7));
    ASSERT_TRUE(k.writeInteger(p + QStringLiteral("-EchtFrei"), 1));
    // The size is right, so it is the content that fails: all bytes are zero, which decodes to a
    // width of 0.
    QByteArray field(113, '\0');
    ASSERT_TRUE(k.writeBinary(p + QStringLiteral("-Scannfeld"), field));  // width 0

    s.Resolutions = DefaultResolutions;
    s.ScanField = PaperFormats[7];
    s.LoadSaveSettings(false);
    for (const Entry& e : entries)
        EXPECT_EQ(s.Resolutions[static_cast<std::size_t>(e.depth)][static_cast<std::size_t>(e.column)], e.expected)
            << e.name;
    EXPECT_EQ(s.Resolutions[2][4], DefaultResolutions[2][4]);
    EXPECT_EQ(s.ScannerTyp, kSheetFeeder) << "an unknown type keeps the current one";
    EXPECT_TRUE(s.EchtFrei) << "and loading goes on";
    EXPECT_EQ(s.ScanField, PaperFormats[1]);

    // A scan field of the wrong size or type is A4 as well; a good one loads.
    auto record = [](TPaperFormat f) {
        const auto r = f.encode();
        return QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<qsizetype>(r.size()));
    };
    TPaperFormat huge = PaperFormats[3];
    // One unit above the largest allowed length, so the record is well formed and is refused for
    // its width alone.
    huge.Width = kMaxScanFieldLength + 1;
    struct Field {
        const char* what;
        std::function<void()> write;
        std::size_t expected;
    };
    const QString name = p + QStringLiteral("-Scannfeld");
    const Field fields[] = {
        {"short", [&] { k.writeBinary(name, QByteArray(112, 'x')); }, 1},
        {"integer", [&] { k.writeInteger(name, 3); }, 1},
        {"huge", [&] { k.writeBinary(name, record(huge)); }, 1},
        {"A5", [&] { k.writeBinary(name, record(PaperFormats[3])); }, 3},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.what);
        f.write();
        // Entry 7 is expected by none of the cases, so finding 1 or 3 afterwards means the load
        // has set the field.
        s.ScanField = PaperFormats[7];
        s.LoadSaveSettings(false);
        EXPECT_EQ(s.ScanField, PaperFormats[f.expected]);
    }
}

// The slash in the product name must stay part of the value name and not be taken for a key
// separator, or the settings would land in a subkey and be missed on the next load.
TEST_F(ScannerTest, ValueNamesKeepASlashOfTheProductName)
{
    installScripted("Scanworks 30a/60a(32)", 8.5, 14);
    TScannerInfo& s = create();
    ASSERT_EQ(ended, 0);
    s.LoadSaveSettings(true);
    const QStringList names = key().valueNames();
    EXPECT_TRUE(names.contains(QStringLiteral("Scanworks 30a/60a(32)-RES-UseUI")));
    EXPECT_TRUE(names.contains(QStringLiteral("Scanworks 30a/60a(32)-RES4/4-Y")));
    // 50 is five depths by five columns, each with X and Y. The remaining 13 values hold the type,
    // the flags and the scan field. A newly stored setting has to be added to this sum.
    EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^Scanworks 30a/60a\\(32\\)-RES"))).size(), 50 + 1 + 11 + 1);
}

// Covers the four outcomes: an entry with -1 is not sent and stays; an accepted one can be read
// back from the source; a refused one is replaced by its default; indexes outside the table return
// false without touching it.
TEST_F(ScannerTest, TestResolutionSendsTheEntryOrFallsBack)
{
    installCurrent();
    TScannerInfo& s = create();
    TTwainCapabilities& caps = s.TwainPanel->Capabilities();

    s.Resolutions[4][3] = TResolution{-1, 300};
    EXPECT_FALSE(s.TestResolution(4, 3));
    EXPECT_EQ(s.Resolutions[4][3], (TResolution{-1, 300})) << "nothing sent, the entry stays";

    s.Resolutions[4][3] = TResolution{300, 200};
    EXPECT_TRUE(s.TestResolution(4, 3));
    EXPECT_DOUBLE_EQ(caps.GetXResolutionRange().CurrentValue, 300);
    EXPECT_DOUBLE_EQ(caps.GetYResolutionRange().CurrentValue, 200);

    // The test backend goes up to 1200 dpi: more is refused (or changed).
    s.Resolutions[2][0] = TResolution{4800, 4800};
    EXPECT_FALSE(s.TestResolution(2, 0));
    EXPECT_EQ(s.Resolutions[2][0], DefaultResolutions[2][0]);

    EXPECT_FALSE(s.TestResolution(5, 0));
    EXPECT_FALSE(s.TestResolution(0, -1));
}

// Type 2 offers the flatbed scan on top of the feeder's choices, type 1 the feeder's alone. The
// sheet feeder comes last so that its 11 entries are what the flatbed set-up at the end must leave
// untouched.
TEST_F(ScannerTest, FeederChoicesFollowTheScannerType)
{
    installCurrent();
    const QString p = QStringLiteral("Noname frontend-tester-RES");
    struct Case {
        int type;
        QStringList expected;
    };
    const QStringList counts = {"2 Seiten", "3 Seiten", "4 Seiten", "5 Seiten", "6 Seiten",
                                "7 Seiten", "8 Seiten", "9 Seiten", "10 Seiten"};
    const Case cases[] = {
        {2, QStringList{"Flachbrett Scan", "Alle Seiten", "1 Seite"} + counts},
        {1, QStringList{"Alle Seiten", "1 Seite"} + counts},
    };
    TScannerInfo& s = create();
    for (const Case& c : cases) {
        // InitTwain loads the settings again, so a changed store is enough to switch the type. The
        // type is read before loading stops at the missing flags, which is why this one value
        // suffices.
        ASSERT_TRUE(key().writeInteger(p + QStringLiteral("-ScannerTyp"), c.type));
        ASSERT_TRUE(s.InitTwain());
        EXPECT_EQ(s.FeederChoices, c.expected);
    }
    // A flatbed leaves the list as it was.
    ASSERT_TRUE(key().writeInteger(p + QStringLiteral("-ScannerTyp"), 0));
    ASSERT_TRUE(s.InitTwain());
    EXPECT_EQ(s.FeederChoices.size(), 11);
}

TEST_F(ScannerTest, BedSizeOfScriptedSources)
{
    struct Case {
        const char* product;
        double width;  // inches, 0: none reported
        double height;
        std::int32_t expectedWidth;
        std::int32_t expectedHeight;
        bool noBedSize;
        bool useUI;
        bool override;
    };
    const Case cases[] = {
        {"Flatbed", 8.5, 11.69, 21590, 29693, false, false, false},
        {"Mustek 600 CP", 9.0, 12.0, 21590, 30000, false, false, true},
        {"Without bed", 0, 0, 21000, 29700, true, false, true},
        // The override of the Scanworks branch is switched off again by the
        // bed branch; the bed is the scan field because UseUI is set.
        {"Scanworks 30a/60a(32)", 8.5, 14, 21000, 29700, false, true, false},
        {"Scanworks 30a/60a(32)", 0, 0, 21000, 29700, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        // Each case needs a fresh fixture, as settings and the open source would carry over. The
        // extra TearDown ends the current set-up and the last SetUp is matched by the framework's
        // own TearDown.
        TearDown();
        SetUp();
        source = scannertesting::CapSource{};
        installScripted(c.product, c.width, c.height);
        TScannerInfo& s = create();
        ASSERT_EQ(ended, 0);
        EXPECT_EQ(s.NoBedSize, c.noBedSize);
        EXPECT_EQ(s.UseUI, c.useUI);
        EXPECT_EQ(s.TwainPanel->Capabilities().UseOverrideSize, c.override);
        EXPECT_EQ(s.GetWidth(), c.expectedWidth);
        EXPECT_EQ(s.GetHeight(), c.expectedHeight);
    }
}

// This product normally switches UseUI on by itself. A stored UseUIOverwrite of 1 marks the user's
// choice as binding, so UseUI stays off and the real bed is used again: 14 inches times 2540 is
// 35560.
TEST_F(ScannerTest, TheUsersUseUIDecisionHoldsForScanworks)
{
    installScripted("Scanworks 30a/60a(32)", 8.5, 14);
    const QString p = QStringLiteral("Scanworks 30a/60a(32)-RES");
    // Needed although the type is not under test: loading stops at the first missing value, and
    // the type is read before both UseUI values.
    ASSERT_TRUE(key().writeInteger(p + QStringLiteral("-ScannerTyp"), 0));
    ASSERT_TRUE(key().writeInteger(p + QStringLiteral("-UseUI"), 0));
    ASSERT_TRUE(key().writeInteger(p + QStringLiteral("-UseUIOverwrite"), 1));
    TScannerInfo& s = create();
    EXPECT_FALSE(s.UseUI);
    EXPECT_EQ(s.GetWidth(), 21590);
    EXPECT_EQ(s.GetHeight(), 35560);
}

TEST_F(ScannerTest, ScanFieldStandsForTheBedWhenAsked)
{
    installScripted("Centimetres", 21.6, 35.6);
    // Index 1 makes centimetres the current unit. The container must be in place before create(),
    // which negotiates the units during set-up.
    source.containers[ICAP_UNITS] = {TWON_ENUMERATION,
                                     scannertesting::Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS}, 1)};
    TScannerInfo& s = create();
    ASSERT_EQ(s.TwainPanel->Capabilities().GetUnitsName(), QStringLiteral("Zentimeter"));
    // One centimetre is 1000 units, so 21.6 becomes 21600. Taken as inches it would be 54864.
    EXPECT_EQ(s.GetWidth(), 21600) << "taken as centimetres";
    EXPECT_EQ(s.GetHeight(), 35600);
    s.ScanField = PaperFormats[3];
    // Each flag is set alone and cleared again, so each must be enough by itself. The field is set
    // to A5, which differs from the bed in both directions and cannot be mistaken for it.
    for (bool TScannerInfo::*flag : {&TScannerInfo::ScanfeldOverwrite, &TScannerInfo::UseUI, &TScannerInfo::NoBedSize}) {
        s.*flag = true;
        EXPECT_EQ(s.GetWidth(), PaperFormats[3].Width);
        EXPECT_EQ(s.GetHeight(), PaperFormats[3].Height);
        s.*flag = false;
    }
}

// Negative sizes are neither used nor treated as a bed that was not reported: that case would
// answer with the scan field, 21000 by 29700. The fallback is wider than it is high.
TEST_F(ScannerTest, AnUnreasonableBedGivesTheFallbackSize)
{
    installScripted("Broken", -3, -5);
    TScannerInfo& s = create();
    EXPECT_EQ(s.GetWidth(), 30000);
    EXPECT_EQ(s.GetHeight(), 21000);
}

}  // namespace
