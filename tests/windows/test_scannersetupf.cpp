// The settings dialog through the real window over the real main window: the
// built-in test scanner (SANE's test backend, whose resolutions are a range)
// and, where that cannot show something, a scripted source behind the
// stand-in Source Manager (resolutions as a list, no feeder, no palette).
// Every control goes through the settings store and back; Cancel changes
// nothing; the resolution table refuses what no scanner can be sent.
#include "tests/windows/windowtesting.h"

#include "engine/mailinfo.h"
#include "engine/paperformats.h"
#include "engine/scannerinfo.h"
#include "engine/secretstore.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/twaindsm/twain.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/radiogroup.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/updown.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/inifile.h"
#include "platform/win/msgbox.h"
#include "platform/win/registry.h"
#include "tests/platform/twaindsm/dsmtesting.h"
#include "twain/twainpanel.h"
#include "windows/scannersetupf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using windowtesting::MainWindowTest;

// Compared whole with the text of the message box, so the dialog's wording and this constant must
// change together.
const QString kRefused =
    QStringLiteral("Die rot gekennzeichneten Auflösungswerte werden von Ihrem Scanner nicht akzeptíert!");

// Replaces the process's secret store for the length of one test. Tests seed or read the map
// directly, and turn available off to play a desktop without a Secret Service; then every call
// fails and the map stays as it was.
class SecretsInMemory : public TSecretStore {
public:
    // Entries are named key, a vertical bar, then name, so the mail password lies under
    // win::kProgramKey + "|MailPassword". The tests build the same string by hand, so a change of
    // the separator has to reach them too.
    std::map<QString, QString> secrets;
    bool available = true;
    int lookups = 0;

    Lookup lookup(const QString& key, const QString& name) override
    {
        // Counted before the availability check, so a lookup that finds no service counts as well.
        // The test of the start relies on this number to see that nothing was asked at all.
        ++lookups;
        if (!available)
            return {Status::Unavailable, {}};
        const auto it = secrets.find(key + u'|' + name);
        return it == secrets.end() ? Lookup{Status::NotFound, {}} : Lookup{Status::Found, it->second};
    }
    bool store(const QString& key, const QString& name, const QString& value) override
    {
        if (!available)
            return false;
        secrets[key + u'|' + name] = value;
        return true;
    }
    bool clear(const QString& key, const QString& name) override
    {
        if (!available)
            return false;
        // Clearing an entry that does not exist also reports success; only an unavailable store
        // makes this fail.
        secrets.erase(key + u'|' + name);
        return true;
    }
};

// What the dialog may change, in the models and the process.
struct Settings {
    // The members are filled by position in now(), so their order here and the order of the values
    // there must stay the same. Most neighbours are bool, and two swapped ones would compile
    // without a word.
    TResolutionTable resolutions{};
    std::uint8_t scannerTyp = 0;
    bool useUI = false, useUIOverwrite = false, gesamtScann = false, vorschauFinal = false, helligkeitScann = false,
         vonAktuellemBild = false, scanfeldOverwrite = false, swFrei = false, grauFrei = false, paletteFrei = false,
         echtFrei = false;
    TPaperFormat scanField;
    // Name, outgoing server, incoming server, password, sender name, address: the same order as
    // Choice::mail and the arrays of line edits in setChoice and expectChoiceShown.
    std::array<QString, 6> mail;
    bool mailAllowPlain = false;
    std::int32_t dateFormat = 0, unit = 0;

    // Takes a copy of the models and the two process-wide values. It reads through ScannerInfo and
    // MailInfo, so both must exist, and a test compares two such copies, one from before the
    // dialog and one from after.
    static Settings now()
    {
        const TScannerInfo& m = *ScannerInfo;
        return Settings{m.Resolutions,     m.ScannerTyp,        m.UseUI,  m.UseUIOverwrite, m.GesamtScann,
                        m.VorschauFinal,   m.HelligkeitScann,   m.VonAktuellemBild,
                        m.ScanfeldOverwrite, m.SWFrei,          m.GrauFrei, m.PaletteFrei,   m.EchtFrei,
                        m.ScanField,
                        {MailInfo->MailName, MailInfo->MailOut, MailInfo->MailIn, MailInfo->MailPassword,
                         MailInfo->MailBenutzername, MailInfo->MailAdresse},
                        MailInfo->MailAllowPlain,
                        DateFormatIndex,   MeasurementUnit};
    }
    // Compares every member, so a new setting is covered once it is declared above and filled in
    // now(). Declared but not filled, it would hold its default on both sides and always compare
    // equal.
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Drives the dialog as a user would: a test opens the main window, hands run() a function that
// works the controls and closes the dialog, then checks the models, the settings store and the
// recorded message boxes.
class SettingsDialogTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // Set before the base class prepares its part, so nothing that runs from there on reaches
        // the desktop's own secret store.
        previousSecrets_ = SetSecretStore(&secrets);
        MainWindowTest::SetUp();
    }
    void TearDown() override
    {
        // The base class is taken down while the store in memory is still in place. Only then does
        // the previous pointer go back; it has to, because secrets dies with this fixture and the
        // process would keep a dangling pointer.
        MainWindowTest::TearDown();
        SetSecretStore(previousSecrets_);
    }

    // Shows the dialog over the main window as its settings command does;
    // work answers it as a user would and must close it.
    int run(const std::function<void(TScannerSetupF&)>& work)
    {
        // Each call builds a new dialog over the main window, so open() must have run before. The
        // dialog lives until run() returns, which lets work look at its controls even after
        // pressing OK.
        TScannerSetupF dialog(window.get());
        int result = QDialog::Rejected;
        {
            // The handler is registered only for the inner block, so it answers this one ShowModal
            // and no later dialog. The cast holds because the dialog shown here is the
            // TScannerSetupF built above.
            ui::ScopedDialogHandler answer([&](QDialog& d) { work(static_cast<TScannerSetupF&>(d)); });
            result = ui::ShowModal(dialog);
        }
        // An ASSERT_ that fails inside work leaves only that function, not the test, and skips the
        // click that closes the dialog. This check makes such an early exit visible, and also a
        // button that did not close.
        EXPECT_FALSE(ui::LastDialogLeftOpen()) << "the dialog was left open";
        return result;
    }

    static win::RegistryKey key() { return win::RegistryKey(win::kProgramKey); }
    // Depends on the source in use, so it is valid only after open(). For a source named Scripted
    // it yields "Scripted-RES", to which suffixes such as "2/0-X" or "-ScannerTyp" are added.
    static QString prefix() { return TScannerInfo::SettingsPrefix(ScannerInfo->SourceName); }
    // Gives an empty optional when the value is missing. Comparing that with a number fails, so an
    // EXPECT_EQ on the result also proves that the value was written.
    static std::optional<std::int32_t> stored(const QString& suffix) { return key().readInteger(prefix() + suffix); }
    // The raw bytes of the file, for tests that must show it did not change at all or does not
    // contain a certain word.
    QByteArray settingsFile() const { return testsupport::ReadFile(key().filePath()); }

    // Clicks the tab itself, so the dialog gets its chance to check the page being left and to
    // refuse the change. Tests call setActivePage where they only want to get to a page.
    static void clickTab(TScannerSetupF& d, QWidget* page)
    {
        QTabBar* bar = d.SetupControl->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(d.SetupControl->indexOf(page)).center());
    }
    // The dialog marks a refused field through the text colour of its palette; only pure red
    // counts here.
    static bool isRed(const QWidget* w) { return w->palette().color(QPalette::Text) == QColor(255, 0, 0); }

    SecretsInMemory secrets;

private:
    TSecretStore* previousSecrets_ = nullptr;
};

// ---- Every control through the settings store and back --------------------

