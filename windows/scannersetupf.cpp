// The program settings dialog. See scannersetupf.h.
//
// Where this dialog differs from its first version, on purpose:
// - A resolution field is read only when it holds a whole number the scanner
//   may be sent (1 .. kMaxResolution, and within the source's range when the
//   source gives one). Anything else is refused like a value the scanner
//   refuses: the field turns red and the table keeps its entry. The first
//   version stored -1, or a number cut to 16 bits, without a word.
// - Cancel, Escape and the close box all cancel, and cancelling also puts back
//   what merely showing the dialog changed in the scanner model (the type
//   reset for a source without a feeder, the "user decided" mark of the
//   driver dialog option), so that a cancelled dialog leaves the settings as
//   they were. An apply still keeps what it applied.
// - The date format and the unit show the values in force, not the settings
//   file's: on a first start nothing is stored and the program measures in
//   inches, so showing the file's "nothing" as centimetres made OK switch
//   every ruler to centimetres.
// - Lists pass their entries' values (a paper format by its table entry, a
//   resolution by its number, a pixel type by the source's name), never the
//   text they show, which the language may change.
#include "windows/scannersetupf.h"

#include "engine/globalobjects.h"
#include "engine/mailinfo.h"
#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/placement.h"
#include "platform/ui/radiogroup.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"
#include "twain/twaincapabilities.h"
#include "twain/twainpanel.h"
#include "windows/tessolanf.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Pixel size of one square picture. The same figure fixes the size of the picture boxes and steps
// through the icon strip in paintTemplate, so both change together.
constexpr int kIconCell = 43;
// The free values' up-down limits; what may be typed is checked on its own.
constexpr int kFreeUpDownMax = 9999;
// Upper end of the progress bar. CheckResolutions caps its step number here, because its formula
// runs past 12 for the last colour depth.
constexpr int kProgressMax = 12;

// The TWAIN layer's pixel-type names by colour depth.
const QString kPixelTypeNames[kColorDepths] = {
    QString(),
    QStringLiteral("Schwarzweiß"),
    QStringLiteral("Graustufen"),
    QStringLiteral("Farbpalette"),
    QStringLiteral("Echtfarben"),
};

const QString kCaption = QStringLiteral("Tessolan 2000");
const QString kRefusedText =
    QStringLiteral("Die rot gekennzeichneten Auflösungswerte werden von Ihrem Scanner nicht akzeptíert!");
const QString kNoScanFieldText = QStringLiteral("Bitte wählen Sie die Größe des Scanfeldes aus!");

// Sets a flag for a scope and puts back what it held.
class FlagScope {
public:
    // The old value is remembered rather than assumed false, so a scope opened inside another one
    // leaves the flag set until the outer scope ends. The destructor also runs when an exception
    // leaves the block, so a guard flag cannot stay stuck.
    explicit FlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

// Driver ranges arrive as doubles, while the sliders and up-downs take whole numbers. When the
// helper yields no number, 0 is used.
int rounded(double v)
{
    return win::NearestInt32(v).value_or(0);
}

// A pixel-type name as the English program shows it.
QString shownPixelType(const QString& name)
{
    // Only the visible text changes. The combo box entry carries the source's own name as its
    // data, so lookups do not depend on the language. A name that is not in the table passes
    // through as it is.
    if (LanguageFlag != 1)
        return name;
    if (name == kPixelTypeNames[1])
        return QStringLiteral("Black and White");
    if (name == kPixelTypeNames[2])
        return QStringLiteral("Greyscale");
    if (name == kPixelTypeNames[4])
        return QStringLiteral("True Color");
    if (name == kPixelTypeNames[3])
        return QStringLiteral("Palette");
    return name;
}

// A caption as a name: without the accelerator mark and the closing colon.
QString plainCaption(QString caption)
{
    // The first trim has to come before the colons are cut, because captions such as "Name: " end
    // in a blank that would hide the colon. The last trim removes a blank that stood before the
    // colon.
    caption.remove(u'&');
    caption = caption.trimmed();
    while (caption.endsWith(u':'))
        caption.chop(1);
    return caption.trimmed();
}

// A whole number written with digits only (blanks around it allowed).
std::optional<int> typedNumber(const QString& text)
{
    const QString t = text.trimmed();
    // At most nine digits are taken, so the largest value, 999999999, still fits an int and the
    // conversion below cannot overflow. An empty or blank field gives no number, not zero.
    if (t.isEmpty() || t.size() > 9)
        return std::nullopt;
    for (const QChar c : t) {
        // The comparison admits ASCII digits alone, so signs, decimal points and digits of other
        // scripts give no number: " 300 " reads as 300, while "-1" and "72.5" are turned down.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return t.toInt();
}

TTwainCapabilities* capabilities()
{
    // The result is null when there is no scanner model or it has no TWAIN panel, so callers test
    // it before use. The object belongs to the panel; the pointer is fetched anew for each use and
    // not kept in the dialog.
    if (!ScannerInfo || !ScannerInfo->TwainPanel)
        return nullptr;
    return &ScannerInfo->TwainPanel->Capabilities();
}

}  // namespace

// The order matters: FormCreate copies the control pointers that createComponents sets, and it
// translates the captions, so the size and the centring can only be worked out after both.
TScannerSetupF::TScannerSetupF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ScannerSetupF"));
    setWindowTitle(QStringLiteral("Programmeinstellungen"));
    setModal(true);
    createComponents();
    FormCreate();
    // The form's size at least, and more where the (translated) texts need it;
    // the layout keeps the window from getting smaller than its contents.
    resize(QSize(591, 436).expandedTo(minimumSizeHint()));
    ui::CentreOnScreen(*this);
}

// ---- Components --------------------------------------------------------

