// The about box through the real window: its version line, the web page link
// and the address setting, and the hidden switch that shows the main
// window's debug sheet.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "platform/ui/pagecontrol.h"
#include "platform/win/registry.h"
#include "windows/aboutf.h"
#include "windows/webpages.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using windowtesting::MainWindowTest;

// Collects the addresses the about box hands to the browser.
class ScopedWebPages {
public:
    ScopedWebPages()
    {
        previous_ = SetWebPageOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~ScopedWebPages() { SetWebPageOpener(previous_); }
    std::vector<QUrl> opened;

private:
    TWebPageOpener previous_;
};

void doubleClick(QWidget* w)
{
    QTest::mouseDClick(w, Qt::LeftButton);
}

TEST_F(MainWindowTest, TheThirdDoubleClickOnTheFirstLineShowsTheDebugSheet)
{
    TTessolanF& w = open();
    ASSERT_FALSE(w.OriginalKopie->pageVisible(w.DebugS));
    // Two double clicks in one box, then two in a new box: the counter
    // starts again, nothing shows.
    for (int box = 0; box < 2; ++box) {
        TAboutF about(&w);
        doubleClick(about.Label1);
        doubleClick(about.Label1);
        EXPECT_FALSE(w.OriginalKopie->pageVisible(w.DebugS));
    }
    // Through the Help menu as the user does it.
    int clicks = 0;
    ui::ScopedDialogHandler handler([&](QDialog& d) {
        auto& about = dynamic_cast<TAboutF&>(d);
        for (int i = 0; i < 3; ++i) {
            doubleClick(about.Label1);
            clicks += w.OriginalKopie->pageVisible(w.DebugS) ? 0 : 1;
        }
        doubleClick(about.Label1);
        about.WeiterB->click();
    });
    w.InfoM->trigger();
    pump(20);
    EXPECT_EQ(handler.shown(), QStringList{QStringLiteral("AboutF")});
    EXPECT_EQ(clicks, 2) << "hidden after the first and second double click";
    EXPECT_TRUE(w.OriginalKopie->pageVisible(w.DebugS));
    EXPECT_EQ(w.OriginalKopie->tabText(w.OriginalKopie->indexOf(w.DebugS)), QStringLiteral("Debug info"));
}

TEST_F(MainWindowTest, TheAboutBoxShowsVersionAndAddressAndClosesWithWeiter)
{
    TTessolanF& w = open();
    ScopedWebPages pages;
    TAboutF about(&w);
    // English, as the program runs; the version line is the same in both.
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Tessolan 2000 - A program by Quorvex"));
    EXPECT_EQ(about.VersionL->text(), QStringLiteral("Version 2.01 / Build: B"));
    EXPECT_EQ(about.WeiterB->text(), QStringLiteral("&OK"));
    EXPECT_EQ(about.Label5->text(), MakerWebPage(true).toString());
    EXPECT_EQ(about.Label5->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(about.Label5, Qt::LeftButton);
    ASSERT_EQ(pages.opened.size(), 1u);
    EXPECT_EQ(pages.opened[0], MakerWebPage(true));
    // The link can be followed from the keyboard too.
    about.Label5->setFocus();
    QTest::keyClick(about.Label5, Qt::Key_Space);
    EXPECT_EQ(pages.opened.size(), 2u);

    ui::ScopedDialogHandler handler([](QDialog& d) { dynamic_cast<TAboutF&>(d).WeiterB->click(); });
    EXPECT_EQ(ui::ShowModal(about), QDialog::Accepted);
    EXPECT_FALSE(ui::LastDialogLeftOpen());
}

TEST_F(MainWindowTest, TheAboutBoxInGermanKeepsItsBuiltInTexts)
{
    LanguageFlag = 0;
    TAboutF about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Tessolan 2000 - Ein Programm von Quorvex"));
    EXPECT_EQ(about.VersionL->text(), QStringLiteral("Version 2.01 / Build: B"));
    EXPECT_EQ(about.Label7->text(), QStringLiteral("Aktuelle Informationen und Updates finden Sie im Internet:"));
    EXPECT_EQ(about.Label5->text(), MakerWebPage(false).toString());
}

struct AddressCase {
    const char* stored;  // nullptr: no value
    bool english;
    const char* expected;  // nullptr: the default
};

TEST_F(MainWindowTest, WebPageAddressesComeFromTheSettingsOrTheDefault)
{
    const QString defaultEnglish = MakerWebPage(true).toString();
    const QString defaultGerman = MakerWebPage(false).toString();
    ASSERT_TRUE(defaultEnglish.startsWith(QStringLiteral("https://")));
    ASSERT_NE(defaultEnglish, defaultGerman);
    const AddressCase cases[] = {
        {"https://copier.example.org/tessolan/", true, "https://copier.example.org/tessolan/"},
        {"  http://copier.example.org/de/ ", false, "http://copier.example.org/de/"},
        {"file:///etc/passwd", true, nullptr},
        {"javascript:alert(1)", false, nullptr},
        {"https://", true, nullptr},
        {"no address at all", true, nullptr},
        {"", false, nullptr},
        {nullptr, true, nullptr},
        // Addresses that would show one host and open another.
        {"https://www.quorvex.de@evil.example/", true, nullptr},
        {"https://user:secret@copier.example.org/", false, nullptr},
        {"https://copier.example.org/\u202Egpj.exe", true, nullptr},
        {"https://\u202Eelpmaxe.reipoc/", true, nullptr},
        {"https://copier.example.org/a\u200Fb", false, nullptr},
        {"https://copier.example.org/\u0007", true, nullptr},
    };
    const win::RegistryKey key(win::kProgramKey);
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        const QString value = c.english ? QStringLiteral("WebPageEnglish") : QStringLiteral("WebPageGerman");
        key.deleteValue(QStringLiteral("WebPageEnglish"));
        key.deleteValue(QStringLiteral("WebPageGerman"));
        if (c.stored)
            key.writeString(value, QString::fromUtf8(c.stored));
        const QString expected =
            c.expected ? QString::fromUtf8(c.expected) : (c.english ? defaultEnglish : defaultGerman);
        EXPECT_EQ(MakerWebPage(c.english).toString(), expected);
    }
    // Only plain web addresses are ever handed on.
    ScopedWebPages pages;
    EXPECT_FALSE(OpenWebPage(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(OpenWebPage(QUrl(QStringLiteral("https://www.quorvex.de@evil.example/"))));
    EXPECT_TRUE(pages.opened.empty());
}

TEST_F(MainWindowTest, TheDefaultPagesLieInADomainReservedForExamples)
{
    for (const bool english : {true, false}) {
        const QString host = MakerWebPage(english).host();
        const bool reserved = host.endsWith(QStringLiteral(".example")) || host == QStringLiteral("example.com")
                              || host.endsWith(QStringLiteral(".example.com")) || host.endsWith(QStringLiteral(".example.org"))
                              || host.endsWith(QStringLiteral(".example.net"));
        EXPECT_TRUE(reserved) << host.toStdString();
    }
}

TEST_F(MainWindowTest, TheAboutBoxShowsTheHostThatOpens)
{
    const win::RegistryKey key(win::kProgramKey);
    // A host in other letters is shown by the name that is looked up.
    key.writeString(QStringLiteral("WebPageEnglish"), QStringLiteral("https://b\u00FCcher.example/tessolan/"));
    TTessolanF& w = open();
    TAboutF about(&w);
    EXPECT_EQ(about.Label5->text(), QStringLiteral("https://xn--bcher-kva.example/tessolan/"));
    EXPECT_EQ(about.Label5->toolTip(), QStringLiteral("xn--bcher-kva.example"));
}

// Where no browser starts, the user is told the address to open by hand,
// from the about box's link as from the Help menu.
TEST_F(MainWindowTest, WithoutABrowserTheAddressIsShownToTheUser)
{
    TTessolanF& w = open();
    int tried = 0;
    const TWebPageOpener previous = SetWebPageOpener([&](const QUrl&) {
        ++tried;
        return false;
    });
    boxes->answer(win::IDOK);
    w.InfozuTessolanM->trigger();
    {
        TAboutF about(&w);
        boxes->answer(win::IDOK);
        QTest::mouseClick(about.Label5, Qt::LeftButton);
    }
    SetWebPageOpener(previous);
    EXPECT_EQ(tried, 2);
    ASSERT_EQ(boxes->shown().size(), 2u);
    for (const win::MessageBoxCall& call : boxes->shown()) {
        EXPECT_TRUE(call.text.startsWith(QStringLiteral("No web browser could be started.")))
            << call.text.toStdString();
        EXPECT_TRUE(call.text.contains(MakerWebPage(true).toString())) << call.text.toStdString();
    }
}

}  // namespace