struct Choice {
    // One complete set of answers for the dialog. setChoice enters it, expectChoiceShown looks for
    // it, and the round trip test compares it with the stored values in between.
    int scannerTyp;
    bool useUI, gesamtScann, vorschauFinal, helligkeitScann, vonAktuellemBild, manuell;
    // The list in the dialog begins with entry 1, so its index is one lower: entry 7 is index 6.
    int scanField;                           // entry of PaperFormats, 1 .. 7
    std::array<int, 3> blackAndWhite;        // high, normal, low
    std::array<int, 3> grey;
    bool trueColourFree;
    int trueColourPreview;                   // with free values
    std::array<const char*, 6> mail;         // name, out, in, password, sender name, address
    bool mailAllowPlain;
    int dateFormat, unit;
};

// The two sets are used in this order on one settings store, and every yes or no option differs
// between them, so a control that is not passed on shows in one of the passes. The second has an
// empty password, which must remove the one the first stored.
const Choice kChoices[] = {
    {2, false, false, true, true, false, true, 7, {600, 300, 150}, {400, 250, 120}, true, 75,
     {"anna", "smtp.example.org", "pop.example.org", "Geheim-42!", "Anna Muster", "anna@example.org"}, true, 2, 0},
    // The scanner's own dialog skips the resolutions (they stay as the first
    // choice stored them), and the scan field list is off while the bed is known.
    {0, true, true, false, false, true, false, 7, {600, 300, 150}, {400, 250, 120}, false, 0,
     {"bert", "mail.example.net", "", "", "Bert", "bert@example.net"}, false, 1, 1},
};

// Fills in the controls but presses no button; the caller decides between OK, Apply and Cancel.
void setChoice(TScannerSetupF& d, const Choice& c)
{
    // The type comes before the options because choosing the sheet feeder checks the whole-field
    // box by itself. Set the other way round, the type could override the option just entered.
    d.ScannerTypR->setItemIndex(c.scannerTyp);
    // The resolutions are typed while their page shows: the driver's own
    // dialog (useUI) hides it.
    d.UseUIC->setChecked(false);
    d.GesamtScannC->setChecked(c.gesamtScann);
    d.VorschauFinalC->setChecked(c.vorschauFinal);
    d.HelligkeitScannC->setChecked(c.helligkeitScann);
    d.VonAktuellemBildC->setChecked(c.vonAktuellemBild);
    d.ManuellFensterC->setChecked(c.manuell);
    d.ScannfeldC->setCurrentIndex(c.scanField - 1);
    // A click toggles, so it is made only when the box differs from the wanted state. It also
    // comes before the values are typed, since switching free values shows the model's numbers
    // again and drops what was typed in that depth.
    if (d.Depth[4].FreiC->isChecked() != c.trueColourFree)
        d.Depth[4].FreiC->click();
    const auto& sw = d.Depth[1];
    const auto& g = d.Depth[2];
    for (int i = 0; i < 3; ++i) {
        (i == 0 ? sw.HochE : i == 1 ? sw.NormalE : sw.NiedrigE)->setText(QString::number(c.blackAndWhite[i]));
        (i == 0 ? g.HochE : i == 1 ? g.NormalE : g.NiedrigE)->setText(QString::number(c.grey[i]));
    }
    if (c.trueColourFree)
        d.Depth[4].VorschauE->setText(QString::number(c.trueColourPreview));
    // Set only after the numbers are in. When on, it hides the resolution page and OK then leaves
    // the table alone, which is why both entries of kChoices carry the same numbers for black and
    // white and greyscale.
    d.UseUIC->setChecked(c.useUI);
    QLineEdit* mail[] = {d.MailNameE, d.MailOutE, d.MailInE, d.MailPasswordE, d.MailBenutzernameE, d.MailAdresseE};
    for (int i = 0; i < 6; ++i)
        mail[i]->setText(QString::fromUtf8(c.mail[static_cast<std::size_t>(i)]));
    d.MailAllowPlainC->setChecked(c.mailAllowPlain);
    d.DatumFormatC->setCurrentIndex(c.dateFormat);
    d.MasseinheitC->setCurrentIndex(c.unit);
}

// The counterpart of setChoice, run on a dialog opened after a restart. A control added to one of
// the two belongs in the other as well.
void expectChoiceShown(TScannerSetupF& d, const Choice& c)
{
    EXPECT_EQ(d.ScannerTypR->itemIndex(), c.scannerTyp);
    EXPECT_EQ(d.UseUIC->isChecked(), c.useUI);
    EXPECT_EQ(d.GesamtScannC->isChecked(), c.gesamtScann);
    EXPECT_EQ(d.VorschauFinalC->isChecked(), c.vorschauFinal);
    EXPECT_EQ(d.HelligkeitScannC->isChecked(), c.helligkeitScann);
    EXPECT_EQ(d.VonAktuellemBildC->isChecked(), c.vonAktuellemBild);
    EXPECT_EQ(d.ManuellFensterC->isChecked(), c.manuell);
    // While the list is off, its text does not come from the user's choice, so it is compared only
    // when the field may be set by hand. With kChoices that is the first set.
    if (d.ScannfeldC->isEnabled()) {
        EXPECT_EQ(d.ScannfeldC->currentText(), PaperFormats[static_cast<std::size_t>(c.scanField)].name());
    }
    EXPECT_EQ(d.Depth[4].FreiC->isChecked(), c.trueColourFree);
    const auto& sw = d.Depth[1];
    const auto& g = d.Depth[2];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((i == 0 ? sw.HochE : i == 1 ? sw.NormalE : sw.NiedrigE)->text(), QString::number(c.blackAndWhite[i]));
        EXPECT_EQ((i == 0 ? g.HochE : i == 1 ? g.NormalE : g.NiedrigE)->text(), QString::number(c.grey[i]));
    }
    // The preview resolution can be edited only with free values; otherwise its field is hidden
    // and its text says nothing about the choice.
    EXPECT_EQ(d.Depth[4].VorschauE->isHidden(), !c.trueColourFree);
    if (c.trueColourFree) {
        EXPECT_EQ(d.Depth[4].VorschauE->text(), QString::number(c.trueColourPreview));
    }
    QLineEdit* mail[] = {d.MailNameE, d.MailOutE, d.MailInE, d.MailPasswordE, d.MailBenutzernameE, d.MailAdresseE};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mail[i]->text(), QString::fromUtf8(c.mail[static_cast<std::size_t>(i)])) << "mail field " << i;
    EXPECT_EQ(d.MailAllowPlainC->isChecked(), c.mailAllowPlain);
    EXPECT_EQ(d.DatumFormatC->currentIndex(), c.dateFormat);
    EXPECT_EQ(d.MasseinheitC->currentIndex(), c.unit);
}