void TScannerSetupF::createComponents()
{
    // Builds the widget tree page by page, then connects the handlers at the end, when the
    // controls they touch exist. The small helpers create a control under its parent and give it
    // the name it is known by in this dialog.
    auto* form = this;
    auto label = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QLabel(caption, parent), name);
    };
    auto check = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QCheckBox(caption, parent), name);
    };
    auto group = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QGroupBox(caption, parent), name);
    };
    auto list = [form](QWidget* parent, const char* name) {
        auto* c = ui::Named(form, new QComboBox(parent), name);
        // The width follows a minimum number of characters instead of the longest entry, so a long
        // driver name cannot stretch the dialog.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(6);
        return c;
    };
    auto edit = [form](QWidget* parent, const char* name) { return ui::Named(form, new QLineEdit(parent), name); };
    auto button = [form](QWidget* parent, const char* name, const QString& caption) {
        return ui::Named(form, new QPushButton(caption, parent), name);
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    SetupControl = ui::Named(form, new ui::PageControl(this), "SetupControl");
    root->addWidget(SetupControl, 1);

    // ---- Basic settings ----
    Tab1 = ui::Named(form, new QWidget(SetupControl), "Tab1");
    {
        auto* l = new QVBoxLayout(Tab1);
        auto* driver = new QHBoxLayout;
        TreiberL = label(Tab1, "TreiberL", QStringLiteral("Ausgewählter Scannertreiber:"));
        TreiberC = list(Tab1, "TreiberC");
        // It only shows the source: the source is chosen from the main window.
        TreiberC->setEnabled(false);
        TreiberL->setBuddy(TreiberC);
        driver->addWidget(TreiberL);
        driver->addWidget(TreiberC, 1);
        l->addLayout(driver);

        auto* middle = new QHBoxLayout;
        ScannerTypR = ui::Named(form, new ui::RadioGroup(Tab1), "ScannerTypR");
        ScannerTypR->setTitle(QStringLiteral("Um welchen Scannertyp handelt es sich: "));
        ScannerTypR->setItems({QStringLiteral("Flachbettscanner"), QStringLiteral("Einzugscanner (Keine Vorschau möglich)"),
                               QStringLiteral("Flachbettscanner mit Einzelblatteinzug")});
        middle->addWidget(ScannerTypR, 1);
        EinstellungenG = group(Tab1, "EinstellungenG", QStringLiteral("Verfügbare Einstellungen: "));
        {
            auto* g = new QVBoxLayout(EinstellungenG);
            UseUIC = check(EinstellungenG, "UseUIC", QStringLiteral("Benutzeroberfläche des Scanners verwenden"));
            GesamtScannC = check(EinstellungenG, "GesamtScannC", QStringLiteral("Immer das gesamte Scanfeld scannen"));
            HelligkeitScannC = check(EinstellungenG, "HelligkeitScannC",
                                     QStringLiteral("Helligkeit/Kontrast beim Scannen verwenden"));
            VonAktuellemBildC = check(EinstellungenG, "VonAktuellemBildC",
                                      QStringLiteral("Werte vom aktuellen Bild übernehmen"));
            VorschauFinalC = check(EinstellungenG, "VorschauFinalC", QStringLiteral("Vorschau scannt bereits endgültig"));
            // The box stays hidden, yet its state is still loaded from the model and written back
            // on apply, so the stored option survives a visit to this dialog.
            VorschauFinalC->hide();
            g->addWidget(UseUIC);
            g->addWidget(GesamtScannC);
            g->addWidget(HelligkeitScannC);
            auto* indented = new QHBoxLayout;
            indented->addSpacing(18);
            indented->addWidget(VonAktuellemBildC, 1);
            g->addLayout(indented);
            g->addWidget(VorschauFinalC);
            g->addStretch(1);
        }
        middle->addWidget(EinstellungenG, 1);
        l->addLayout(middle);

        WichtigG = group(Tab1, "WichtigG", QStringLiteral("Wichtig! Unbedingt beachten:"));
        // The style sheet selects the group by its object name, so the name given above and the
        // one in the selector have to stay the same. The same holds for the warning label on the
        // e-mail page.
        WichtigG->setStyleSheet(QStringLiteral("QGroupBox#WichtigG { color: red; font-weight: bold; }"));
        {
            auto* g = new QVBoxLayout(WichtigG);
            ManuellFensterC = check(WichtigG, "ManuellFensterC", QStringLiteral("Größe des Scanfeldes manuell setzen"));
            Info1 = label(WichtigG, "Info1",
                          QStringLiteral("Manche Scannertreiber geben die Größe des Scanfeldes nicht oder falsch an. "
                                         "Dann kann das Programm das Scanfeld nicht richtig darstellen."));
            Info2 = label(WichtigG, "Info2",
                          QStringLiteral("Wählen Sie in diesem Fall hier die Größe des Scanfeldes Ihres Scanners aus."));
            for (QLabel* info : {Info1, Info2})
                info->setWordWrap(true);
            Info3 = label(WichtigG, "Info3", QStringLiteral("Größe des Scanfeldes:"));
            ScannfeldC = list(WichtigG, "ScannfeldC");
            Info3->setBuddy(ScannfeldC);
            g->addWidget(ManuellFensterC);
            g->addWidget(Info1);
            g->addWidget(Info2);
            auto* field = new QHBoxLayout;
            field->addWidget(Info3);
            field->addWidget(ScannfeldC, 1);
            g->addLayout(field);
        }
        l->addWidget(WichtigG);
        l->addStretch(1);
    }
    SetupControl->addPage(Tab1, QStringLiteral("Basiseinstellungen"));

    // ---- Resolutions ----
    Tab2 = ui::Named(form, new QWidget(SetupControl), "Tab2");
    {
        auto* l = new QGridLayout(Tab2);
        createResolutionGroup(1, "SW", QStringLiteral("Auflösungen Schwarzweiß: "));
        createResolutionGroup(2, "G", QStringLiteral("Auflösungen Graustufen: "));
        createResolutionGroup(3, "P", QStringLiteral("Auflösungen 256 Farben: "));
        createResolutionGroup(4, "E", QStringLiteral("Auflösungen Echtfarben: "));
        l->addWidget(Depth[1].Group, 0, 0);
        l->addWidget(Depth[2].Group, 0, 1);
        l->addWidget(Depth[3].Group, 1, 0);
        l->addWidget(Depth[4].Group, 1, 1);
        l->setRowStretch(2, 1);
    }
    SetupControl->addPage(Tab2, QStringLiteral("Auflösungen"));

    // ---- What the source offers ----
    Tab3 = ui::Named(form, new QWidget(SetupControl), "Tab3");
    {
        auto* l = new QVBoxLayout(Tab3);
        FunktionenG = group(Tab3, "FunktionenG", QStringLiteral("Der Scanner unterstützt folgende Funktionen: "));
        {
            auto* g = new QGridLayout(FunktionenG);
            SilentF = check(FunktionenG, "SilentF", QStringLiteral("Scannen ohne Benutzeroberfläche des Treibers"));
            FeederF = check(FunktionenG, "FeederF", QStringLiteral("Automatischer Einzelblatteinzug"));
            HelligkeitF = check(FunktionenG, "HelligkeitF", QStringLiteral("Helligkeit und Kontrast beim Scannen setzen"));
            ScannfeldF = check(FunktionenG, "ScannfeldF", QStringLiteral("Treiber gibt Größe des Scanfeldes zurück"));
            g->addWidget(SilentF, 0, 0);
            g->addWidget(FeederF, 1, 0);
            g->addWidget(HelligkeitF, 0, 1);
            g->addWidget(ScannfeldF, 1, 1);
        }
        l->addWidget(FunktionenG);
        AufloesungenL = label(Tab3, "AufloesungenL", QStringLiteral("Folgende Auflösungen:"));
        l->addWidget(AufloesungenL);
        auto* grid = new QGridLayout;
        grid->setColumnStretch(1, 1);
        // Builds one row that can show a resolution in two ways: a slider with its end values for
        // a range, or a list for single values. The reference parameters hand the new controls
        // back to the members. The list starts hidden; LoadScannerCapabilities picks the form that
        // fits the source. The slider is disabled because it only displays.
        auto resolutionRow = [&](int row, const char* labelName, const QString& caption, const char* bar,
                                 const char* start, const char* end, const char* combo, QLabel*& rowLabel,
                                 QSlider*& slider, QLabel*& startLabel, QLabel*& endLabel, QComboBox*& values) {
            rowLabel = label(Tab3, labelName, caption);
            slider = ui::Named(form, new QSlider(Qt::Horizontal, Tab3), bar);
            slider->setEnabled(false);
            slider->setTickPosition(QSlider::TicksBelow);
            startLabel = label(Tab3, start, QStringLiteral("0"));
            endLabel = label(Tab3, end, QStringLiteral("0"));
            endLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            values = list(Tab3, combo);
            values->hide();
            auto* cell = new QGridLayout;
            cell->addWidget(slider, 0, 0, 1, 2);
            cell->addWidget(startLabel, 1, 0);
            cell->addWidget(endLabel, 1, 1);
            cell->addWidget(values, 2, 0, 1, 2, Qt::AlignLeft);
            grid->addWidget(rowLabel, row, 0, Qt::AlignTop);
            grid->addLayout(cell, row, 1);
        };
        resolutionRow(0, "HorizontalL", QStringLiteral("Horizontal:"), "ResolutionXB", "StartValueX", "EndValueX",
                      "ResolutionXC", HorizontalL, ResolutionXB, StartValueX, EndValueX, ResolutionXC);
        resolutionRow(1, "VertikalL", QStringLiteral("Vertikal:"), "ResolutionYB", "StartValueY", "EndValueY",
                      "ResolutionYC", VertikalL, ResolutionYB, StartValueY, EndValueY, ResolutionYC);
        l->addLayout(grid);
        auto* types = new QHBoxLayout;
        FarbtiefenL = label(Tab3, "FarbtiefenL", QStringLiteral("Verfügbare Farbtiefen:"));
        PixelTypeC = list(Tab3, "PixelTypeC");
        FarbtiefenL->setBuddy(PixelTypeC);
        types->addWidget(FarbtiefenL);
        types->addWidget(PixelTypeC, 1);
        l->addLayout(types);
        l->addStretch(1);
    }
    SetupControl->addPage(Tab3, QStringLiteral("Funktionen"));

    // ---- E-mail ----
    Tab4 = ui::Named(form, new QWidget(SetupControl), "Tab4");
    {
        auto* l = new QVBoxLayout(Tab4);
        // Lays out label and field pairs in two columns and makes each field the buddy of its
        // label. The field column takes the spare width.
        auto rows = [&](QGroupBox* box, std::initializer_list<std::pair<QLabel*, QLineEdit*>> pairs) {
            auto* g = new QGridLayout(box);
            g->setColumnStretch(1, 1);
            int row = 0;
            for (const auto& [rowLabel, field] : pairs) {
                rowLabel->setBuddy(field);
                g->addWidget(rowLabel, row, 0);
                g->addWidget(field, row, 1);
                ++row;
            }
        };
        ServerG = group(Tab4, "ServerG", QStringLiteral("Servereinrichtung: "));
        MailNameL = label(ServerG, "MailNameL", QStringLiteral("Benutzername für den Mailserver:"));
        MailNameE = edit(ServerG, "MailNameE");
        MailOutL = label(ServerG, "MailOutL", QStringLiteral("Server für ausgehende Mail (SMTP):"));
        MailOutE = edit(ServerG, "MailOutE");
        MailInL = label(ServerG, "MailInL", QStringLiteral("Server für eingehende Mail:"));
        MailInE = edit(ServerG, "MailInE");
        MailPasswordL = label(ServerG, "MailPasswordL", QStringLiteral("Kennwort zur Anmeldung:"));
        MailPasswordE = edit(ServerG, "MailPasswordE");
        // The password shows as stars and stays out of input helpers and the clipboard.
        MailPasswordE->setEchoMode(QLineEdit::Password);
        MailPasswordE->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        rows(ServerG, {{MailNameL, MailNameE}, {MailOutL, MailOutE}, {MailInL, MailInE}, {MailPasswordL, MailPasswordE}});
        // Off by default: without it a server that offers no encryption
        // gets neither the password nor the mail.
        MailAllowPlainC = check(ServerG, "MailAllowPlainC",
                                QStringLiteral("Mailserver ohne Verschlüsselung zulassen (nicht empfohlen)"));
        MailAllowPlainL = label(ServerG, "MailAllowPlainL",
                                QStringLiteral("Warnung: Ohne Verschlüsselung können Kennwort und e-mail auf dem Weg "
                                               "zum Server mitgelesen und verändert werden. Nur einschalten, wenn Ihr "
                                               "Mailserver keine Verschlüsselung anbietet."));
        MailAllowPlainL->setWordWrap(true);
        MailAllowPlainL->setStyleSheet(QStringLiteral("QLabel#MailAllowPlainL { color: red; }"));
        if (auto* g = qobject_cast<QGridLayout*>(ServerG->layout())) {
            // The four rows placed above make rowCount 4, so the check box lands in row 4 and its
            // warning in row 5, each across both columns.
            const int row = g->rowCount();
            g->addWidget(MailAllowPlainC, row, 0, 1, 2);
            g->addWidget(MailAllowPlainL, row + 1, 0, 1, 2);
        }
        l->addWidget(ServerG);
        PersoenlichG = group(Tab4, "PersoenlichG", QStringLiteral("Persönliche Informationen und Einstellungen: "));
        MailBenutzernameL = label(PersoenlichG, "MailBenutzernameL", QStringLiteral("Name: "));
        MailBenutzernameE = edit(PersoenlichG, "MailBenutzernameE");
        MailAdresseL = label(PersoenlichG, "MailAdresseL", QStringLiteral("e-mail Adresse:"));
        MailAdresseE = edit(PersoenlichG, "MailAdresseE");
        rows(PersoenlichG, {{MailBenutzernameL, MailBenutzernameE}, {MailAdresseL, MailAdresseE}});
        l->addWidget(PersoenlichG);
        l->addStretch(1);
    }
    SetupControl->addPage(Tab4, QStringLiteral("e-mail"));

    // ---- Other ----
    Tab5 = ui::Named(form, new QWidget(SetupControl), "Tab5");
    {
        auto* l = new QVBoxLayout(Tab5);
        AllgemeinG = group(Tab5, "AllgemeinG", QStringLiteral("Allgemeine Einstellungen: "));
        auto* g = new QGridLayout(AllgemeinG);
        g->setColumnStretch(2, 1);
        DatumFormatL = label(AllgemeinG, "DatumFormatL", QStringLiteral("Format für Datumsangaben im Stempel:"));
        DatumFormatC = list(AllgemeinG, "DatumFormatC");
        // The position in this list is the stored value: SaveGeneralSettings writes the index
        // itself, and FormShow selects by it. Reordering the entries would change the meaning of
        // settings already stored; the same goes for the units below.
        DatumFormatC->addItems({QStringLiteral("17.10.98"), QStringLiteral("17. Okt. 1998"), QStringLiteral("17. Oktober 1998")});
        MasseinheitL = label(AllgemeinG, "MasseinheitL", QStringLiteral("Verwendete Maßeinheit:"));
        MasseinheitC = list(AllgemeinG, "MasseinheitC");
        MasseinheitC->addItems({QStringLiteral("Zentimeter"), QStringLiteral("Zoll")});
        DatumFormatL->setBuddy(DatumFormatC);
        MasseinheitL->setBuddy(MasseinheitC);
        g->addWidget(DatumFormatL, 0, 0);
        g->addWidget(DatumFormatC, 0, 1);
        g->addWidget(MasseinheitL, 1, 0);
        g->addWidget(MasseinheitC, 1, 1);
        l->addWidget(AllgemeinG);
        l->addStretch(1);
    }
    SetupControl->addPage(Tab5, QStringLiteral("Sonstiges"));

    // ---- Below the pages ----
    auto* bottom = new QHBoxLayout;
    OKB = button(this, "OKB", QStringLiteral("&OK"));
    AbbruchB = button(this, "AbbruchB", QStringLiteral("&Abbruch"));
    UebernehmeB = button(this, "UebernehmeB", QStringLiteral("&Übernehmen"));
    CheckL = label(this, "CheckL", QStringLiteral("Überprüfe Auflösungen:"));
    CheckP = ui::Named(form, new QProgressBar(this), "CheckP");
    CheckP->setTextVisible(false);
    CheckP->setRange(0, kProgressMax);
    CheckL->hide();
    CheckP->hide();
    OKB->setDefault(true);
    bottom->addWidget(CheckL);
    bottom->addWidget(CheckP, 1);
    bottom->addStretch(0);
    for (QPushButton* b : {OKB, AbbruchB, UebernehmeB}) {
        b->setMinimumWidth(75);
        bottom->addWidget(b);
    }
    root->addLayout(bottom);

    // ---- Handlers ----
    SetupControl->setOnChanging([this] { return SetupControlChanging(); });
    // The handlers are connected after the pages have been added, so building the dialog cannot
    // start a resolution check through the page control.
    ui::OnClicked(OKB, [this] { OKBClick(); });
    ui::OnClicked(AbbruchB, [this] { AbbruchBClick(); });
    ui::OnClicked(UebernehmeB, [this] { UebernehmeBClick(); });
    ui::OnChanged(UseUIC, [this] { UpdateOptions(); });
    ui::OnChanged(ScannerTypR, [this] { UpdateScannerTyp(); });
    // The scan-field box shares the handler of the scanner type, so clearing it while a sheet
    // feeder is selected sets it again at once.
    ui::OnChanged(GesamtScannC, [this] { UpdateScannerTyp(); });
    ui::OnChanged(ManuellFensterC, [this] { ManuellFensterCClick(); });
    for (QCheckBox* box : {SilentF, FeederF, HelligkeitF, ScannfeldF})
        ui::OnChanged(box, [this] { FeatureChange(); });
    ui::OnChanged(Depth[1].FreiC, [this] { SWFreiCClick(); });
    ui::OnChanged(Depth[2].FreiC, [this] { GFreiCClick(); });
    ui::OnChanged(Depth[3].FreiC, [this] { PFreiCClick(); });
    ui::OnChanged(Depth[4].FreiC, [this] { EFreiCClick(); });
    Depth[1].Vorlage->setOnPaint([this] { VorlageSWPaint(); });
    Depth[2].Vorlage->setOnPaint([this] { VorlageGPaint(); });
    Depth[3].Vorlage->setOnPaint([this] { VorlagePPaint(); });
    Depth[4].Vorlage->setOnPaint([this] { VorlageEPaint(); });
    // The key filter is installed on the black-and-white "low" field alone. The other number
    // fields take any character and rely on the check made when they are read.
    Depth[1].NiedrigE->installEventFilter(this);
}

