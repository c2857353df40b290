// The shipped help page: Help > Contents shows it in the help window, its
// links lead somewhere, and it names the commands by the captions the
// English program shows, so a renamed command cannot leave it behind.
#include "tests/windows/windowtesting.h"

#include "engine/translateform.h"
#include "platform/win/inifile.h"
#include "windows/helpf.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

using windowtesting::MainWindowTest;

// Builds a path in the source tree's programfolder, so the tests read the files as checked in and
// need no installed copy.
QString shipped(const QString& name)
{
    return testsupport::SourceDir() + QStringLiteral("/programfolder/") + name;
}

// Reads the page as UTF-8. The open check doesn't stop the test: a page that can't be opened gives
// an empty string, and the callers then fail on their link count or on the missing captions.
QString pageSource()
{
    QFile f(shipped(QStringLiteral("tessolan.html")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

TEST_F(MainWindowTest, HelpContentsShowsTheShippedPage)
{
    TTessolanF& w = open();
    w.InhaltM->trigger();
    pump(50);
    // The menu action hands nothing back, so the help window is looked up among the top-level
    // widgets. Only a visible one counts; a hidden window doesn't satisfy the test.
    THelpF* help = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<THelpF*>(t); h && h->isVisible())
            help = h;
    ASSERT_TRUE(help);
    EXPECT_EQ(help->Browser->documentTitle(), QStringLiteral("Tessolan 2000 - Help"));
    EXPECT_TRUE(help->Browser->toPlainText().contains(QStringLiteral("Your first copy")));
    EXPECT_TRUE(boxes->shown().empty());
}

TEST(HelpPage, EveryLinkOnThePageHasItsAnchor)
{
    const QString html = pageSource();
    QSet<QString> anchors;
    // Collects only anchors with name as the first attribute, in double quotes. An anchor written
    // in another way is not found here, and links to it fail below.
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("<a name=\"([^\"]+)\"")).globalMatch(html))
        anchors.insert(m.captured(1));
    int links = 0;
    // The star lets an empty href match too, so that it fails the check for '#' instead of being
    // passed over.
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(html)) {
        const QString target = m.captured(1);
        ASSERT_TRUE(target.startsWith(QLatin1Char('#'))) << "only links inside the page: " << target.toStdString();
        // mid(1) drops the '#': "#print" is looked up as "print".
        EXPECT_TRUE(anchors.contains(target.mid(1))) << target.toStdString();
        ++links;
    }
    // Keeps the test from passing without checking a link, as it would with an empty page or a
    // changed way of writing links.
    EXPECT_GT(links, 10);
}

TEST(HelpPage, NamesTheCommandsAsTheEnglishProgramShowsThem)
{
    QTextDocument doc;
    doc.setHtml(pageSource());
    // The text as rendered: tags are gone and entities decoded. simplified() turns line breaks and
    // runs of blanks into one blank, so a caption wrapped in the HTML still matches.
    const QString text = doc.toPlainText().simplified();
    const win::IniFile ini(shipped(kLanguageFileName));
    // Sections and keys of the language file. A command newly named on the page needs its key here
    // to be checked.
    const struct {
        const char* section;
        std::vector<const char*> components;
    } named[] = {
        {"TessolanF",
         {"DateiB", "BearbeitenB", "ObjekteB", "ProfileB", "HilfeB", "NeueKopieM", "KopieladenM", "KopiespeichernM",
          "ScannerauswaehlenM", "VorschauscannenM", "EinstellungenM", "DruckenM", "DruckereinstellungM",
          "KopiesendenM", "BeendenM", "KopierenM", "EinfuegenM", "BildladenM", "BildspeichernM", "BildloeschenM",
          "TexteinfuegenM", "StempeleinfuegenM", "StempelbearbeitenM", "ObjektalsStempelspeichernM",
          "TextmarkerEinfuegenM", "AbdeckungeinfuegenM", "HintergrundfarbeM", "RahmenM", "TextbearbeitenM",
          "SchriftM", "AusrichtenM", "ObjektloeschenM", "ProfilebearbeitenM", "InhaltM", "TipsundTricksM",
          "InfozuTessolanM", "InfoM", "OriginalS", "KopieS", "DrehenC", "SpiegelnC", "BuchkopieC", "SchwarzweissR",
          "GraustufenR", "Zwei56R", "EchtfarbenR", "Hoch", "Normal", "Niedrig", "BilderSeiteL", "BilderL",
          "BildLadenB", "VorschauB2", "SeitenkopienC", "RaenderkopierenC", "KachelnAktivC", "KachelBreiteL",
          "KachelHoeheL", "ScannenB", "DruckenB", "VorschauscannenP", "EndgueltigscannenP", "TexteinfuegenTM",
          "ObjektloeschenTM"}},
        {"ScannerSetupF",
         {"Tab1", "Tab2", "Tab3", "Tab4", "Tab5", "GesamtScannC", "SWFreiC", "OKB", "AbbruchB",
          "UebernehmeB"}},
        {"TipF", {"WeiterB", "KeineAnzeige"}},
    };
    int checked = 0;
    for (const auto& group : named) {
        for (const char* component : group.components) {
            QString caption = ini.readString(QLatin1String(group.section), QLatin1String(component), QString());
            ASSERT_FALSE(caption.isEmpty()) << component;
            // The page has neither the accelerator marks nor the closing colon of a label:
            // "&Width:" is looked up as "Width".
            caption.remove(QLatin1Char('&'));
            caption = caption.trimmed();
            if (caption.endsWith(QLatin1Char(':')))
                caption.chop(1);
            // A miss doesn't end the loop, so one run reports every outdated caption.
            EXPECT_TRUE(text.contains(caption)) << component << ": \"" << caption.toStdString() << "\"";
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
}

}  // namespace