// Each pass enters one set, presses OK, reads the settings store directly and then restarts the
// main window. Reading the store in between tells a value that was never written from one that was
// written but not loaded.
TEST_F(SettingsDialogTest, EveryControlGoesThroughTheSettingsStoreAndBack)
{
    open();
    for (const Choice& c : kChoices) {
        SCOPED_TRACE(c.mail[0]);
        ASSERT_EQ(run([&](TScannerSetupF& d) {
                      // Without a feeder the dialog switches off the scanner types that need one,
                      // and the first set picks entry 2 of that list. The condition is checked
                      // first so that a failure names its cause.
                      ASSERT_TRUE(d.FeederF->isChecked()) << "the test scanner offers its feeder";
                      setChoice(d, c);
                      d.OKB->click();
                  }),
                  QDialog::Accepted);

        // What the store holds, read without the program.
        EXPECT_EQ(stored(QStringLiteral("-ScannerTyp")), c.scannerTyp);
        EXPECT_EQ(stored(QStringLiteral("-UseUI")), c.useUI ? 1 : 0);
        EXPECT_EQ(stored(QStringLiteral("-UseUIOverwrite")), 1) << "the option was the user's decision";
        EXPECT_EQ(stored(QStringLiteral("-GesamtScann")), c.gesamtScann ? 1 : 0);
        EXPECT_EQ(stored(QStringLiteral("-VorschauFinal")), c.vorschauFinal ? 1 : 0);
        EXPECT_EQ(stored(QStringLiteral("-HelligkeitScann")), c.helligkeitScann ? 1 : 0);
        EXPECT_EQ(stored(QStringLiteral("-VonAktuellemBild")), c.vonAktuellemBild ? 1 : 0);
        EXPECT_EQ(stored(QStringLiteral("-ScanfeldOverwrite")), c.manuell ? 1 : 0);
        EXPECT_EQ(stored(QStringLiteral("-EchtFrei")), c.trueColourFree ? 1 : 0);
        // The settings hold the encoded record of the paper format as binary data, so it is
        // compared byte for byte with the entry's own encoding.
        const auto record = PaperFormats[static_cast<std::size_t>(c.scanField)].encode();
        EXPECT_EQ(key().readBinary(prefix() + QStringLiteral("-Scannfeld")),
                  QByteArray(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size())))
            << "the chosen entry's whole record, not its shown name";
        // The keys are depth, slash, entry, axis. Depth 1 is black and white, 2 greyscale; entries
        // 0, 1 and 2 are high, normal and low. With i = 0 the first line reads "1/0-X", which the
        // first set fills with 600. One typed number goes into both axes.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(stored(QStringLiteral("1/%1-X").arg(i)), c.blackAndWhite[i]);
            EXPECT_EQ(stored(QStringLiteral("1/%1-Y").arg(i)), c.blackAndWhite[i]);
            EXPECT_EQ(stored(QStringLiteral("2/%1-Y").arg(i)), c.grey[i]);
        }
        // Depth 4 is true colour and entry 4 the preview, so the first set leaves 75 in "4/4-X".
        // The second set has free values off and no preview to compare.
        if (c.trueColourFree) {
            EXPECT_EQ(stored(QStringLiteral("4/4-X")), c.trueColourPreview);
        }
        // The test scanner offers no palette: its fields are not set.
        EXPECT_EQ(stored(QStringLiteral("3/0-X")), -1);
        EXPECT_EQ(key().readString(QStringLiteral("MailOut")), QString::fromUtf8(c.mail[1]));
        EXPECT_EQ(key().readInteger(QStringLiteral("MailAllowPlain")), c.mailAllowPlain ? 1 : 0);
        EXPECT_EQ(key().readInteger(QStringLiteral("Datumformat")), c.dateFormat);
        EXPECT_EQ(key().readInteger(QStringLiteral("Masseinheit")), c.unit);
        EXPECT_EQ(DateFormatIndex, c.dateFormat);
        EXPECT_EQ(MeasurementUnit, c.unit);
        // The password went to the secret store, and only there.
        EXPECT_EQ(secrets.secrets.count(win::kProgramKey + QStringLiteral("|MailPassword")),
                  std::strlen(c.mail[3]) > 0 ? 1u : 0u);
        // The word is the beginning of the first set's password and occurs in none of its other
        // fields, so finding it anywhere in the file means the password leaked into the plain
        // settings.
        EXPECT_FALSE(settingsFile().contains("Geheim"));

        // A new start loads it all, and the dialog shows it.
        close();
        open();
        // Closed with Cancel, so that looking at the values does not store them again and the next
        // pass starts from what OK wrote.
        run([&](TScannerSetupF& d) {
            expectChoiceShown(d, c);
            d.AbbruchB->click();
        });
    }
}

TEST_F(SettingsDialogTest, UnencryptedServersAreRefusedUntilTheUserAllowsThemWithAWarning)
{
    open();
    run([&](TScannerSetupF& d) {
        EXPECT_FALSE(d.MailAllowPlainC->isChecked()) << "off unless the user switches it on";
        EXPECT_EQ(d.MailAllowPlainC->parentWidget(), d.ServerG);
        EXPECT_FALSE(d.MailAllowPlainL->text().isEmpty());
        EXPECT_TRUE(d.MailAllowPlainL->text().startsWith(QStringLiteral("Warning")))
            << d.MailAllowPlainL->text().toStdString();
        // isVisible() is true only for a control on the page in front, so the page has to be
        // brought up before the warning can be checked.
        d.SetupControl->setActivePage(d.Tab4);
        EXPECT_TRUE(d.MailAllowPlainL->isVisible());
        // Apply leaves the mail settings alone, as for the other mail fields.
        d.MailAllowPlainC->setChecked(true);
        d.UebernehmeB->click();
        // After Apply the model still holds the old value while the box is already checked. OK,
        // pressed next in the same dialog, is what passes it on.
        EXPECT_FALSE(MailInfo->MailAllowPlain);
        d.OKB->click();
    });
    EXPECT_TRUE(MailInfo->MailAllowPlain);
    EXPECT_EQ(key().readInteger(QStringLiteral("MailAllowPlain")), 1);
}

TEST_F(SettingsDialogTest, ThePasswordIsLookedUpWhenTheDialogShowsItNotAtStart)
{
    // In this test the name stands for the entry in the secret store and hides the fixture's
    // stored() function.
    const QString stored = win::kProgramKey + QStringLiteral("|MailPassword");
    secrets.secrets[stored] = QStringLiteral("Geheim-42!");
    open();
    // The password was put into the store before open(), so a start that asked for it would have
    // found it and raised the count. The first dialog brings the count to 1.
    EXPECT_EQ(secrets.lookups, 0) << "the start waits on no Secret Service";
    run([&](TScannerSetupF& d) {
        EXPECT_EQ(d.MailPasswordE->text(), QStringLiteral("Geheim-42!"));
        d.AbbruchB->click();
    });
    EXPECT_EQ(secrets.lookups, 1);
    close();

    // No Secret Service while the dialog shows: the field is empty, and OK
    // does not turn that into "no password", also once the service is back.
    secrets.available = false;
    open();
    run([&](TScannerSetupF& d) {
        EXPECT_EQ(d.MailPasswordE->text(), QString());
        // A second mail field is changed so that OK really has mail settings to write. The server
        // name must arrive in the settings although the password could not be read.
        d.MailOutE->setText(QStringLiteral("smtp.example.org"));
        d.OKB->click();
    });
    // Switched on again before the main window closes, so a late write of the empty password would
    // succeed and show in the last check.
    secrets.available = true;
    close();
    EXPECT_EQ(key().readString(QStringLiteral("MailOut")), QStringLiteral("smtp.example.org"));
    EXPECT_EQ(secrets.secrets[stored], QStringLiteral("Geheim-42!"));
}

TEST_F(SettingsDialogTest, ThePasswordShowsOnlyAsStars)
{
    open();
    // Set in the model, not through the dialog, so the dialog has to load it. The field then holds
    // the real text for OK to pass on, while what is drawn and what is read out to assistive tools
    // must not give it away.
    MailInfo->SetMailPassword(QStringLiteral("Geheim-42!"));
    run([&](TScannerSetupF& d) {
        EXPECT_EQ(d.MailPasswordE->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d.MailPasswordE->text(), QStringLiteral("Geheim-42!"));
        EXPECT_FALSE(d.MailPasswordE->displayText().contains(QStringLiteral("Geheim")));
        EXPECT_FALSE(d.MailPasswordE->accessibleName().contains(QStringLiteral("Geheim")));
        d.AbbruchB->click();
    });
}