// Creates the controls for one colour depth on the resolution page and stores them in
// Depth[depth]. Tab2 has to exist before the call, since it is the parent of the group.
void TScannerSetupF::createResolutionGroup(int depth, const char* prefix, const QString& caption)
{
    auto* form = this;
    DepthControls& d = Depth[static_cast<std::size_t>(depth)];
    const QByteArray p(prefix);
    // Control names are the prefix followed by a suffix, so "SW" and "HochE" give "SWHochE". The
    // picture box is the exception: there the prefix comes last, as in "VorlageSW".
    auto name = [&](const char* suffix) { return QByteArray(p + suffix); };
    auto label = [&](const char* suffix, const QString& text) {
        return ui::Named(form, new QLabel(text, d.Group), name(suffix).constData());
    };
    auto field = [&](const char* suffix) {
        auto* e = ui::Named(form, new QLineEdit(d.Group), name(suffix).constData());
        e->setMaxLength(5);
        // The field accepts five characters but is made wide enough for six zeros and a small
        // margin, so a full entry is not cut off at the edge.
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 10);
        return e;
    };
    auto upDown = [&](const char* suffix, QLineEdit* associate) {
        auto* t = ui::Named(form, new ui::UpDown(d.Group), name(suffix).constData());
        t->setAssociate(associate);
        // As high as its field, not as two buttons of their own height.
        t->setFixedHeight(associate->sizeHint().height());
        return t;
    };
    auto values = [&](const char* suffix) {
        auto* c = ui::Named(form, new QComboBox(d.Group), name(suffix).constData());
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(5);
        c->hide();
        return c;
    };

    // The helpers above use d.Group as the parent and read it when they are called, so the group
    // has to be created before the first of them runs.
    d.Group = ui::Named(form, new QGroupBox(caption, Tab2), name("AufloesungG").constData());
    auto* g = new QGridLayout(d.Group);
    g->setVerticalSpacing(3);
    g->setColumnStretch(3, 1);

    // Holds the addresses of the members in DepthControls, so that one loop can create the
    // controls of a row and store them in the right places. The suffixes beside them supply the
    // names.
    struct Row {
        QLabel** level;
        QComboBox** list;
        QLineEdit** edit;
        ui::UpDown** upDown;
        QLabel** unit;
        const char* levelSuffix;
        const char* listSuffix;
        const char* editSuffix;
        const char* upDownSuffix;
        const char* unitSuffix;
        QString levelText;
    };
    const Row rows[] = {
        {&d.HochL, &d.HochC, &d.HochE, &d.HochT, &d.HochDpiL, "HochL", "HochC", "HochE", "HochT", "HochDpiL",
         QStringLiteral("Hoch")},
        {&d.NormalL, &d.NormalC, &d.NormalE, &d.NormalT, &d.NormalDpiL, "NormalL", "NormalC", "NormalE", "NormalT",
         "NormalDpiL", QStringLiteral("Normal")},
        {&d.NiedrigL, &d.NiedrigC, &d.NiedrigE, &d.NiedrigT, &d.NiedrigDpiL, "NiedrigL", "NiedrigC", "NiedrigE",
         "NiedrigT", "NiedrigDpiL", QStringLiteral("Niedrig")},
        {&d.Vorschau, nullptr, &d.VorschauE, &d.VorschauT, &d.L2, "Vorschau", nullptr, "VorschauE", "VorschauT", "L2",
         QStringLiteral("Vorschau")},
    };
    int row = 0;
    for (const Row& r : rows) {
        *r.level = label(r.levelSuffix, r.levelText);
        auto* cell = new QHBoxLayout;
        cell->setSpacing(0);
        // The preview row has no list: it appears only with free values, and those are typed.
        if (r.list) {
            *r.list = values(r.listSuffix);
            cell->addWidget(*r.list);
        }
        *r.edit = field(r.editSuffix);
        *r.upDown = upDown(r.upDownSuffix, *r.edit);
        cell->addWidget(*r.edit);
        cell->addWidget(*r.upDown);
        *r.unit = label(r.unitSuffix, QStringLiteral("dpi"));
        g->addWidget(*r.level, row, 0);
        g->addLayout(cell, row, 1);
        g->addWidget(*r.unit, row, 2);
        ++row;
    }
    // After the loop, row is 4, so the check box sits below the four resolution rows and spans the
    // columns of label, field, unit and stretch.
    d.FreiC = ui::Named(form, new QCheckBox(QStringLiteral("Werte frei eintragen"), d.Group), name("FreiC").constData());
    g->addWidget(d.FreiC, row, 0, 1, 4);
    d.Vorlage = ui::Named(form, new ui::PaintBox(d.Group), (QByteArray("Vorlage") + p).constData());
    d.Vorlage->setFixedSize(kIconCell, kIconCell);
    g->addWidget(d.Vorlage, 0, 4, 3, 1, Qt::AlignTop | Qt::AlignRight);
}

