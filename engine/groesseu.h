// The picture-size question: asks for the physical size of a picture whose
// file carries no resolution and turns it into pixels per metre. The dialog
// can only be left with a valid answer.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TGroesseF : public QDialog {
    Q_OBJECT
public:
    explicit TGroesseF(QWidget* parent = nullptr);

    // Set by the caller before showing.
    std::int32_t PixelWidth = 0;
    std::int32_t PixelHeight = 0;
    // The answer, 0 until computed.
    std::int32_t PelsPerMeterX = 0;
    std::int32_t PelsPerMeterY = 0;
    // Unit kind of the typed numbers' thousandths: 2 centimetres, 4 inches.
    std::int32_t UnitKind = 2;

    QComboBox* StandardFormatC = nullptr;
    QLineEdit* BreiteE = nullptr;
    QLineEdit* HoeheE = nullptr;
    QComboBox* MassE = nullptr;
    QPushButton* OKB = nullptr;

    // Pixels per metre for a typed size: the size in thousandths of unitKind
    // must be above 0 and the result within 1 .. 2^31-1; empty otherwise.
    static std::optional<std::int32_t> PelsPerMeter(QStringView text, std::int32_t unitKind, std::int32_t pixels);
    // A length in 1/100 mm as the fields show it in unitKind: three
    // significant digits, two decimals, "." ("21.00", "8.27").
    static QString LengthText(std::int32_t hundredthsMM, std::int32_t unitKind);

    // Escape and a close request are refused: only OK ends the dialog.
    void reject() override {}

private:
    void FormCreate();
    void StandardFormatCChange();
    void MassEChange();
    void MassChange();
    void OKBClick();
    // Both answers; false when a field fails.
    bool ComputeAnswer();

    QGroupBox* EingabeG = nullptr;
    QLabel* HinweisL = nullptr;
    QLabel* StandardL = nullptr;
    QLabel* BreiteL = nullptr;
    QLabel* HoeheL = nullptr;
    QLabel* EinheitL = nullptr;
};
