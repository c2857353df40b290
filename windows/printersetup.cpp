// The printer set-up dialog. See printersetup.h.
#include "windows/printersetup.h"

#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/ui/modal.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The dialog's texts in German and English.
struct Texts {
    // The two tables below fill these members by position, and all have the same type, so a
    // swapped pair compiles without a word. A new text needs the same place here, in kGerman and
    // in kEnglish.
    const char* title;
    const char* printer;
    const char* name;
    const char* properties;
    const char* paper;
    const char* size;
    const char* orientation;
    const char* portrait;
    const char* landscape;
    const char* cancel;
};
constexpr Texts kGerman{"Druckereinrichtung", "Drucker", "&Name:", "&Eigenschaften...", "Papier",
                        "&Größe:", "Orientierung", "&Hochformat", "&Querformat", "Abbrechen"};
// The letter after each & is the Alt shortcut and has to stay unique within one language: here N,
// P, Z, O and A. That is why Portrait uses its second letter, P being taken by Properties.
constexpr Texts kEnglish{"Print Setup", "Printer", "&Name:", "&Properties...", "Paper",
                         "Si&ze:", "Orientation", "P&ortrait", "L&andscape", "Cancel"};

QString text(const char* t)
{
    return QString::fromUtf8(t);
}

}  // namespace

// The order matters: work_ has to name the chosen printer before fillPaperSizes asks it for sizes,
// and the signals are connected last, so that filling PrinterC does not already run
// printerChanged.
TPrinterSetupForm::TPrinterSetupForm(const QString& printerName, const QPageSize& pageSize,
                                     QPageLayout::Orientation orientation, QWidget* parent)
    : QDialog(parent), work_(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    // Every value of LanguageFlag other than 1 gives the German texts.
    const Texts& t = LanguageFlag == 1 ? kEnglish : kGerman;
    setObjectName(QStringLiteral("PrinterSetup"));
    setWindowTitle(text(t.title));
    auto* root = new QVBoxLayout(this);

    auto* printerBox = new QGroupBox(text(t.printer), this);
    auto* printerRow = new QHBoxLayout(printerBox);
    auto* nameLabel = new QLabel(text(t.name), printerBox);
    PrinterC = new QComboBox(printerBox);
    PrinterC->setObjectName(QStringLiteral("PrinterC"));
    PrinterC->setMinimumContentsLength(24);
    nameLabel->setBuddy(PrinterC);
    PropertiesB = new QPushButton(text(t.properties), printerBox);
    PropertiesB->setObjectName(QStringLiteral("PropertiesB"));
    PrinterC->setAccessibleName(text(t.printer));
    printerRow->addWidget(nameLabel);
    printerRow->addWidget(PrinterC, 1);
    printerRow->addWidget(PropertiesB);
    root->addWidget(printerBox);

    auto* lower = new QHBoxLayout;
    auto* paperBox = new QGroupBox(text(t.paper), this);
    auto* paperForm = new QFormLayout(paperBox);
    PaperC = new QComboBox(paperBox);
    PaperC->setObjectName(QStringLiteral("PaperC"));
    PaperC->setAccessibleName(text(t.paper));
    // Given a string, addRow makes the label itself and sets PaperC as its buddy, so the shortcut
    // in the text works without a setBuddy call as for PrinterC.
    paperForm->addRow(text(t.size), PaperC);
    lower->addWidget(paperBox, 1);
    auto* orientationBox = new QGroupBox(text(t.orientation), this);
    auto* orientationColumn = new QVBoxLayout(orientationBox);
    PortraitR = new QRadioButton(text(t.portrait), orientationBox);
    PortraitR->setObjectName(QStringLiteral("PortraitR"));
    LandscapeR = new QRadioButton(text(t.landscape), orientationBox);
    LandscapeR->setObjectName(QStringLiteral("LandscapeR"));
    // Radio buttons with the same parent exclude each other, so checking one is enough to clear
    // the other. Both must stay children of orientationBox.
    orientationColumn->addWidget(PortraitR);
    orientationColumn->addWidget(LandscapeR);
    lower->addWidget(orientationBox);
    root->addLayout(lower);

    auto* buttons = new QDialogButtonBox(this);
    OKB = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    OKB->setObjectName(QStringLiteral("OKB"));
    OKB->setDefault(true);
    CancelB = buttons->addButton(text(t.cancel), QDialogButtonBox::RejectRole);
    CancelB->setObjectName(QStringLiteral("CancelB"));
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const QStringList printers = print::InstalledPrinters();
    PrinterC->addItems(printers);
    // An unknown name gives index -1, which max turns into 0, the first printer. With no printers
    // at all the box stays without a current entry and its text is empty.
    PrinterC->setCurrentIndex(std::max(0, static_cast<int>(printers.indexOf(printerName))));
    // An empty name would switch a QPrinter to PDF output, so it is never passed on.
    if (!PrinterC->currentText().isEmpty())
        work_->setPrinterName(PrinterC->currentText());
    fillPaperSizes(pageSize);
    (orientation == QPageLayout::Landscape ? LandscapeR : PortraitR)->setChecked(true);

    connect(PrinterC, &QComboBox::currentIndexChanged, this, [this] { printerChanged(); });
    connect(PropertiesB, &QPushButton::clicked, this, [this] { PropertiesBClick(); });
}