// The dialog opens on the values in force, whatever the settings file holds,
// so OK without a change changes nothing: not the unit of a first start
// (nothing stored, inches), not a date format no entry shows.
TEST_F(SettingsDialogTest, OkWithoutAChangeKeepsEveryValueInForce)
{
    // An empty optional means that the value is missing from the settings, as on a first start.
    // The columns after it keep apart what is in force in the process and what the lists show,
    // because the two may differ.
    struct Case {
        const char* name;
        std::optional<int> storedUnit, storedDateFormat;
        int unit, dateFormat;          // in force after the start
        int unitEntry, dateEntry;      // shown; -1 none
        const char* originalSize;      // status panel 0, before and after
    } cases[] = {
        {"first start", std::nullopt, std::nullopt, 1, 0, 1, 0, "8.27 x 11.70"},
        {"centimetres stored", 0, 2, 0, 2, 0, 2, "21.00 cm x 29.70 cm"},
        {"unknown date format stored", 1, 7, 1, 7, 1, -1, "8.27 x 11.70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        // Written in every case, also where the value is to be missing, so that deleteValue below
        // has something to remove and its result can be asserted. The first case writes 0 for both
        // and then deletes both.
        ASSERT_TRUE(key().writeInteger(QStringLiteral("Masseinheit"), c.storedUnit.value_or(0)));
        ASSERT_TRUE(key().writeInteger(QStringLiteral("Datumformat"), c.storedDateFormat.value_or(0)));
        if (!c.storedUnit) {
            ASSERT_TRUE(key().deleteValue(QStringLiteral("Masseinheit")));
        }
        if (!c.storedDateFormat) {
            ASSERT_TRUE(key().deleteValue(QStringLiteral("Datumformat")));
        }
        // Loads the unit and the date format from the settings just written. Both are checked
        // before the window opens, so a wrong start value is not blamed on the dialog.
        InitSharedTools();
        ASSERT_EQ(MeasurementUnit, c.unit);
        ASSERT_EQ(DateFormatIndex, c.dateFormat);
        TTessolanF& w = open();
        ASSERT_EQ(w.TessolanStatus->panelText(0), QLatin1String(c.originalSize));
        const Settings before = Settings::now();
        // The expectations inside the handler run only if a dialog comes up. The flag catches a
        // menu command that opens none, which would otherwise pass unnoticed.
        bool shown = false;
        {
            // This test uses the menu command instead of run(), so that what the command does
            // after OK is covered too, such as a change of the status panel.
            ui::ScopedDialogHandler answer([&](QDialog& d) {
                auto& dialog = static_cast<TScannerSetupF&>(d);
                shown = true;
                EXPECT_EQ(dialog.MasseinheitC->currentIndex(), c.unitEntry);
                // In the third case the process holds format 7, the list has no entry for it and
                // shows -1. OK must not take that -1, or some default, for a choice: the
                // comparison below expects 7 to be still in force.
                EXPECT_EQ(dialog.DatumFormatC->currentIndex(), c.dateEntry);
                dialog.OKB->click();
            });
            w.EinstellungenM->trigger();
        }
        ASSERT_TRUE(shown);
        Settings after = Settings::now();
        // Pressing OK is the user's decision on the scanner's own dialog, and
        // the palette's fields, which the test scanner does not offer, are
        // stored as not set.
        after.useUIOverwrite = before.useUIOverwrite;
        after.resolutions[3] = before.resolutions[3];
        EXPECT_TRUE(after == before) << "unit " << MeasurementUnit << ", date format " << DateFormatIndex;
        EXPECT_EQ(w.TessolanStatus->panelText(0), QLatin1String(c.originalSize)) << "the rulers' unit stays";
        EXPECT_TRUE(boxes->shown().empty());
    }
}

// ---- Cancel ------------------------------------------------------------------

TEST_F(SettingsDialogTest, CancelChangesNothing)
{
    // Every way out that is not OK has to end in the same restore, so each one runs through the
    // same changes.
    const std::pair<const char*, std::function<void(TScannerSetupF&)>> ways[] = {
        {"cancel button", [](TScannerSetupF& d) { d.AbbruchB->click(); }},
        {"Escape", [](TScannerSetupF& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](TScannerSetupF& d) { d.close(); }},
    };
    open();
    for (const auto& [way, cancel] : ways) {
        SCOPED_TRACE(way);
        // Taken anew for each way, so a pass that fails to restore something is reported under its
        // own name and does not spoil the comparison of the next.
        const Settings before = Settings::now();
        const QByteArray file = settingsFile();
        EXPECT_EQ(run([&](TScannerSetupF& d) {
                      setChoice(d, kChoices[0]);
                      d.Depth[2].FreiC->click();  // the model takes a free-values change at once
                      EXPECT_TRUE(ScannerInfo->GrauFrei);
                      d.SetupControl->setActivePage(d.Tab2);
                      // Some changes reach the model while the dialog is still open: free values
                      // on the click, the table when the page is left. The checks before cancel(d)
                      // prove that 333 really arrived there, so that Cancel has something to undo.
                      d.Depth[1].HochE->setText(QStringLiteral("333"));
                      clickTab(d, d.Tab5);  // leaving the page reads the table
                      EXPECT_EQ(d.SetupControl->activePage(), d.Tab5);
                      EXPECT_EQ(ScannerInfo->Resolutions[1][0].X, 333);
                      cancel(d);
                  }),
                  QDialog::Rejected);
        EXPECT_TRUE(Settings::now() == before) << "the models are as they were";
        // Equal bytes also rule out a value that was written and then set back in another form.
        EXPECT_EQ(settingsFile(), file) << "nothing was stored";
        EXPECT_TRUE(boxes->shown().empty());
    }
}

// Apply writes the options and the table to the settings, and Cancel afterwards takes back only
// part of it in the model: the options stay, the resolutions and the free-values switch return to
// what they were when the dialog opened.
TEST_F(SettingsDialogTest, ApplyThenCancelKeepsTheOptionsButNotTheResolutionTable)
{
    open();
    const TResolutionTable table = ScannerInfo->Resolutions;
    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  d.HelligkeitScannC->setChecked(true);
                  d.Depth[4].FreiC->click();
                  d.Depth[2].HochE->setText(QStringLiteral("444"));
                  d.UebernehmeB->click();
                  EXPECT_TRUE(d.isVisible()) << "apply leaves the dialog open";
                  // Read while the dialog is still open. It shows that Apply stored the typed 444,
                  // so the unchanged table at the end comes from Cancel and not from an Apply that
                  // did nothing.
                  EXPECT_EQ(stored(QStringLiteral("2/0-X")), 444);
                  d.AbbruchB->click();
              }),
              QDialog::Rejected);
    EXPECT_TRUE(ScannerInfo->HelligkeitScann);
    EXPECT_TRUE(ScannerInfo->UseUIOverwrite);
    EXPECT_EQ(ScannerInfo->Resolutions, table);
    EXPECT_FALSE(ScannerInfo->EchtFrei);
    EXPECT_EQ(stored(QStringLiteral("-HelligkeitScann")), 1);
}

// ---- The resolution table refuses what no scanner can be sent -----------------

TEST_F(SettingsDialogTest, TheResolutionTableRefusesOutOfRangeValues)
{
    // Without free values a number is held against the limits the source reports; with them the
    // limit of the fields or the scanner itself decides. In each case the model must keep its old
    // value, 200 for the high entry and 50 for the preview.
    struct Case {
        const char* what;
        bool free;       // free values for greyscale
        const char* typed;
        bool preview;    // typed into the preview field instead of "high"
        std::int32_t entryAfter;  // greyscale high (or preview) after the refusal
    };
    // The test scanner takes 1 .. 1200 dpi.
    const Case cases[] = {
        {"above the scanner's range", false, "1300", false, 200},
        {"zero", false, "0", false, 200},
        {"empty", false, "", false, 200},
        {"not a number", false, "12a", false, 200},
        {"free, refused by the scanner", true, "5000", false, 200},
        {"free, more than a scanner can be sent", true, "40000", false, 200},
        {"free, zero", true, "0", false, 200},
        {"free preview, refused by the scanner", true, "9999", true, 50},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Put into the model before the dialog opens, because the dialog takes its state from
        // there. The table is reset as well, since the pass before ended with an accepted 300 in
        // it.
        ScannerInfo->GrauFrei = c.free;
        ScannerInfo->Resolutions = DefaultResolutions;
        // The previous pass stored this value. Removed here, its absence after the refused OK
        // proves that this pass wrote nothing.
        key().deleteValue(prefix() + QStringLiteral("2/0-X"));
        // Two refusals are expected, one on leaving the page and one on OK, and each message box
        // takes one prepared answer.
        boxes->answer(win::IDOK);
        boxes->answer(win::IDOK);
        // The list of shown boxes grows over all passes, so each pass counts from where it began.
        const std::size_t shownBefore = boxes->shown().size();
        EXPECT_EQ(run([&](TScannerSetupF& d) {
                      QLineEdit* field = c.preview ? d.Depth[2].VorschauE : d.Depth[2].HochE;
                      ASSERT_FALSE(field->isHidden());
                      d.SetupControl->setActivePage(d.Tab2);
                      field->setText(QString::fromLatin1(c.typed));

                      // The page cannot be left.
                      clickTab(d, d.Tab1);
                      EXPECT_EQ(d.SetupControl->activePage(), d.Tab2);
                      ASSERT_EQ(boxes->shown().size(), shownBefore + 1);
                      EXPECT_EQ(boxes->shown().back().text, kRefused);
                      EXPECT_EQ(boxes->shown().back().caption, QStringLiteral("Tessolan 2000"));
                      EXPECT_EQ(boxes->shown().back().flags, win::MB_ICONWARNING | win::MB_OK);
                      EXPECT_TRUE(isRed(field));
                      EXPECT_FALSE(isRed(d.Depth[2].NormalE));
                      // The refused number must not get into the model, not even for a moment
                      // while the dialog is still open. Entry 4 is the preview, entry 0 the high
                      // resolution.
                      EXPECT_EQ(ScannerInfo->Resolutions[2][c.preview ? 4 : 0].X, c.entryAfter);

                      // OK does not close and stores nothing.
                      d.OKB->click();
                      EXPECT_TRUE(d.isVisible());
                      ASSERT_EQ(boxes->shown().size(), shownBefore + 2);
                      EXPECT_FALSE(stored(QStringLiteral("2/0-X")).has_value());

                      // A value the scanner takes is stored.
                      field->setText(QStringLiteral("300"));
                      d.OKB->click();
                      EXPECT_FALSE(isRed(field));
                  }),
                  QDialog::Accepted);
        EXPECT_EQ(boxes->shown().size(), shownBefore + 2);
        EXPECT_EQ(ScannerInfo->Resolutions[2][c.preview ? 4 : 0], (TResolution{300, 300}));
        EXPECT_EQ(stored(QString::fromLatin1(c.preview ? "2/4-X" : "2/0-X")), 300);
    }
}