// Controls without text of their own are named after the captions beside
// them, as translated.
void TScannerSetupF::nameControls()
{
    // Runs after the translation, because the names are taken from the captions as they read at
    // that moment. Called earlier, an English dialog would keep German names.
    SetupControl->setAccessibleName(windowTitle());
    TreiberC->setAccessibleName(plainCaption(TreiberL->text()));
    ScannfeldC->setAccessibleName(plainCaption(Info3->text()));
    const QString resolutions = plainCaption(AufloesungenL->text());
    for (QWidget* w : std::initializer_list<QWidget*>{ResolutionXB, ResolutionXC})
        w->setAccessibleName(resolutions + u' ' + plainCaption(HorizontalL->text()));
    for (QWidget* w : std::initializer_list<QWidget*>{ResolutionYB, ResolutionYC})
        w->setAccessibleName(resolutions + u' ' + plainCaption(VertikalL->text()));
    PixelTypeC->setAccessibleName(plainCaption(FarbtiefenL->text()));
    const std::pair<QLabel*, QWidget*> labelled[] = {
        {MailNameL, MailNameE},
        {MailOutL, MailOutE},
        {MailInL, MailInE},
        {MailPasswordL, MailPasswordE},
        {MailBenutzernameL, MailBenutzernameE},
        {MailAdresseL, MailAdresseE},
        {DatumFormatL, DatumFormatC},
        {MasseinheitL, MasseinheitC},
        {CheckL, CheckP},
    };
    for (const auto& [rowLabel, field] : labelled)
        field->setAccessibleName(plainCaption(rowLabel->text()));
    // The level names repeat in every group, so each control's name starts with the title of its
    // group: the high field for black and white becomes "Auflösungen Schwarzweiß Hoch".
    for (int depth = 1; depth < kColorDepths; ++depth) {
        const DepthControls& d = Depth[static_cast<std::size_t>(depth)];
        const QString groupName = plainCaption(d.Group->title());
        d.Vorlage->setAccessibleName(groupName);
        const std::pair<QLabel*, std::vector<QWidget*>> rows[] = {
            {d.HochL, {d.HochC, d.HochE, d.HochT}},
            {d.NormalL, {d.NormalC, d.NormalE, d.NormalT}},
            {d.NiedrigL, {d.NiedrigC, d.NiedrigE, d.NiedrigT}},
            {d.Vorschau, {d.VorschauE, d.VorschauT}},
        };
        for (const auto& [level, widgets] : rows) {
            for (QWidget* w : widgets)
                w->setAccessibleName(groupName + u' ' + plainCaption(level->text()));
        }
    }
}

// ---- Creation and showing ------------------------------------------------

