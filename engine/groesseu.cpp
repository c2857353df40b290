// The picture-size question. See groesseu.h.
//
// Unlike the first version of this dialog, a size of 0 or less and an answer
// outside 1 .. 2^31-1 pixels per metre are refused (OK disabled): a negative
// or overflowing resolution would lay the picture out upside down or not at
// all.
#include "engine/groesseu.h"

#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/numtext.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QGridLayout>
#include <QVBoxLayout>

#include <cmath>

// The window flags leave a title bar without a close button, in keeping with the empty reject().
// The widgets are built and connected before FormCreate fills them, since FormCreate and the
// handlers use them through the member pointers.
TGroesseF::TGroesseF(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("GroesseF"));
    setWindowTitle(QStringLiteral("Fehlende Informationen..."));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    // The form's size is the least it takes; larger fonts make it grow.
    setMinimumSize(404, 240);
    EingabeG = ui::Named(this, new QGroupBox(QStringLiteral("Wichtig! Eingabe unbedingt erforderlich:"), this), "EingabeG");
    auto* grid = new QGridLayout(EingabeG);
    grid->setColumnMinimumWidth(1, 69);
    grid->setColumnStretch(2, 1);
    HinweisL = ui::Named(this,
                         new QLabel(QStringLiteral("Das eingeladene Bild enthält keine Informationen über die "
                                                   "physikalische Größe des Originalbildes. Bitte geben Sie die "
                                                   "Größe ein:"),
                                    EingabeG),
                         "HinweisL");
    HinweisL->setWordWrap(true);
    HinweisL->setMinimumWidth(349);
    HinweisL->setStyleSheet(QStringLiteral("color: red"));
    StandardL = ui::Named(this, new QLabel(QStringLiteral("Standardformat:"), EingabeG), "StandardL");
    StandardFormatC = ui::Named(this, new QComboBox(EingabeG), "StandardFormatC");
    StandardFormatC->setMinimumWidth(145);
    BreiteL = ui::Named(this, new QLabel(QStringLiteral("Breite:"), EingabeG), "BreiteL");
    BreiteE = ui::Named(this, new QLineEdit(EingabeG), "BreiteE");
    BreiteE->setMinimumWidth(69);
    HoeheL = ui::Named(this, new QLabel(QStringLiteral("Höhe:"), EingabeG), "HoeheL");
    HoeheE = ui::Named(this, new QLineEdit(EingabeG), "HoeheE");
    HoeheE->setMinimumWidth(69);
    EinheitL = ui::Named(this, new QLabel(QStringLiteral("Maßeinheit:"), EingabeG), "EinheitL");
    MassE = ui::Named(this, new QComboBox(EingabeG), "MassE");
    MassE->addItems({QStringLiteral("cm"), QStringLiteral("Zoll")});
    // A combo box selects its first entry by itself once it gets items; this undoes that until
    // FormCreate sets the unit.
    MassE->setCurrentIndex(-1);
    MassE->setMinimumWidth(101);
    StandardL->setBuddy(StandardFormatC);
    BreiteL->setBuddy(BreiteE);
    HoeheL->setBuddy(HoeheE);
    EinheitL->setBuddy(MassE);
    grid->addWidget(HinweisL, 0, 0, 1, 4);
    grid->addWidget(StandardL, 1, 0, Qt::AlignRight);
    grid->addWidget(StandardFormatC, 1, 1, 1, 2);
    grid->addWidget(BreiteL, 2, 0, Qt::AlignRight);
    grid->addWidget(BreiteE, 2, 1);
    grid->addWidget(EinheitL, 2, 3);
    grid->addWidget(HoeheL, 3, 0, Qt::AlignRight);
    grid->addWidget(HoeheE, 3, 1);
    grid->addWidget(MassE, 3, 3);
    OKB = ui::Named(this, new QPushButton(QStringLiteral("&OK"), this), "OKB");
    OKB->setMinimumWidth(75);
    OKB->setDefault(true);
    // Stays off until MassChange finds an answer for both fields; nothing else enables it.
    OKB->setEnabled(false);
    layout->addWidget(EingabeG);
    layout->addWidget(OKB, 0, Qt::AlignRight);

    setTabOrder(StandardFormatC, BreiteE);
    setTabOrder(BreiteE, HoeheE);
    setTabOrder(HoeheE, MassE);
    setTabOrder(MassE, OKB);

    ui::OnChanged(StandardFormatC, [this] { StandardFormatCChange(); });
    ui::OnChanged(BreiteE, [this] { MassChange(); });
    ui::OnChanged(HoeheE, [this] { MassChange(); });
    ui::OnChanged(MassE, [this] { MassEChange(); });
    ui::OnClicked(OKB, [this] { OKBClick(); });

    FormCreate();
    // Comes after FormCreate, because translated texts and the format names can need more room,
    // and before the centring below, which uses the final size.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TGroesseF::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    // Entry 0 of the table is not offered, so list row 0 is entry 1. The table index travels as
    // item data, and StandardFormatCChange reads that instead of the row.
    for (int i = 1; i < kPaperFormatCount; ++i)
        StandardFormatC->addItem(PaperFormats[static_cast<size_t>(i)].name(), i);
    StandardFormatC->setCurrentIndex(-1);
    // A hand-edited unit other than 0 or 1 counts as the program's default,
    // inches, so that the dialog always has a unit.
    const int unit = MeasurementUnit == 0 ? 0 : 1;
    MassE->setCurrentIndex(unit);
    // Must match the choice in MassEChange. A thousandth of a centimetre is 1/100 mm, which is why
    // the centimetre entry goes with kUnitHundredthMM.
    UnitKind = unit == 0 ? kUnitHundredthMM : kUnitThousandthInch;
}