TEST_F(SettingsDialogTest, FreeValuesAreSwitchedOnlyWhenTheOtherDepthsAreAccepted)
{
    // The click on a free-values box is refused as long as another depth holds a bad number, so
    // the test keeps black and white at 1300, above the limit of 1200, until it wants the switch
    // to work.
    open();
    ScannerInfo->PaletteFrei = true;  // stored once, for a source without a palette
    boxes->answer(win::IDOK);
    boxes->answer(win::IDOK);
    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  d.Depth[1].HochE->setText(QStringLiteral("1300"));

                  // Greyscale checks the others first: black and white fails.
                  d.Depth[2].FreiC->click();
                  EXPECT_FALSE(d.Depth[2].FreiC->isChecked());
                  EXPECT_FALSE(ScannerInfo->GrauFrei);
                  EXPECT_TRUE(isRed(d.Depth[1].HochE));
                  EXPECT_TRUE(d.Depth[2].VorschauE->isHidden());

                  // Free palette values on a source without a palette go off all the same.
                  d.Depth[3].FreiC->click();
                  // Black and white is still wrong at this point, yet this box has to go off. A
                  // user could otherwise not get rid of an option whose fields are disabled.
                  EXPECT_FALSE(d.Depth[3].FreiC->isChecked());
                  EXPECT_FALSE(ScannerInfo->PaletteFrei);
                  EXPECT_FALSE(d.Depth[3].HochE->isEnabled());

                  // Once the others are accepted, greyscale switches; its typed value goes.
                  d.Depth[1].HochE->setText(QStringLiteral("300"));
                  // 77 is a valid number, so it is not refused. It is dropped because the switch
                  // shows the model's values again, and the model still holds 200.
                  d.Depth[2].HochE->setText(QStringLiteral("77"));
                  d.Depth[2].FreiC->click();
                  EXPECT_TRUE(d.Depth[2].FreiC->isChecked());
                  EXPECT_TRUE(ScannerInfo->GrauFrei);
                  EXPECT_FALSE(d.Depth[2].VorschauE->isHidden());
                  // Free values widen the arrows from the scanner's 1 to 1200 to 0 to 9999. The
                  // wider limits do not mean that a number is accepted; the check on leaving the
                  // page and on OK still applies.
                  EXPECT_EQ(d.Depth[2].HochT->minimum(), 0);
                  EXPECT_EQ(d.Depth[2].HochT->maximum(), 9999);
                  EXPECT_EQ(d.Depth[2].HochE->text(), QStringLiteral("200"));
                  d.AbbruchB->click();
              }),
              QDialog::Rejected);
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[0].text, kRefused);
}

TEST_F(SettingsDialogTest, ARangeSourceShowsEditsWithItsLimits)
{
    open();
    // A pair whose axes differ cannot come from the dialog, which has one field for both. Here 600
    // x 300 is shown as 300, and OK writes 300 x 300 back.
    ScannerInfo->Resolutions[2][1] = TResolution{600, 300};
    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  EXPECT_TRUE(d.ResolutionXC->isHidden());
                  EXPECT_FALSE(d.ResolutionXB->isHidden());
                  // The slider only shows the range and cannot be moved; its ends are the limits
                  // that the labels and the arrows repeat.
                  EXPECT_FALSE(d.ResolutionXB->isEnabled());
                  EXPECT_EQ(d.ResolutionXB->minimum(), 1);
                  EXPECT_EQ(d.ResolutionXB->maximum(), 1200);
                  EXPECT_EQ(d.StartValueX->text(), QStringLiteral("1"));
                  EXPECT_EQ(d.EndValueY->text(), QStringLiteral("1200"));
                  const auto& g = d.Depth[2];
                  EXPECT_TRUE(g.HochC->isHidden());
                  EXPECT_FALSE(g.HochE->isHidden());
                  EXPECT_EQ(g.HochT->minimum(), 1);
                  EXPECT_EQ(g.HochT->maximum(), 1200);
                  EXPECT_EQ(g.NormalE->text(), QStringLiteral("300")) << "X above Y shows Y";
                  EXPECT_TRUE(g.VorschauE->isHidden());
                  // No palette at the test scanner: its fields are off.
                  EXPECT_FALSE(d.Depth[3].HochE->isEnabled());
                  d.OKB->click();
              }),
              QDialog::Accepted);
    EXPECT_EQ(ScannerInfo->Resolutions[2][1], (TResolution{300, 300}));
    // OK stores -1 in both axes for a depth the source does not offer, which marks the entry as
    // not set.
    EXPECT_EQ(ScannerInfo->Resolutions[3][0], (TResolution{-1, -1}));
}

// ---- Options -------------------------------------------------------------------

TEST_F(SettingsDialogTest, TheScannersOwnDialogHidesTheResolutionsAndSkipsTheirCheck)
{
    open();
    EXPECT_FALSE(ScannerInfo->UseUIOverwrite);
    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  EXPECT_TRUE(d.SetupControl->pageVisible(d.Tab2));
                  // A number that would be refused is typed first. With the scanner's own dialog
                  // switched on, OK has to close without a message box, and the number must not
                  // get into the model, which keeps its default.
                  d.Depth[2].HochE->setText(QStringLiteral("1300"));
                  d.UseUIC->click();
                  EXPECT_FALSE(d.SetupControl->pageVisible(d.Tab2));
                  for (QCheckBox* box : {d.GesamtScannC, d.VorschauFinalC, d.HelligkeitScannC, d.VonAktuellemBildC})
                      EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
                  d.OKB->click();
              }),
              QDialog::Accepted);
    EXPECT_TRUE(boxes->shown().empty()) << "no resolution check";
    EXPECT_EQ(stored(QStringLiteral("-UseUI")), 1);
    EXPECT_EQ(stored(QStringLiteral("-UseUIOverwrite")), 1);
    EXPECT_EQ(ScannerInfo->Resolutions[2][0], DefaultResolutions[2][0]);
}