void TScannerSetupF::FormCreate()
{
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    FlagScope updating(Updating);
    if (ScannerInfo) {
        // This snapshot is taken during construction, before FormShow can reset the scanner type
        // or SetupResolutionField can lower an entry. The four flags stand in the order of the
        // depths 1 to 4, and AbbruchBClick reads them back by the same positions.
        SavedFreeFlags = {ScannerInfo->SWFrei, ScannerInfo->GrauFrei, ScannerInfo->PaletteFrei, ScannerInfo->EchtFrei};
        SavedResolutions = ScannerInfo->Resolutions;
        savedScannerTyp_ = ScannerInfo->ScannerTyp;
        savedUseUIOverwrite_ = ScannerInfo->UseUIOverwrite;
    }
    // Depths count from 1; index 0 is the empty entry that kPixelTypeNames also has, so the loops
    // over depths skip it.
    for (int depth = 1; depth < kColorDepths; ++depth) {
        const DepthControls& d = Depth[static_cast<std::size_t>(depth)];
        auto& controls = ResolutionControls[static_cast<std::size_t>(depth)];
        controls[0] = {d.HochC, d.HochE, d.HochT};
        controls[1] = {d.NormalC, d.NormalE, d.NormalT};
        controls[2] = {d.NiedrigC, d.NiedrigE, d.NiedrigT};
        // The preview sits at column 4 and has no list. Column 3 gets no controls, and the loops
        // that set up or check the columns leave it out.
        controls[4] = {nullptr, d.VorschauE, d.VorschauT};
    }
    for (QWidget* page : {Tab1, Tab2, Tab3, Tab4, Tab5})
        SetupControl->setPageVisible(page, true);
    nameControls();
}

void TScannerSetupF::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored. Loading again at that point would throw away what the user has typed, so only a
    // show made by the program fills the dialog.
    if (!event->spontaneous())
        ui::RunGuarded([this] { FormShow(); });
}

void TScannerSetupF::FormShow()
{
    // While this is set, freeValuesClick ignores the changes that loading makes to the "free
    // values" boxes. Otherwise filling the dialog would check and overwrite resolutions.
    FlagScope updating(Updating);
    TreiberC->clear();
    if (TTwainCapabilities* caps = capabilities()) {
        QStringList names;
        caps->GetSourceNames(names);
        TreiberC->addItems(names);
        TW_IDENTITY current{};
        caps->GetCurrentSource(current);
        // A source that is not in the list gives index -1, which leaves the box without a
        // selection instead of showing the wrong driver.
        TreiberC->setCurrentIndex(TreiberC->findText(TScannerInfo::ProductNameOf(current), Qt::MatchExactly));
    }
    LoadScannerCapabilities();
    LoadMailSettings();
    // The values in force, which need not be what the settings file holds
    // (no unit stored means inches). One that no entry shows selects none
    // and is kept by OK.
    const auto select = [](QComboBox* box, std::int32_t index) {
        // An index outside the list becomes -1. SaveGeneralSettings skips a box without a
        // selection, so a value this dialog cannot show is neither altered nor written.
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
    };
    select(DatumFormatC, DateFormatIndex);
    select(MasseinheitC, MeasurementUnit);
}

void TScannerSetupF::readSourceFeatures()
{
    // Cleared first, so that without a source nothing remains from an earlier showing. The answers
    // are then kept in features_, and the boxes can be set again from there without asking the
    // driver.
    features_ = SourceFeatures{};
    TTwainCapabilities* caps = capabilities();
    if (!caps)
        return;
    features_.physicalWidth = caps->GetPhysicalWidth();
    features_.physicalHeight = caps->GetPhysicalHeight();
    features_.uiControllable = caps->GetUIControllable();
    features_.brightnessAndContrast =
        caps->GetCapabilityInfo(twcaps::Contrast).Valid && caps->GetCapabilityInfo(twcaps::Brightness).Valid;
    // Asks the source (it switches the feeder on and back): once per showing.
    features_.feeder = caps->HasFeeder();
}

// Sets the four display boxes from the stored answers. The bed size counts as given only if width
// and height are both non-zero. With the parameter set, the model's NoBedSize flag also clears
// that box.
void TScannerSetupF::setFeatureBoxes(bool withBedSizeFlag)
{
    const bool bedSize = features_.physicalHeight != 0 && features_.physicalWidth != 0;
    ScannfeldF->setChecked(bedSize && !(withBedSizeFlag && ScannerInfo && ScannerInfo->NoBedSize));
    SilentF->setChecked(features_.uiControllable);
    HelligkeitF->setChecked(features_.brightnessAndContrast);
    FeederF->setChecked(features_.feeder);
}

void TScannerSetupF::LoadScannerCapabilities()
{
    // Stays false until SetupResolutionPage has run to its end. If loading stops early, an apply
    // does not read half-filled resolution fields back into the model.
    ResolutionPageReady = false;
    ScannfeldC->clear();
    // Each entry carries its index in PaperFormats as data. The list position is one less than
    // that index, so code that needs the format has to use the data: the first entry, at position
    // 0, stands for format 1.
    for (int i = 1; i <= 7; ++i)
        ScannfeldC->addItem(PaperFormats[static_cast<std::size_t>(i)].name(), i);
    if (!ScannerInfo)
        return;
    TScannerInfo& model = *ScannerInfo;
    TTwainCapabilities* caps = capabilities();

    // The features are read before anything that depends on them: the boxes, the scanner types
    // that can be chosen and the state of the scan-field controls all use them further down.
    readSourceFeatures();
    setFeatureBoxes(false);

    PixelTypeC->clear();
    if (caps) {
        QStringList types;
        caps->GetPixelTypeNames(types);
        for (const QString& type : types)
            PixelTypeC->addItem(shownPixelType(type), type);
        PixelTypeC->setCurrentIndex(PixelTypeC->findData(caps->GetPixelTypeName()));
    }

    for (int depth = 1; depth < kColorDepths; ++depth)
        Depth[static_cast<std::size_t>(depth)].FreiC->setChecked(freeFlag(depth));

    // Fills one direction of the function page. A range shows the slider and its end labels;
    // anything else shows the list of values. The member pointer says which list to fetch, so
    // horizontal and vertical share this code. Without a source the list is cleared and stays
    // empty.
    const auto showResolutions = [caps](bool range, const TTwainRange& r, QSlider* bar, QLabel* start, QLabel* end,
                                        QComboBox* values, void (TTwainCapabilities::*listOf)(QStringList&) const,
                                        const QString& current) {
        bar->setVisible(range);
        start->setVisible(range);
        end->setVisible(range);
        values->setVisible(!range);
        if (range) {
            bar->setRange(rounded(r.MinValue), rounded(r.MaxValue));
            bar->setTickInterval(rounded(r.StepSize));
            bar->setValue(rounded(r.CurrentValue));
            start->setText(QString::number(rounded(r.MinValue)));
            end->setText(QString::number(rounded(r.MaxValue)));
            return;
        }
        values->clear();
        if (!caps)
            return;
        QStringList texts;
        (caps->*listOf)(texts);
        values->addItems(texts);
        values->setCurrentIndex(values->findText(current, Qt::MatchExactly));
    };
    // Without a source this answers false, so the row falls back to the list, which then has no
    // entries.
    const auto rangeOf = [caps](TTwainCaps index) {
        return caps && caps->GetCapabilityInfo(index).ContainerType == TWON_RANGE;
    };
    showResolutions(rangeOf(twcaps::XResolution), caps ? caps->GetXResolutionRange() : TTwainRange{}, ResolutionXB,
                    StartValueX, EndValueX, ResolutionXC, &TTwainCapabilities::GetXResolutions,
                    caps ? caps->GetXResolutionText() : QString());
    showResolutions(rangeOf(twcaps::YResolution), caps ? caps->GetYResolutionRange() : TTwainRange{}, ResolutionYB,
                    StartValueY, EndValueY, ResolutionYC, &TTwainCapabilities::GetYResolutions,
                    caps ? caps->GetYResolutionText() : QString());

    SetupResolutionPage();

    // Both types that use a feeder can be chosen only if the source has one. The model is
    // corrected before the selection is shown, so the group never points at a disabled type.
    // Cancel restores the type through savedScannerTyp_.
    ScannerTypR->setItemEnabled(kSheetFeeder, features_.feeder);
    ScannerTypR->setItemEnabled(kFlatbedWithFeeder, features_.feeder);
    if (!features_.feeder)
        model.ScannerTyp = kFlatbed;
    ScannerTypR->setItemIndex(model.ScannerTyp);
    UseUIC->setChecked(model.UseUI);
    GesamtScannC->setChecked(model.GesamtScann);
    VorschauFinalC->setChecked(model.VorschauFinal);
    HelligkeitScannC->setChecked(model.HelligkeitScann);
    VonAktuellemBildC->setChecked(model.VonAktuellemBild);
    ManuellFensterC->setChecked(model.ScanfeldOverwrite);

    // Comes after the boxes are set, because both calls derive what is enabled and visible from
    // the check boxes and not from the model.
    UpdateScanFieldControls();
    UpdateOptions();
}

