// The picture-size question: the answer table, the unit switch, the OK
// button's state and that only a valid answer ends the dialog.
#include "engine/groesseu.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "platform/ui/modal.h"
#include "tests/support/testsupport.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The dialog takes its language and unit from globals, so every test starts from a known language
// and puts both values back at the end. Tests that depend on the unit set MeasurementUnit
// themselves.
class GroesseFTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFlag_ = LanguageFlag;
        savedUnit_ = MeasurementUnit;
        LanguageFlag = 0;  // no language file in the private program folder anyway
        // Called after LanguageFlag is set, here and in TearDown, so that the tables are built
        // under the flag then in force.
        InitDeviceTables();
    }
    void TearDown() override
    {
        LanguageFlag = savedFlag_;
        MeasurementUnit = savedUnit_;
        InitDeviceTables();
    }
    // The user picks an entry (selecting by code alone runs no handler).
    static void pick(QComboBox* combo, int index)
    {
        combo->setCurrentIndex(index);
        // Qt sends activated only for a choice made by the user, so it is sent by hand after the
        // index is set.
        emit combo->activated(index);
    }
    testsupport::ScopedFolders folders_;
    testsupport::ScopedMessageBoxes boxes_;  // none may appear
    std::uint8_t savedFlag_ = 0;
    std::int32_t savedUnit_ = 0;
};

constexpr int kA4 = 0;      // entry 1 of the paper formats
constexpr int kLetter = 6;  // entry 7

struct FormatRow {
    const char* what;
    int unit;
    int format;
    std::int32_t pixelsX, pixelsY;
    const char* width;
    const char* height;
    std::int32_t ppmX, ppmY;
};

// The resolution is worked out from the rounded text in the fields, not from the exact paper size.
// A4 in centimetres gives 2480 / 0.21 m = 11810, but in inches 8.27 * 0.0254 = 0.210058 m and so
// 11806. Letter is 27.94 cm long, shown as 27.90, which gives 3300 / 0.279 = 11828 instead of
// 11811.
const FormatRow kFormatRows[] = {
    {"A4 in centimetres", 0, kA4, 2480, 3508, "21.00", "29.70", 11810, 11811},
    {"A4 in inches", 1, kA4, 2480, 3508, "8.27", "11.70", 11806, 11804},
    {"Letter in centimetres", 0, kLetter, 2550, 3300, "21.60", "27.90", 11806, 11828},
    {"Letter in inches", 1, kLetter, 2550, 3300, "8.50", "11.00", 11811, 11811},
};

TEST_F(GroesseFTest, StandardFormatGivesTheAnswer)
{
    for (const FormatRow& r : kFormatRows) {
        MeasurementUnit = r.unit;
        TGroesseF dialog;
        dialog.PixelWidth = r.pixelsX;
        dialog.PixelHeight = r.pixelsY;
        EXPECT_FALSE(dialog.OKB->isEnabled()) << r.what;
        EXPECT_EQ(dialog.MassE->currentIndex(), r.unit) << r.what;
        EXPECT_EQ(dialog.StandardFormatC->count(), 15) << r.what;
        EXPECT_EQ(dialog.StandardFormatC->currentIndex(), -1) << r.what;
        pick(dialog.StandardFormatC, r.format);
        EXPECT_EQ(dialog.BreiteE->text(), QString::fromLatin1(r.width)) << r.what;
        EXPECT_EQ(dialog.HoeheE->text(), QString::fromLatin1(r.height)) << r.what;
        EXPECT_TRUE(dialog.OKB->isEnabled()) << r.what;
        // click() does nothing on a disabled button, so the result below also depends on the
        // format having enabled OK.
        dialog.OKB->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << r.what;
        EXPECT_EQ(dialog.PelsPerMeterX, r.ppmX) << r.what;
        EXPECT_EQ(dialog.PelsPerMeterY, r.ppmY) << r.what;
    }
}

struct TypedRow {
    const char* text;
    std::int32_t unitKind;
    std::int32_t pixels;
    std::int32_t ppm;  // 0: refused
};