TEST_F(SettingsDialogTest, TheSheetFeederAlwaysScansTheWholeField)
{
    open();
    run([&](TScannerSetupF& d) {
        // Starts from unchecked, so that the check mark seen next can only come from choosing the
        // sheet feeder.
        d.GesamtScannC->setChecked(false);
        d.ScannerTypR->setItemIndex(kSheetFeeder);
        EXPECT_TRUE(d.GesamtScannC->isChecked());
        d.GesamtScannC->click();
        EXPECT_TRUE(d.GesamtScannC->isChecked()) << "cannot be unchecked for the sheet feeder";
        d.ScannerTypR->setItemIndex(kFlatbed);
        // The type change back to flatbed does not clear the box. One click leads to unchecked,
        // which also shows that it was still checked before.
        d.GesamtScannC->click();
        EXPECT_FALSE(d.GesamtScannC->isChecked());
        d.AbbruchB->click();
    });
}

TEST_F(SettingsDialogTest, TheSourcesFunctionsCannotBeClickedAway)
{
    open();
    run([&](TScannerSetupF& d) {
        // The test scanner reports its bed and a feeder.
        EXPECT_TRUE(d.ScannfeldF->isChecked());
        EXPECT_TRUE(d.FeederF->isChecked());
        // These boxes report what the source can do and are not settings. A click must bounce back
        // from either state, so each is compared with its own state before the click and not with
        // a fixed value.
        for (QCheckBox* box : {d.SilentF, d.FeederF, d.HelligkeitF, d.ScannfeldF}) {
            const bool offered = box->isChecked();
            box->click();
            EXPECT_EQ(box->isChecked(), offered) << box->objectName().toStdString();
        }
        // The bed is known: the scan field is set only by hand.
        EXPECT_FALSE(d.ManuellFensterC->isHidden());
        EXPECT_FALSE(d.ScannfeldC->isEnabled());
        // Once the manual option is on, the list becomes usable and starts at the first paper
        // format.
        d.ManuellFensterC->click();
        EXPECT_TRUE(d.ScannfeldC->isEnabled());
        EXPECT_EQ(d.ScannfeldC->currentText(), PaperFormats[1].name());
        d.AbbruchB->click();
    });
}

TEST_F(SettingsDialogTest, OnlyTheLowBlackAndWhiteFieldTakesDigitsOnly)
{
    open();
    run([&](TScannerSetupF& d) {
        // The same keys go into two fields: the black and white one drops the letter and the dot
        // as they are typed, the greyscale one keeps all four characters. Text that is no number
        // is caught there later, when the table is checked.
        const std::pair<QLineEdit*, QString> fields[] = {
            {d.Depth[1].NiedrigE, QStringLiteral("12")},
            {d.Depth[2].NiedrigE, QStringLiteral("1a2.")},
        };
        for (const auto& [field, expected] : fields) {
            field->clear();
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("1a2."));
            EXPECT_EQ(field->text(), expected) << field->objectName().toStdString();
        }
        // Backspace must pass the filter although it is no digit, or a typed number could not be
        // corrected.
        QTest::keyClick(d.Depth[1].NiedrigE, Qt::Key_Backspace);
        EXPECT_EQ(d.Depth[1].NiedrigE->text(), QStringLiteral("1"));
        d.AbbruchB->click();
    });
}

TEST_F(SettingsDialogTest, TheTemplateIconsComeFromTheMainWindowsIconStrip)
{
    TTessolanF& w = open();
    run([&](TScannerSetupF& d) {
        d.SetupControl->setActivePage(d.Tab2);
        // Gives the page time to paint its icons before their pixels are read.
        pump(20);
        for (int depth = 1; depth <= 4; ++depth) {
            const QImage shown = canvasOf(d.Depth[static_cast<std::size_t>(depth)].Vorlage)
                                     .convertToFormat(QImage::Format_RGB32);
            // The strip holds cells of 43 by 43 pixels from top to bottom, and the depths run
            // against it: depth 1 takes the cell at 4 * 43 = 172, depth 4 the one at 43. Both
            // images are brought to one format, since QImage compares unequal when the formats
            // differ.
            const QImage cell = w.IconStrip.copy(0, (5 - depth) * 43, 43, 43).convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(shown, cell) << "depth " << depth;
        }
        d.AbbruchB->click();
    });
}

// ---- The English dialog ----------------------------------------------------------

TEST_F(SettingsDialogTest, TheEnglishDialogShowsNoGermanCaption)
{
    open();
    // The rest of the test makes sense only with the English language chosen, so it stops here
    // otherwise.
    ASSERT_EQ(LanguageFlag, 1);
    // The language file is read directly and serves as the list of what can be translated. A
    // caption whose control has no key in it would stay in German.
    const win::IniFile ini(testsupport::SourceDir() + QStringLiteral("/programfolder/") + kLanguageFileName);
    const QStringList keys = ini.readSection(QStringLiteral("ScannerSetupF"));
    run([&](TScannerSetupF& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Program settings"));
        int compared = 0;
        for (QObject* c : ui::Components(&d)) {
            const QString caption = ui::Caption(c);
            bool words = false;
            // Captions without a letter, such as numbers or empty ones, read the same in both
            // languages and need no key.
            for (const QChar ch : caption)
                words = words || ch.isLetter();
            if (!words || ui::KindOf(c) == ui::ComponentKind::Other)
                continue;
            EXPECT_TRUE(keys.contains(c->objectName(), Qt::CaseInsensitive))
                << c->objectName().toStdString() << " keeps its German caption \"" << caption.toStdString() << "\"";
            ++compared;
        }
        // A lower limit, so that a walk which finds no or few components cannot pass as a dialog
        // that is fully translated.
        EXPECT_GT(compared, 70);
        EXPECT_EQ(d.ScannerTypR->itemText(1), QStringLiteral("Sheet-feed scanner (no preview possible)"));
        EXPECT_EQ(d.MasseinheitC->itemText(1), QStringLiteral("Inches"));
        EXPECT_EQ(d.ScannfeldC->itemText(0), PaperFormats[1].name());
        EXPECT_EQ(d.MailPasswordE->accessibleName(), QStringLiteral("Password to log in"));
        EXPECT_EQ(d.Depth[2].HochE->accessibleName(), QStringLiteral("Resolutions greyscale High"));
        // The test scanner's colour modes, shown in English, the current one chosen.
        QStringList types;
        for (int i = 0; i < d.PixelTypeC->count(); ++i)
            types << d.PixelTypeC->itemText(i);
        EXPECT_EQ(types, (QStringList{QStringLiteral("Black and White"), QStringLiteral("Greyscale"),
                                      QStringLiteral("True Color")}));
        EXPECT_EQ(d.PixelTypeC->currentText(), QStringLiteral("True Color"));
        d.AbbruchB->click();
    });
}

TEST_F(SettingsDialogTest, EveryControlWithoutTextHasAName)
{
    open();
    run([&](TScannerSetupF& d) {
        for (QWidget* w : d.findChildren<QWidget*>()) {
            // These controls show no caption of their own, so a screen reader has nothing to say
            // about them unless they are given a name.
            const bool textless = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)
                                  || qobject_cast<ui::UpDown*>(w) || qobject_cast<QSlider*>(w)
                                  || qobject_cast<ui::PaintBox*>(w) || qobject_cast<QProgressBar*>(w);
            // Leaves out the inner widgets that Qt builds into its own controls, which have no
            // name or one beginning with "qt_". They are not the dialog's to name.
            if (textless && !w->objectName().isEmpty() && !w->objectName().startsWith(QStringLiteral("qt_"))) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            }
        }
        d.AbbruchB->click();
    });
}

// ---- A scripted source: resolutions as a list, no feeder, no palette --------------

// What the scripted source answers; the test sets it before the window starts.
struct ScriptedSource {
    // Maps a capability to its container type and the packed bytes of that container. A capability
    // without an entry counts as unsupported, so a test takes a feature away by erasing it.
    std::map<TW_UINT16, std::pair<TW_UINT16, std::vector<std::uint8_t>>> containers;
    std::vector<double> resolutions;           // the X and Y values it takes
    // Every attempt to set a value is recorded, the refused ones too. That lets a test prove that
    // a number was tried or that it never left the program.
    std::vector<std::pair<TW_UINT16, TW_UINT32>> sets;  // capability, one-value item
    // The reason for the latest refusal, which the program fetches with a separate status request.
    // A later success does not reset it.
    TW_UINT16 condition = TWCC_SUCCESS;
    bool open = false;
};
// The entry point is a plain function without a context argument, so it finds its data through
// this pointer. The fixture sets it before installing the function and clears it only after
// removing it.
ScriptedSource* gSource = nullptr;