// ---- The resolution table --------------------------------------------------

bool& TScannerSetupF::freeFlag(int depth) const
{
    // Returns a reference into the scanner model, so callers can read and assign through it.
    // ScannerInfo must not be null here; the callers test it first. Every depth other than 1 to 3
    // is treated as true colour.
    switch (depth) {
    case 1: return ScannerInfo->SWFrei;
    case 2: return ScannerInfo->GrauFrei;
    case 3: return ScannerInfo->PaletteFrei;
    default: return ScannerInfo->EchtFrei;
    }
}

// The horizontal resolution alone decides between a number field and a list, for both directions,
// since this dialog stores one number as X and Y alike. Without a source the answer is false.
bool TScannerSetupF::xResolutionIsRange() const
{
    const TTwainCapabilities* caps = capabilities();
    return caps && caps->GetCapabilityInfo(twcaps::XResolution).ContainerType == TWON_RANGE;
}

void TScannerSetupF::SetupResolutionPage()
{
    // Rebuilds the fields of all depths from the model. It runs when the dialog loads and again
    // after a "free values" box has been switched, because that changes which kind of control a
    // depth shows.
    if (!ScannerInfo)
        return;
    try {
        for (int depth = 1; depth < kColorDepths; ++depth)
            setupResolutionDepth(depth);
        ResolutionPageReady = true;
    } catch (const std::exception&) {
        // The page stays half-built: apply then skips the resolution check.
    }
}

// Shows one depth from its model entries. The preview row is visible only with free values, and
// its column is skipped otherwise, so the stored preview resolution is left alone.
void TScannerSetupF::setupResolutionDepth(int depth)
{
    const DepthControls& d = Depth[static_cast<std::size_t>(depth)];
    const bool free = freeFlag(depth);
    for (QWidget* w : std::initializer_list<QWidget*>{d.VorschauE, d.VorschauT, d.Vorschau, d.L2})
        w->setVisible(free);
    const bool offered = ScannerInfo->PixelTypes.contains(kPixelTypeNames[depth]);
    auto& entries = ScannerInfo->Resolutions[static_cast<std::size_t>(depth)];
    const auto& controls = ResolutionControls[static_cast<std::size_t>(depth)];
    for (int column : {0, 1, 2, 4}) {
        if (column == 4 && !free)
            continue;
        SetupResolutionField(entries[static_cast<std::size_t>(column)], controls[static_cast<std::size_t>(column)],
                             offered, free);
    }
}

// Chooses one of three forms for a field: empty and disabled if the source does not offer this
// depth, a list if the source names single values, or a number field for a range or for free
// values. Free values win over the other two, so a depth can be filled in even when it is not
// offered.
void TScannerSetupF::SetupResolutionField(TResolution& entry, const ResolutionControl& c, bool offered, bool free)
{
    // The field shows a single number, taken from X. An entry of 600 by 300 is lowered here to 300
    // by 300, so the smaller vertical value is the one shown. This changes the model itself, not
    // just the display.
    if (entry.X > entry.Y)
        entry.X = entry.Y;
    // The disabled number field takes the place of the list, so the row keeps its look.
    // ReadResolutionField sees that it is disabled and reports the entry as not set.
    if (!offered && !free) {
        c.UpDown->setEnabled(false);
        c.Edit->setEnabled(false);
        c.UpDown->show();
        c.Edit->show();
        c.Edit->clear();
        markField(c, false);
        if (c.List) {
            c.List->setEnabled(false);
            c.List->hide();
        }
        return;
    }
    TTwainCapabilities* caps = capabilities();
    if (!xResolutionIsRange() && !free && c.List) {
        c.UpDown->hide();
        c.Edit->hide();
        c.List->clear();
        QStringList texts;
        if (caps)
            caps->GetXResolutions(texts);
        // The number is kept as the entry's data. A text that is not a whole number, such as
        // "72.5", gets -1 and is refused if it is still selected when the field is read.
        for (const QString& text : texts)
            c.List->addItem(text, typedNumber(text).value_or(-1));
        const int match = c.List->findData(entry.X);
        // If the stored resolution is not among the values offered, the first one is selected;
        // with an empty list nothing is. The model keeps its old entry until the field is read
        // back.
        c.List->setCurrentIndex(match >= 0 ? match : (c.List->count() > 0 ? 0 : -1));
        c.List->setEnabled(true);
        c.List->show();
        markField(c, false);
        return;
    }
    if (c.List)
        c.List->hide();
    c.UpDown->show();
    c.Edit->show();
    c.UpDown->setEnabled(true);
    c.Edit->setEnabled(true);
    markField(c, false);
    // For free values the arrows run up to a fixed limit, while the driver's range is used
    // otherwise. The range has to be set before the position, so that the position is judged
    // against the new limits and not those left from the last use.
    if (free) {
        c.UpDown->setRange(0, kFreeUpDownMax);
    } else {
        const TTwainRange r = caps ? caps->GetXResolutionRange() : TTwainRange{};
        c.UpDown->setRange(rounded(r.MinValue), rounded(r.MaxValue));
    }
    c.UpDown->setPosition(entry.X);
}

// Reads one field into the model entry. There are three outcomes: a number is stored as X and Y, a
// refused input leaves the entry as it was, and a disabled field or a list without a selection
// sets the entry to -1, which is not counted as an error.
TScannerSetupF::FieldRead TScannerSetupF::ReadResolutionField(TResolution& entry, const ResolutionControl& c,
                                                               bool free)
{
    if (xResolutionIsRange() || free) {
        if (c.UpDown && c.UpDown->isEnabled() && c.Edit) {
            // The edit is read, not the arrows' position: what the user typed counts.
            const std::optional<int> typed = typedNumber(c.Edit->text());
            // The lower limit is at least 1, even if the driver's range starts at 0. With a range
            // of 50 to 1200, an entry of 1300 is refused; with free values only kMaxResolution
            // limits it here, and the scanner is asked afterwards.
            const int low = free ? 1 : std::max(1, c.UpDown->minimum());
            const int high = free ? kMaxResolution : std::min(kMaxResolution, c.UpDown->maximum());
            if (!typed || *typed < low || *typed > high)
                return FieldRead::Refused;
            entry = TResolution{*typed, *typed};
            // Brings the arrows to the typed number, so the next click on them continues from
            // there.
            c.UpDown->setPosition(*typed);
            return FieldRead::Value;
        }
    } else if (c.List && c.List->isEnabled() && c.List->currentIndex() >= 0) {
        bool ok = false;
        const int value = c.List->currentData().toInt(&ok);
        // Catches the -1 given to list texts that are no whole number, as well as values above the
        // limit.
        if (!ok || value < 1 || value > kMaxResolution)
            return FieldRead::Refused;
        entry = TResolution{value, value};
        return FieldRead::Value;
    }
    entry = TResolution{-1, -1};
    return FieldRead::NotSet;
}

void TScannerSetupF::markField(const ResolutionControl& c, bool refused)
{
    // Asks whether the field was hidden on purpose, not whether it can be seen. On a page that is
    // not in front isVisible would be false for every field, and the wrong control would be
    // coloured. The preview column has no list, hence the null test.
    QWidget* shown = c.Edit && !c.Edit->isHidden() ? static_cast<QWidget*>(c.Edit) : c.List;
    if (!shown)
        return;
    if (refused) {
        QPalette red = shown->palette();
        red.setColor(QPalette::Text, QColor(255, 0, 0));
        shown->setPalette(red);
    } else {
        // An empty palette takes back the red by letting the field inherit its colours again, so
        // nothing has to be remembered from before.
        shown->setPalette(QPalette());
    }
}