// The typed number is first rounded to a whole count of the unit; in centimetres 0.001 is one
// hundredth of a millimetre, and 0.0004 becomes 0. The resolution must also fit a signed 32-bit
// number: 21474 pixels on 0.00001 m give 2147400000, just below the limit of 2147483647, while
// 30000 pixels give 3000000000 and are refused.
const TypedRow kTypedRows[] = {
    {"21", kUnitHundredthMM, 2480, 11810},
    {"21.0", kUnitHundredthMM, 2480, 11810},
    {"8.27", kUnitThousandthInch, 2480, 11806},
    {"21,0", kUnitHundredthMM, 2480, 0},   // comma is no decimal separator
    {"0", kUnitHundredthMM, 2480, 0},      // division by zero
    {"0.0004", kUnitHundredthMM, 2480, 0}, // rounds to a size of 0
    {"-21", kUnitHundredthMM, 2480, 0},    // negative size
    {" 21", kUnitHundredthMM, 2480, 0},
    {"", kUnitHundredthMM, 2480, 0},
    {"abc", kUnitHundredthMM, 2480, 0},
    {"1e300", kUnitHundredthMM, 2480, 0},  // size beyond 32 bits
    {"0.001", kUnitHundredthMM, 30000, 0}, // 3e9 pixels per metre
    {"0.001", kUnitHundredthMM, 21474, 2147400000},
    {"21", kUnitHundredthMM, 0, 0},        // a picture without pixels
    {"21", 3, 2480, 0},                    // no such unit
};

TEST_F(GroesseFTest, TypedSizeTable)
{
    for (const TypedRow& r : kTypedRows) {
        const std::optional<std::int32_t> got = TGroesseF::PelsPerMeter(QString::fromLatin1(r.text), r.unitKind, r.pixels);
        if (r.ppm == 0)
            EXPECT_FALSE(got.has_value()) << r.text << " -> " << got.value_or(0);
        else
            EXPECT_EQ(got, r.ppm) << r.text;
    }
}

TEST_F(GroesseFTest, OkFollowsTheFields)
{
    MeasurementUnit = 0;
    TGroesseF dialog;
    dialog.PixelWidth = 2480;
    dialog.PixelHeight = 3508;
    QTest::keyClicks(dialog.BreiteE, QStringLiteral("21.0"));
    EXPECT_FALSE(dialog.OKB->isEnabled());  // height still missing
    QTest::keyClicks(dialog.HoeheE, QStringLiteral("29.7"));
    EXPECT_TRUE(dialog.OKB->isEnabled());
    // setText sends textChanged but not textEdited, so this also checks that OK follows changes
    // made by code, not just typing.
    dialog.BreiteE->setText(QStringLiteral("21,0"));
    EXPECT_FALSE(dialog.OKB->isEnabled());
    dialog.BreiteE->setText(QStringLiteral("21.0"));
    EXPECT_TRUE(dialog.OKB->isEnabled());
    dialog.HoeheE->setText(QStringLiteral("0"));
    EXPECT_FALSE(dialog.OKB->isEnabled());
}

TEST_F(GroesseFTest, UnitSwitchKeepsTypedNumbersAndShowsAChosenFormatAgain)
{
    MeasurementUnit = 0;
    TGroesseF typed;
    typed.PixelWidth = 2480;
    typed.PixelHeight = 3508;
    typed.BreiteE->setText(QStringLiteral("21.00"));
    typed.HoeheE->setText(QStringLiteral("29.70"));
    // No standard format was chosen, so the switch changes only the meaning of the numbers. The
    // width is now 21 * 0.0254 = 0.5334 m, and the resolution drops from 11810 to 4649.
    pick(typed.MassE, 1);
    EXPECT_EQ(typed.UnitKind, kUnitThousandthInch);
    EXPECT_EQ(typed.BreiteE->text(), QStringLiteral("21.00"));  // now 21 inches
    typed.OKB->click();
    EXPECT_EQ(typed.PelsPerMeterX, 4649);  // 2480 / 0.5334 m
    EXPECT_EQ(typed.PelsPerMeterY, 4650);

    TGroesseF chosen;
    // With a chosen format the texts follow the unit: 21000 / 2540 = 8.27 inches. Switching back
    // must show 21.00 again, without drift from the rounding.
    pick(chosen.StandardFormatC, kA4);
    pick(chosen.MassE, 1);
    EXPECT_EQ(chosen.BreiteE->text(), QStringLiteral("8.27"));
    EXPECT_EQ(chosen.HoeheE->text(), QStringLiteral("11.70"));
    pick(chosen.MassE, 0);
    EXPECT_EQ(chosen.BreiteE->text(), QStringLiteral("21.00"));
    EXPECT_EQ(chosen.UnitKind, kUnitHundredthMM);
}