// Builds a TWAIN enumeration as packed bytes: type at 0, count at 2, current index at 6, default
// index at 10, items from 14. The four resolutions of 4 bytes each give 14 + 16 = 30 bytes. The
// argument current is an index, not a value: 2 in 75, 150, 300, 600 means 300.
std::vector<std::uint8_t> enumeration(TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current)
{
    const std::size_t width = type == TWTY_UINT16 ? 2 : 4;
    std::vector<std::uint8_t> b(14 + items.size() * width);
    const TW_UINT32 n = static_cast<TW_UINT32>(items.size());
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 2, &n, 4);
    std::memcpy(b.data() + 6, &current, 4);
    std::memcpy(b.data() + 10, &current, 4);
    // Copies the first bytes of each item, which for the 2-byte type are the low half only on a
    // little-endian machine. memcpy is used because the 4-byte fields do not lie on 4-byte
    // boundaries.
    for (std::size_t i = 0; i < items.size(); ++i)
        std::memcpy(b.data() + 14 + i * width, &items[i], width);
    return b;
}

// A one-value container: the type in 2 bytes, then the item in 4. This is the layout scriptedEntry
// expects when it reads a value being set.
std::vector<std::uint8_t> fix32One(double v)
{
    std::vector<std::uint8_t> b(6);
    const TW_UINT16 type = TWTY_FIX32;
    const TW_UINT32 item = dsmtesting::Fix32Item(v);
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 2, &item, 4);
    return b;
}

// The low half is the signed whole part, the high half the fraction in 65536ths. The item
// 0x80000008 gives 8 + 32768 / 65536 = 8.5. A whole part above 32767 comes out negative: 40000
// reads as 40000 - 65536 = -25536.
double fix32Value(TW_UINT32 item)
{
    const auto whole = static_cast<std::int16_t>(item & 0xffff);
    return whole + (item >> 16) / 65536.0;
}

// Answers the calls of the program in place of a Source Manager and its one source. It knows only
// the few requests handled below and fails the rest; changes of state go into the ScriptedSource
// behind gSource.
TW_UINT16 scriptedEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    ScriptedSource& s = *gSource;
    if (dg != DG_CONTROL)
        return TWRC_FAILURE;
    switch (dat) {
    case DAT_PARENT:
        return TWRC_SUCCESS;
    case DAT_IDENTITY: {
        // The first request for a source gets the scripted one, and the next one ends the list, so
        // the program sees exactly one source.
        if (msg == MSG_GETNEXT)
            return TWRC_ENDOFLIST;
        // Handled before data is used, as closing needs nothing filled in.
        if (msg == MSG_CLOSEDS) {
            s.open = false;
            return TWRC_SUCCESS;
        }
        // All other identity requests, among them first, default and open, get the same answer, so
        // whichever way the program picks a source it ends up with this one.
        auto* id = static_cast<TW_IDENTITY*>(data);
        id->Id = 5;
        std::memset(id->ProductName, 0, sizeof id->ProductName);
        std::strcpy(id->ProductName, "Scripted");
        if (msg == MSG_OPENDS)
            s.open = true;
        return TWRC_SUCCESS;
    }
    case DAT_STATUS:
        static_cast<TW_STATUS*>(data)->ConditionCode = s.condition;
        return TWRC_SUCCESS;
    case DAT_CAPABILITY: {
        auto* cap = static_cast<TW_CAPABILITY*>(data);
        if (msg == MSG_GET) {
            const auto it = s.containers.find(cap->Cap);
            if (it == s.containers.end()) {
                s.condition = TWCC_CAPUNSUPPORTED;
                return TWRC_FAILURE;
            }
            cap->ConType = it->second.first;
            // A fresh block for each request, as TWAIN leaves it to the application to free the
            // container it receives. The block is movable, so it must be locked before the bytes
            // can be copied in.
            cap->hContainer = GlobalAlloc(GHND, it->second.second.size());
            std::memcpy(GlobalLock(cap->hContainer), it->second.second.data(), it->second.second.size());
            GlobalUnlock(cap->hContainer);
            return TWRC_SUCCESS;
        }
        // Beyond reading with MSG_GET, only setting is understood.
        if (msg != MSG_SET)
            return TWRC_FAILURE;
        // Stays 0 if the block cannot be locked. The item of a one-value container begins after
        // the 2-byte type.
        TW_UINT32 item = 0;
        if (const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer)))
            std::memcpy(&item, p + 2, 4);
        GlobalUnlock(cap->hContainer);
        // Recorded before the value is judged, so that refused attempts are in the list as well.
        s.sets.emplace_back(cap->Cap, item);
        if (cap->Cap == ICAP_XRESOLUTION || cap->Cap == ICAP_YRESOLUTION) {
            const double v = fix32Value(item);
            // An exact comparison of doubles works here because whole numbers pass through the
            // fixed-point form unchanged. 100 is not in the list and is refused as a bad value; 75
            // is found.
            if (std::find(s.resolutions.begin(), s.resolutions.end(), v) == s.resolutions.end()) {
                s.condition = TWCC_BADVALUE;
                return TWRC_FAILURE;
            }
        }
        return s.containers.count(cap->Cap) ? TWRC_SUCCESS : TWRC_FAILURE;
    }
    default:
        return TWRC_FAILURE;
    }
}

// Runs the dialog over the scripted source. The fixture prepares everything before the window
// starts, so a test can still change source or the settings and then call open().
class ScriptedSourceTest : public SettingsDialogTest {
protected:
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        // A skip in the base class ends only its own SetUp, so this one has to stop by itself.
        if (IsSkipped())
            return;
        source.resolutions = {75, 150, 300, 600};
        std::vector<TW_UINT32> items;
        for (double r : source.resolutions)
            items.push_back(dsmtesting::Fix32Item(r));
        source.containers[ICAP_UNITS] = {TWON_ENUMERATION, enumeration(TWTY_UINT16, {TWUN_INCHES}, 0)};
        source.containers[ICAP_PHYSICALWIDTH] = {TWON_ONEVALUE, fix32One(8.5)};
        source.containers[ICAP_PHYSICALHEIGHT] = {TWON_ONEVALUE, fix32One(11.69)};
        // Index 2 makes true colour the current mode.
        source.containers[ICAP_PIXELTYPE] = {TWON_ENUMERATION,
                                             enumeration(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, 2)};
        source.containers[ICAP_XRESOLUTION] = {TWON_ENUMERATION, enumeration(TWTY_FIX32, items, 2)};
        source.containers[ICAP_YRESOLUTION] = {TWON_ENUMERATION, enumeration(TWTY_FIX32, items, 2)};
        gSource = &source;
        const QString library = testsupport::BinDir() + QStringLiteral("/libtess_fakedsm.so");
        const QString target = folders.windowsFolder() + QStringLiteral("TWAIN_32.DLL");
        // QFile::link does not overwrite, so a library left in the folder would make it fail.
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(library, target));
        // Loads the library the link points to. The loader recognises the same file under both
        // paths and keeps one copy, so the handler written into it here is the one the program
        // calls after loading it through the link.
        fake_ = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr);
        *static_cast<DSMENTRYPROC*>(::dlsym(fake_, "fake_handler")) = &scriptedEntry;
        // The stand-in carries no version: no update hint.
        WriteRegInteger(QStringLiteral("NoTreiberDialog"), 1);
    }
    void TearDown() override
    {
        // The window closes first and may still talk to its source, so handler, library and
        // gSource go only afterwards, in this order.
        SettingsDialogTest::TearDown();
        // Null when SetUp stopped before the library was loaded, for example after a skip.
        if (fake_) {
            *static_cast<DSMENTRYPROC*>(::dlsym(fake_, "fake_handler")) = nullptr;
            ::dlclose(fake_);
        }
        gSource = nullptr;
    }
    // Looks at the X axis only and compares exactly. It answers whether the value was tried, not
    // whether the source took it.
    bool sent(double resolution) const
    {
        for (const auto& [cap, item] : source.sets)
            if (cap == ICAP_XRESOLUTION && fix32Value(item) == resolution)
                return true;
        return false;
    }

    ScriptedSource source;