// Reads the resolution fields into the model and marks the refused ones. A set bit leaves out the
// depth with that number: 1u << 2, which is 4, skips greyscale, and 0 checks all depths. Fields
// that pass are written even if another one is refused. Without a scanner model there is nothing
// to refuse.
bool TScannerSetupF::CheckResolutions(std::uint32_t mask)
{
    if (!ScannerInfo)
        return true;
    CheckL->show();
    CheckP->show();
    CheckP->setMaximum(kProgressMax);
    bool accepted = true;
    QWidget* firstRefused = nullptr;
    try {
        for (int depth = 1; depth < kColorDepths; ++depth) {
            if (mask & (1u << depth))
                continue;
            const bool free = freeFlag(depth);
            for (int column = 0; column < kQualityColumns; ++column) {
                // Depth 1 starts at 3 and each further depth adds 3. Depth 4 reaches 12 at its
                // first column and would go on to 16, so the value is capped at the end of the
                // bar.
                CheckP->setValue(std::min(depth * 3 + column, kProgressMax));
                // Painted, but the user's clicks wait until the check is done.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                if (column == 3 || (column == 4 && !free))
                    continue;
                TResolution& entry =
                    ScannerInfo->Resolutions[static_cast<std::size_t>(depth)][static_cast<std::size_t>(column)];
                const ResolutionControl& c =
                    ResolutionControls[static_cast<std::size_t>(depth)][static_cast<std::size_t>(column)];
                // The order matters: TestResolution is given only depth and column, so the typed
                // number has to be in the model before the scanner can be asked about it. Values
                // that are not free were already held to the driver's own range or list and are
                // not tried out.
                bool refused = ReadResolutionField(entry, c, free) == FieldRead::Refused;
                if (!refused && free)
                    refused = !ScannerInfo->TestResolution(depth, column);
                markField(c, refused);
                if (refused) {
                    accepted = false;
                    // Only the first refused field is kept, since it gets the focus. All the
                    // others are still checked, so the user sees every red field at once.
                    if (!firstRefused)
                        firstRefused = c.Edit && !c.Edit->isHidden() ? static_cast<QWidget*>(c.Edit) : c.List;
                }
            }
        }
    } catch (const std::exception&) {
        // An error while reading or testing counts as a refusal. The code goes on below, so the
        // progress bar is hidden again and the user gets the message.
        accepted = false;
    }
    if (firstRefused) {
        // The red fields are shown, wherever the user pressed the button.
        SetupControl->setActivePage(Tab2);
        firstRefused->setFocus();
    }
    if (!accepted)
        win::MessageBox(this, kRefusedText, kCaption, win::MB_ICONWARNING | win::MB_OK);
    CheckL->hide();
    CheckP->hide();
    return accepted;
}

// ---- Applying and storing ----------------------------------------------------

void TScannerSetupF::ApplyScannerSettings()
{
    // Starts as accepted, so that OK can still close the dialog when there is no scanner model.
    // Each check below can only take the acceptance away.
    SettingsAccepted = true;
    if (!ScannerInfo)
        return;
    TScannerInfo& model = *ScannerInfo;
    try {
        // With the driver's own interface the resolution page is hidden, so its fields are not
        // checked: the user could not see what was refused. The same goes for a page that was not
        // completely built.
        if (ResolutionPageReady && !UseUIC->isChecked())
            SettingsAccepted = CheckResolutions(0);
        // A group without a selection gives an index outside the known types; the model then keeps
        // its scanner type.
        const int type = ScannerTypR->itemIndex();
        if (type >= kFlatbed && type <= kFlatbedWithFeeder)
            model.ScannerTyp = static_cast<std::uint8_t>(type);
        model.UseUI = UseUIC->isChecked();
        model.GesamtScann = GesamtScannC->isChecked();
        model.VorschauFinal = VorschauFinalC->isChecked();
        model.HelligkeitScann = HelligkeitScannC->isChecked();
        model.VonAktuellemBild = VonAktuellemBildC->isChecked();
        for (int depth = 1; depth < kColorDepths; ++depth)
            freeFlag(depth) = Depth[static_cast<std::size_t>(depth)].FreiC->isChecked();
        // The list is enabled only when the user sets the field by hand or the driver gives no
        // size. Otherwise the stored scan field is left untouched and no selection is demanded.
        if (ScannfeldC->isEnabled()) {
            const int entry = ScannfeldC->currentIndex() >= 0 ? ScannfeldC->currentData().toInt() : -1;
            if (entry < 1 || entry >= kPaperFormatCount) {
                win::MessageBox(this, kNoScanFieldText, kCaption, win::MB_ICONWARNING | win::MB_OK);
                SettingsAccepted = false;
            } else {
                model.ScanField = PaperFormats[static_cast<std::size_t>(entry)];
            }
        }
        model.ScanfeldOverwrite = ManuellFensterC->isChecked();
        // The settings are written only if every check passed. After a refusal the options
        // assigned above are in the model for this session, but the stored settings stay as they
        // were.
        if (SettingsAccepted)
            model.LoadSaveSettings(true);
    } catch (const std::exception&) {
        SettingsAccepted = false;
    }
    // What an apply set stays, also after Cancel.
    savedScannerTyp_ = model.ScannerTyp;
    savedUseUIOverwrite_ = model.UseUIOverwrite;
}

void TScannerSetupF::LoadMailSettings()
{
    if (!MailInfo)
        return;
    // The one place besides a send that needs the password: looked up now.
    MailInfo->LoadPassword();
    // The fields are filled after the password has been looked up, so that its field shows the
    // result of that lookup. SaveMailSettings relies on this when it tells an unknown password
    // from an emptied one.
    MailNameE->setText(MailInfo->MailName);
    MailOutE->setText(MailInfo->MailOut);
    MailInE->setText(MailInfo->MailIn);
    MailPasswordE->setText(MailInfo->MailPassword);
    MailBenutzernameE->setText(MailInfo->MailBenutzername);
    MailAdresseE->setText(MailInfo->MailAdresse);
    MailAllowPlainC->setChecked(MailInfo->MailAllowPlain);
}

void TScannerSetupF::SaveMailSettings()
{
    if (!MailInfo)
        return;
    MailInfo->SetMailName(MailNameE->text());
    MailInfo->SetMailOut(MailOutE->text());
    MailInfo->SetMailIn(MailInE->text());
    // A password that could not be looked up showed as empty: left empty,
    // it must not replace the stored one.
    if (MailInfo->PasswordKnown() || !MailPasswordE->text().isEmpty())
        MailInfo->SetMailPassword(MailPasswordE->text());
    // The remaining values are handed over first and written together by the last call, so the
    // order of the setters and the store has to stay.
    MailInfo->SetMailBenutzername(MailBenutzernameE->text());
    MailInfo->SetMailAdresse(MailAdresseE->text());
    MailInfo->SetMailAllowPlain(MailAllowPlainC->isChecked());
    MailInfo->LoadSaveMail(true);
}

void TScannerSetupF::SaveGeneralSettings()
{
    // The index goes to the stored settings and to the variable in use, so the change takes effect
    // without a restart. A box without a selection leaves both alone.
    if (const int index = DatumFormatC->currentIndex(); index >= 0) {
        WriteRegInteger(QStringLiteral("Datumformat"), index);
        DateFormatIndex = index;
    }
    if (const int index = MasseinheitC->currentIndex(); index >= 0) {
        WriteRegInteger(QStringLiteral("Masseinheit"), index);
        MeasurementUnit = index;
    }
}

// ---- Buttons and pages -------------------------------------------------------

void TScannerSetupF::OKBClick()
{
    // Mail and general settings are saved even when a scanner value is refused; only the closing
    // depends on the scanner part. The dialog then stays open with the message already shown and
    // the refused fields marked.
    ApplyScannerSettings();
    SaveMailSettings();
    SaveGeneralSettings();
    if (SettingsAccepted)
        done(QDialog::Accepted);
}