TPrinterSetupForm::~TPrinterSetupForm() = default;

QString TPrinterSetupForm::printerName() const
{
    return PrinterC->currentText();
}

QPageSize TPrinterSetupForm::pageSize() const
{
    const int i = PaperC->currentIndex();
    // With nothing selected the result is a default QPageSize, which is invalid; callers test
    // isValid() before they use it.
    if (i < 0)
        return QPageSize();
    return PaperC->itemData(i).value<QPageSize>();
}

QPageLayout::Orientation TPrinterSetupForm::orientation() const
{
    return LandscapeR->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
}

// Rebuilds the paper list for the printer work_ currently names and selects the wanted size if it
// is there. Callers therefore set work_'s printer first.
void TPrinterSetupForm::fillPaperSizes(const QPageSize& wanted)
{
    const QPrinterInfo info(*work_);
    // Without a known printer, or with one that reports no sizes, four common sizes keep the list
    // usable.
    QList<QPageSize> sizes = info.isNull() ? QList<QPageSize>() : info.supportedPageSizes();
    if (sizes.isEmpty())
        sizes = {QPageSize(QPageSize::A4), QPageSize(QPageSize::A5), QPageSize(QPageSize::Letter),
                 QPageSize(QPageSize::Legal)};
    PaperC->clear();
    // -1 means that the wanted size has not been found; fallback starts at the first entry in case
    // the printer's default is not in the list either.
    int chosen = -1;
    int fallback = 0;
    const QPageSize printerDefault = info.isNull() ? QPageSize(QPageSize::A4) : info.defaultPageSize();
    for (const QPageSize& s : sizes) {
        PaperC->addItem(s.name(), QVariant::fromValue(s));
        // isEquivalentTo compares the dimensions and not the names, so a size matches even if the
        // printer calls it something else. The first match is kept.
        if (chosen < 0 && wanted.isValid() && s.isEquivalentTo(wanted))
            chosen = PaperC->count() - 1;
        if (s.isEquivalentTo(printerDefault))
            fallback = PaperC->count() - 1;
    }
    // A size this printer does not know takes the printer's own default.
    PaperC->setCurrentIndex(chosen >= 0 ? chosen : fallback);
}

void TPrinterSetupForm::printerChanged()
{
    // Read before the refill, which clears PaperC. If A5 was chosen and the new printer has A5, it
    // stays chosen; otherwise that printer's default is taken.
    const QPageSize keep = pageSize();
    if (!PrinterC->currentText().isEmpty())
        work_->setPrinterName(PrinterC->currentText());
    fillPaperSizes(keep);
}

// Copies the form's choices into work_, lets Qt's dialog edit work_, and reads the result back
// into the controls. After a cancel the controls are unchanged, and whatever was copied into work_
// is overwritten by the next call.
void TPrinterSetupForm::PropertiesBClick()
{
    if (!printerName().isEmpty())
        work_->setPrinterName(printerName());
    if (pageSize().isValid())
        work_->setPageSize(pageSize());
    work_->setPageOrientation(orientation());
    QPageSetupDialog properties(work_.get(), this);
    properties.setObjectName(QStringLiteral("PageSetup"));
    if (ui::ShowModal(properties) != QDialog::Accepted)
        return;
    const QPageLayout layout = work_->pageLayout();
    fillPaperSizes(layout.pageSize());
    // A size the printer's list lacks (a custom one) is offered as well.
    if (!pageSize().isEquivalentTo(layout.pageSize()) && layout.pageSize().isValid()) {
        // Reached when the refill had to fall back to another size. The added entry lasts until
        // the next refill: with four listed sizes it gets index 4, and a change of printer drops
        // it again.
        PaperC->addItem(layout.pageSize().name(), QVariant::fromValue(layout.pageSize()));
        PaperC->setCurrentIndex(PaperC->count() - 1);
    }
    (layout.orientation() == QPageLayout::Landscape ? LandscapeR : PortraitR)->setChecked(true);
}

// The form works on copies of the settings, so a cancel returns before the program's printer
// object has been touched.
bool TPrinterSetupDialog::Execute(QWidget* owner)
{
    print::Printer& printer = print::Printer::Instance();
    const QPageLayout layout = printer.qprinter().pageLayout();
    TPrinterSetupForm form(printer.printerName(), layout.pageSize(), layout.orientation(), owner);
    if (ui::ShowModal(form) != QDialog::Accepted)
        return false;
    // The printer is switched first, so that size and orientation are then set on the chosen one.
    // An unchanged or empty name leaves the printer as it is.
    if (!form.printerName().isEmpty() && form.printerName() != printer.printerName())
        printer.setPrinterName(form.printerName());
    if (form.pageSize().isValid())
        printer.setPageSize(form.pageSize());
    printer.setOrientation(form.orientation());
    return true;
}