private:
    void* fake_ = nullptr;
};

TEST_F(ScriptedSourceTest, AListSourceShowsListsThatPassTheirValues)
{
    // Stored for this source: greyscale high 600 x 300, and a feeder type it has no feeder for.
    key().writeInteger(QStringLiteral("Scripted-RES2/0-X"), 600);
    // The full key is written out because the fixture's prefix() needs a chosen source, which
    // exists only after open().
    key().writeInteger(QStringLiteral("Scripted-RES2/0-Y"), 300);
    key().writeInteger(QStringLiteral("Scripted-RES-ScannerTyp"), kFlatbedWithFeeder);
    open();
    ASSERT_EQ(ScannerInfo->SourceName, QStringLiteral("Scripted"));
    ASSERT_EQ(ScannerInfo->ScannerTyp, kFlatbedWithFeeder);

    // Cancel leaves the type as it was, even the one the source cannot have.
    run([&](TScannerSetupF& d) {
        EXPECT_FALSE(d.ScannerTypR->itemEnabled(kSheetFeeder));
        EXPECT_FALSE(d.ScannerTypR->itemEnabled(kFlatbedWithFeeder));
        // Both types that need a feeder are off, so the dialog shows flatbed in place of the
        // stored type. Only OK turns what is shown into the setting, which the checks after each
        // of the two runs tell apart.
        EXPECT_EQ(d.ScannerTypR->itemIndex(), kFlatbed);
        d.AbbruchB->click();
    });
    EXPECT_EQ(ScannerInfo->ScannerTyp, kFlatbedWithFeeder);

    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  EXPECT_EQ(d.TreiberC->currentText(), QStringLiteral("Scripted"));
                  EXPECT_FALSE(d.TreiberC->isEnabled());
                  EXPECT_FALSE(d.FeederF->isChecked());
                  EXPECT_FALSE(d.ResolutionXC->isHidden());
                  EXPECT_TRUE(d.ResolutionXB->isHidden());
                  EXPECT_EQ(d.ResolutionXC->count(), 4);
                  EXPECT_EQ(d.ResolutionXC->currentText(), QStringLiteral("300"));
                  const auto& g = d.Depth[2];
                  EXPECT_FALSE(g.HochC->isHidden());
                  EXPECT_TRUE(g.HochE->isHidden());
                  EXPECT_EQ(g.HochC->currentText(), QStringLiteral("300")) << "X above Y shows Y";
                  // A value not in the list selects the first entry.
                  EXPECT_EQ(g.NiedrigC->currentText(), QStringLiteral("75")) << "100 is not listed";
                  EXPECT_FALSE(d.Depth[3].HochE->isEnabled()) << "no palette";
                  EXPECT_TRUE(d.Depth[3].HochC->isHidden());
                  // What is shown is not what is passed: the entry's value counts.
                  g.NormalC->setCurrentIndex(g.NormalC->findText(QStringLiteral("600")));
                  // Changes the label and not the value behind it. An implementation that read the
                  // number from the shown text would stumble over "600 dpi"; the table must still
                  // receive 600.
                  g.NormalC->setItemText(g.NormalC->currentIndex(), QStringLiteral("600 dpi"));
                  d.OKB->click();
              }),
              QDialog::Accepted);
    EXPECT_EQ(ScannerInfo->ScannerTyp, kFlatbed);
    EXPECT_EQ(stored(QStringLiteral("-ScannerTyp")), kFlatbed);
    EXPECT_EQ(ScannerInfo->Resolutions[2][0], (TResolution{300, 300}));
    EXPECT_EQ(ScannerInfo->Resolutions[2][1], (TResolution{600, 600}));
    EXPECT_EQ(stored(QStringLiteral("2/1-X")), 600);
    EXPECT_EQ(ScannerInfo->Resolutions[3][0], (TResolution{-1, -1}));
    EXPECT_FALSE(sent(600)) << "values from the source's own list are not tried";
}

TEST_F(ScriptedSourceTest, FreeValuesAreTriedOnTheScannerAndNeverSentBeyondItsLimit)
{
    open();
    // Free values replace the lists by edits even for a source that reports a list, so that
    // numbers outside the list can be typed and tried.
    ScannerInfo->EchtFrei = true;
    // One answer is enough: the dialog checks all fields and shows a single box, although two of
    // them are refused.
    boxes->answer(win::IDOK);
    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  const auto& e = d.Depth[4];
                  EXPECT_TRUE(e.HochC->isHidden());
                  EXPECT_FALSE(e.HochE->isHidden());
                  EXPECT_EQ(e.HochT->maximum(), 9999);
                  // Four cases at once: 40000 is too large to be sent, 600 and 75 are in the
                  // source's list, and 100 is sent but refused by the source. Only the first and
                  // the third may turn red.
                  e.HochE->setText(QStringLiteral("40000"));
                  e.NormalE->setText(QStringLiteral("600"));
                  e.NiedrigE->setText(QStringLiteral("100"));
                  e.VorschauE->setText(QStringLiteral("75"));
                  d.OKB->click();
                  EXPECT_TRUE(d.isVisible());
                  EXPECT_TRUE(isRed(e.HochE));
                  EXPECT_FALSE(isRed(e.NormalE));
                  EXPECT_TRUE(isRed(e.NiedrigE)) << "the scanner does not take 100";
                  e.HochE->setText(QStringLiteral("300"));
                  e.NiedrigE->setText(QStringLiteral("150"));
                  d.OKB->click();
              }),
              QDialog::Accepted);
    for (const auto& [cap, item] : source.sets) {
        // Had 40000 been sent, its whole part would have wrapped to -25536, so a value that is not
        // positive gives it away.
        if (cap == ICAP_XRESOLUTION) {
            EXPECT_GT(fix32Value(item), 0) << "40000 does not fit a TWAIN resolution and is never sent";
        }
    }
    EXPECT_TRUE(sent(100));
    EXPECT_EQ(ScannerInfo->Resolutions[4][0], (TResolution{300, 300}));
    EXPECT_EQ(ScannerInfo->Resolutions[4][4], (TResolution{75, 75}));
    EXPECT_EQ(stored(QStringLiteral("4/2-X")), 150);
}

TEST_F(ScriptedSourceTest, ASourceWithoutBedSizeHasTheScanFieldChosenByHand)
{
    // One missing dimension is enough for the bed to count as unknown. It has to be erased before
    // open(), because the size is asked for at the start.
    source.containers.erase(ICAP_PHYSICALWIDTH);
    open();
    ASSERT_TRUE(ScannerInfo->NoBedSize);
    boxes->answer(win::IDOK);
    EXPECT_EQ(run([&](TScannerSetupF& d) {
                  EXPECT_TRUE(d.ManuellFensterC->isHidden());
                  EXPECT_FALSE(d.ScannfeldF->isChecked());
                  EXPECT_TRUE(d.ScannfeldC->isEnabled());
                  EXPECT_EQ(d.ScannfeldC->currentText(), PaperFormats[1].name());
                  // Clears the selection. Without a bed size the program has nothing to fall back
                  // on, so OK must refuse and ask for a format.
                  d.ScannfeldC->setCurrentIndex(-1);
                  d.OKB->click();
                  EXPECT_TRUE(d.isVisible()) << "no scan field chosen";
                  ASSERT_EQ(boxes->shown().size(), 1u);
                  EXPECT_EQ(boxes->shown()[0].text, QStringLiteral("Bitte wählen Sie die Größe des Scanfeldes aus!"));
                  // Index 6 is entry 7 of PaperFormats, since the list leaves out entry 0.
                  d.ScannfeldC->setCurrentIndex(6);
                  d.OKB->click();
              }),
              QDialog::Accepted);
    EXPECT_EQ(ScannerInfo->ScanField, PaperFormats[7]);
}

}  // namespace