void TScannerSetupF::UebernehmeBClick()
{
    // Applies the scanner and general settings and leaves the dialog open. The mail fields are
    // stored by OK, not here.
    ApplyScannerSettings();
    SaveGeneralSettings();
}

void TScannerSetupF::AbbruchBClick()
{
    if (ScannerInfo) {
        ScannerInfo->Resolutions = SavedResolutions;
        ScannerInfo->SWFrei = SavedFreeFlags[0];
        ScannerInfo->GrauFrei = SavedFreeFlags[1];
        ScannerInfo->PaletteFrei = SavedFreeFlags[2];
        ScannerInfo->EchtFrei = SavedFreeFlags[3];
        // ApplyScannerSettings moves these two saved values forward, so this goes back to the last
        // apply, or to the state before the dialog was shown if there was none.
        ScannerInfo->ScannerTyp = savedScannerTyp_;
        ScannerInfo->UseUIOverwrite = savedUseUIOverwrite_;
    }
    // Closes through done, not reject: reject is overridden below and calls this method, so using
    // it here would never end.
    QDialog::done(QDialog::Rejected);
}

void TScannerSetupF::reject()
{
    // Qt sends Escape and the close box of a dialog to reject, so routing it to the cancel handler
    // makes those ways out restore the model just as the button does.
    ui::RunGuarded([this] { AbbruchBClick(); });
}

bool TScannerSetupF::SetupControlChanging()
{
    // Only leaving the resolution page needs a check. A refused value returns false, which keeps
    // the user on the page with the red fields; other pages can be left at any time.
    if (SetupControl->activePage() != Tab2)
        return true;
    return CheckResolutions(0);
}

// ---- Options -----------------------------------------------------------------

void TScannerSetupF::UpdateOptions()
{
    // Set on every call, also by the one made while the dialog loads, which is why the mark
    // belongs to the values that cancel restores.
    if (ScannerInfo)
        ScannerInfo->UseUIOverwrite = true;
    const bool own = !UseUIC->isChecked();
    // With the driver's own interface the program does not control these options, so they are
    // greyed out and the resolution page disappears. Their check marks stay and count again when
    // the box is cleared.
    for (QCheckBox* box : {GesamtScannC, VorschauFinalC, HelligkeitScannC, VonAktuellemBildC})
        box->setEnabled(own);
    SetupControl->setPageVisible(Tab2, own);
}

void TScannerSetupF::UpdateScannerTyp()
{
    // A sheet feeder has no preview: it always scans the whole field.
    if (ScannerTypR->itemIndex() == kSheetFeeder)
        GesamtScannC->setChecked(true);
}

void TScannerSetupF::ManuellFensterCClick()
{
    UpdateScanFieldControls();
}

void TScannerSetupF::UpdateScanFieldControls()
{
    if (!ScannerInfo)
        return;
    // If the model says that no bed size is known, there is no driver value to override, so the
    // manual choice is hidden. The list is then to be enabled through the display box tested
    // below.
    ManuellFensterC->setVisible(!ScannerInfo->NoBedSize);
    const bool enabled = ManuellFensterC->isChecked() || !ScannfeldF->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{Info1, Info2, Info3, ScannfeldC})
        w->setEnabled(enabled);
    if (!enabled)
        return;
    // The model holds a copy of the format and not its index, so the entry is found by name. If
    // none matches, nothing is selected, and an apply asks the user to choose a size.
    const QString name = ScannerInfo->ScanField.name();
    int match = -1;
    for (int i = 0; i < ScannfeldC->count() && match < 0; ++i) {
        const int entry = ScannfeldC->itemData(i).toInt();
        if (entry >= 0 && entry < kPaperFormatCount && PaperFormats[static_cast<std::size_t>(entry)].name() == name)
            match = i;
    }
    ScannfeldC->setCurrentIndex(match);
}

void TScannerSetupF::FeatureChange()
{
    // The four boxes only show what the source offers: a click is undone.
    if (settingFeatures_)
        return;
    // Setting the boxes back can raise the same change signal again. The flag makes such a nested
    // call return at once, so the method cannot call itself in circles.
    FlagScope setting(settingFeatures_);
    setFeatureBoxes(true);
}

// ---- Free values -------------------------------------------------------------

void TScannerSetupF::SWFreiCClick()
{
    freeValuesClick(1);
}

void TScannerSetupF::GFreiCClick()
{
    freeValuesClick(2);
}

void TScannerSetupF::PFreiCClick()
{
    freeValuesClick(3);
}

void TScannerSetupF::EFreiCClick()
{
    freeValuesClick(4);
}

void TScannerSetupF::freeValuesClick(int depth)
{
    // Handles a switch between free and offered values for one depth. The box already has its new
    // state at this point while the model still has the old one, which is what allows a refused
    // switch to be undone below.
    if (Updating || !ScannerInfo)
        return;
    QCheckBox* box = Depth[static_cast<std::size_t>(depth)].FreiC;
    // The other depths' values are checked first; the clicked depth's typed
    // values go, as its fields change kind.
    if (CheckResolutions(1u << depth)) {
        // The flag has to change before the page is rebuilt, since the rebuild asks it which kind
        // of control to show. All depths are rebuilt, and their checked values come back from the
        // model.
        freeFlag(depth) = box->isChecked();
        SetupResolutionPage();
        return;
    }
    // Free palette values on a source without a palette can always be
    // switched off: otherwise a refused value elsewhere would keep them on.
    if (depth == 3 && !box->isChecked() && !ScannerInfo->PixelTypes.contains(kPixelTypeNames[3])) {
        ScannerInfo->PaletteFrei = false;
        // Only this depth is rebuilt, so the red marks and the typed text in the other groups stay
        // for the user to correct.
        setupResolutionDepth(3);
        return;
    }
    // The switch is refused, so the box returns to the model's value. The flag keeps this change
    // from being taken for another click.
    FlagScope updating(Updating);
    box->setChecked(freeFlag(depth));
}

// ---- Keys and pictures ---------------------------------------------------------

bool TScannerSetupF::SWNiedrigEKeyPress(const QString& text)
{
    // Lets digits and the backspace character through; a single other character refuses the whole
    // text. An empty text passes.
    for (const QChar c : text) {
        if (!(c >= u'0' && c <= u'9') && c != u'\b')
            return false;
    }
    return true;
}

bool TScannerSetupF::eventFilter(QObject* watched, QEvent* event)
{
    // This filter only spares the user a wrong key press. Text that arrives in other ways, such as
    // by pasting, is not seen here, so ReadResolutionField remains the check that counts.
    if (watched == Depth[1].NiedrigE && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Characters only: Tab, Enter, Escape and shortcuts keep their work.
        const bool character = !text.isEmpty() && (text.front().isPrint() || text.front() == u'\b');
        if (character) {
            bool keep = true;
            ui::RunGuarded([&] { keep = SWNiedrigEKeyPress(text); });
            // Returning true ends the event here, so the field never receives the character.
            if (!keep)
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TScannerSetupF::paintTemplate(int depth)
{
    ui::PaintBox* box = Depth[static_cast<std::size_t>(depth)].Vorlage;
    // The canvas is cleared before the test for the icon strip, so the box is empty and shows no
    // old picture when the main window or its strip is not there.
    box->clearCanvas();
    if (!TessolanF || TessolanF->IconStrip.isNull())
        return;
    QPainter p(&box->canvas());
    // The strip holds its pictures one below the other in the reverse order of the depths: depth 1
    // is taken from row 4, at 172 pixels from the top, and depth 4 from row 1, at 43 pixels.
    p.drawImage(QRect(0, 0, kIconCell, kIconCell), TessolanF->IconStrip,
                QRect(0, (5 - depth) * kIconCell, kIconCell, kIconCell));
}

void TScannerSetupF::VorlageSWPaint()
{
    paintTemplate(1);
}

void TScannerSetupF::VorlageGPaint()
{
    paintTemplate(2);
}

void TScannerSetupF::VorlagePPaint()
{
    paintTemplate(3);
}

void TScannerSetupF::VorlageEPaint()
{
    paintTemplate(4);
}