// Writes the chosen format's size into both fields in the current unit, replacing whatever was
// typed there.
void TGroesseF::StandardFormatCChange()
{
    // Without a selection the data is empty and converts to 0, which the test below turns away
    // along with anything outside the table.
    const int entry = StandardFormatC->currentData().toInt();
    if (StandardFormatC->currentIndex() < 0 || entry < 1 || entry >= kPaperFormatCount)
        return;
    const TPaperFormat& f = PaperFormats[static_cast<size_t>(entry)];
    BreiteE->setText(LengthText(f.Width, UnitKind));
    HoeheE->setText(LengthText(f.Height, UnitKind));
}

void TGroesseF::MassEChange()
{
    // UnitKind has to change before the fields are refilled, as LengthText converts by it. With no
    // format chosen, typed numbers stay as they are and count in the new unit from the next
    // computation on.
    UnitKind = MassE->currentIndex() == 0 ? kUnitHundredthMM : kUnitThousandthInch;
    StandardFormatCChange();
}

void TGroesseF::MassChange()
{
    OKB->setEnabled(ComputeAnswer());
}

// Computes again rather than relying on the last MassChange, since the unit may have changed
// without the texts changing. The answers are cleared first, so a failure leaves 0 and not an
// older result.
void TGroesseF::OKBClick()
{
    PelsPerMeterX = 0;
    PelsPerMeterY = 0;
    if (ComputeAnswer())
        done(QDialog::Accepted);
    else
        OKB->setEnabled(false);
}

// Stores the answers only when both fields succeed, so a failure leaves both members as they were.
// PixelWidth and PixelHeight must be set by then: with 0 pixels the result is below 1 and OK stays
// off.
bool TGroesseF::ComputeAnswer()
{
    const std::optional<std::int32_t> x = PelsPerMeter(BreiteE->text(), UnitKind, PixelWidth);
    const std::optional<std::int32_t> y = PelsPerMeter(HoeheE->text(), UnitKind, PixelHeight);
    if (!x || !y)
        return false;
    PelsPerMeterX = *x;
    PelsPerMeterY = *y;
    return true;
}

// Works through whole thousandths of the unit and then 1/100 mm. For "21" in centimetres and 2480
// pixels: 21000 thousandths, a length of 21000, and 100000 / 21000 * 2480 = 11809.5, rounded to
// 11810.
std::optional<std::int32_t> TGroesseF::PelsPerMeter(QStringView text, std::int32_t unitKind, std::int32_t pixels)
{
    if (unitKind != kUnitHundredthMM && unitKind != kUnitThousandthInch)
        return std::nullopt;
    const std::optional<double> number = win::ParseDecimal(text);
    if (!number)
        return std::nullopt;
    // A positive entry can still round to nothing: 0.0004 gives 0 thousandths and is refused.
    const std::optional<std::int32_t> thousandths = win::NearestInt32(*number * 1000.0);
    if (!thousandths || *thousandths <= 0)
        return std::nullopt;
    // Tested again after the conversion, because length is the divisor in the next step.
    const std::int32_t length = ConvertLength(*thousandths, unitKind, kUnitHundredthMM);
    if (length <= 0)
        return std::nullopt;
    // A metre has 100000 hundredths of a millimetre. Dividing as double first keeps the fraction
    // and avoids integer overflow.
    const std::optional<std::int32_t> ppm = win::NearestInt32(100000.0 / length * pixels);
    if (!ppm || *ppm < 1)
        return std::nullopt;
    return ppm;
}

// The text is rounded, and the answer is later computed from that text: a height of 29700 shows as
// "11.70" inches, which reads back as 29718.
QString TGroesseF::LengthText(std::int32_t hundredthsMM, std::int32_t unitKind)
{
    const std::int32_t converted = ConvertLength(hundredthsMM, kUnitHundredthMM, unitKind);
    double v = converted / 1000.0;
    // Zero has no logarithm, so it skips the rounding and is formatted as it is.
    if (v != 0.0) {
        // Scales the number so that three digits stand before the point: 11.693 has factor 10 and
        // becomes 117, then 11.7; 8.268 has factor 100 and becomes 827, then 8.27.
        const double factor = std::pow(10.0, 2.0 - std::floor(std::log10(std::fabs(v))));
        if (const std::optional<std::int64_t> digits = win::NearestInt64(v * factor))
            v = static_cast<double>(*digits) / factor;
    }
    return win::FormatFixed(v, 2);
}