TEST_F(GroesseFTest, UnitFromTheSetting)
{
    struct {
        std::int32_t setting;
        int entry;
        std::int32_t kind;
    } rows[] = {{0, 0, kUnitHundredthMM}, {1, 1, kUnitThousandthInch}, {7, 1, kUnitThousandthInch}, {-1, 1, kUnitThousandthInch}};
    for (const auto& r : rows) {
        // Must come before the dialog is created, because the constructor reads the setting. Only
        // 0 means centimetres; any other value, even 7 or -1, selects inches.
        MeasurementUnit = r.setting;
        TGroesseF dialog;
        EXPECT_EQ(dialog.MassE->currentIndex(), r.entry) << r.setting;
        EXPECT_EQ(dialog.UnitKind, r.kind) << r.setting;
    }
}

TEST_F(GroesseFTest, OnlyAValidAnswerEndsTheDialog)
{
    MeasurementUnit = 0;
    TGroesseF dialog;
    dialog.PixelWidth = 2480;
    dialog.PixelHeight = 3508;
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(dialog.findChildren<QPushButton*>().size() == 1);  // no cancel button

    // Noted while the dialog is open and checked after ShowModal returns. They start as false, so
    // the test also fails if the handler never runs.
    bool stillOpenAfterEscape = false;
    bool stillOpenAfterClose = false;
    bool stillOpenAfterBadOk = false;
    ui::ScopedDialogHandler seam([&](QDialog& d) {
        // QDialog normally rejects on Escape and on close(), which would hide it; the dialog has
        // to stay visible after both.
        QTest::keyClick(&d, Qt::Key_Escape);
        stillOpenAfterEscape = d.isVisible();
        d.close();
        stillOpenAfterClose = d.isVisible();
        // The cast is valid because this dialog is the only one shown, which the last check of the
        // test confirms.
        auto& g = static_cast<TGroesseF&>(d);
        QTest::keyClicks(g.BreiteE, QStringLiteral("21"));
        QTest::keyClick(&d, Qt::Key_Return);  // OK still disabled
        stillOpenAfterBadOk = d.isVisible();
        QTest::keyClicks(g.HoeheE, QStringLiteral("29.7"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(ui::ShowModal(dialog), QDialog::Accepted);
    EXPECT_TRUE(stillOpenAfterEscape);
    EXPECT_TRUE(stillOpenAfterClose);
    EXPECT_TRUE(stillOpenAfterBadOk);
    EXPECT_FALSE(ui::LastDialogLeftOpen());
    EXPECT_EQ(dialog.PelsPerMeterX, 11810);
    EXPECT_EQ(dialog.PelsPerMeterY, 11811);
    EXPECT_EQ(seam.shown(), QStringList{QStringLiteral("GroesseF")});
}

TEST_F(GroesseFTest, LengthTextHasThreeSignificantDigits)
{
    // The value is in hundredths of a millimetre for both units; the kind only selects the unit of
    // the text. It is cut to three significant digits and then written with two decimals: 29700 /
    // 2540 = 11.693 becomes 11.70, and 123.456 becomes 123.00. So 14850 shows as 14.80, and the
    // last decimal carries no information from 10 upwards.
    struct {
        std::int32_t value;
        std::int32_t kind;
        const char* text;
    } rows[] = {
        {21000, kUnitHundredthMM, "21.00"}, {29700, kUnitThousandthInch, "11.70"}, {21000, kUnitThousandthInch, "8.27"},
        {14850, kUnitHundredthMM, "14.80"}, {10500, kUnitHundredthMM, "10.50"},    {12100, kUnitHundredthMM, "12.10"},
        {0, kUnitHundredthMM, "0.00"},      {123456, kUnitHundredthMM, "123.00"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TGroesseF::LengthText(r.value, r.kind), QString::fromLatin1(r.text)) << r.value;
}

}  // namespace
