// One language on the screen: what stands in for the platform's own windows
// and texts (standard buttons, the file dialogs' prompts, the Source
// Manager's source choice and scan progress, the help window) speaks the
// program's language, and so do the program's own texts that the language
// file lacked before.
#include "tests/windows/windowtesting.h"

#include "engine/sharedtools.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/msgbox.h"
#include "windows/helpf.h"
#include "windows/textf.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <cstring>

namespace {

using windowtesting::MainWindowTest;

// Gathers the text of every label below w, at any depth, and then the captions of every button.
// Labels come before buttons whatever their place on the screen, and a test that compares the
// whole list relies on that order.
QStringList textsOf(const QWidget* w)
{
    QStringList texts;
    for (const QLabel* l : w->findChildren<QLabel*>())
        texts << l->text();
    for (const QAbstractButton* b : w->findChildren<QAbstractButton*>())
        texts << b->text();
    return texts;
}

// A real message box, not the test seam: it shows its captions, and the
// first button named answer is pressed.
class RealBoxes {
public:
    // Setting an empty handler hands back the one in force until now, which is kept so that the
    // destructor can restore it for whatever runs afterwards.
    RealBoxes() : saved_(win::SetMessageBoxHandler({})) {}
    ~RealBoxes() { win::SetMessageBoxHandler(saved_); }
    // Answers the next box that shows.
    void answerWith(const QString& answer)
    {
        // The zero timer fires only when an event loop next runs, so this must be called before
        // the box opens; the box's own modal loop then runs the lambda. The lambda writes to this
        // object, which therefore has to outlive it.
        QTimer::singleShot(0, [this, answer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                text = box->text();
                // Only the captions of the latest box are kept.
                buttons.clear();
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer) {
                        b->click();
                        return;
                    }
                // With no caption equal to answer, the first button is pressed all the same, so a
                // wrongly worded box closes and the comparison of texts fails instead of the test
                // hanging.
                box->buttons().front()->click();
            }
        });
    }
    QString text;
    QStringList buttons;

private:
    win::MessageBoxHandler saved_;
};

// A TIFF of 2 x 2 RGB pixels with 16 bits per sample, which the TIFF library
// does not read.
QByteArray sixteenBitTiff()
{
    // The explicit length keeps the zero byte, at which a plain C string would end. "II" declares
    // little-endian order, so the helpers below write the low byte first: 258 (0x0102) becomes 02
    // 01.
    QByteArray t("II*\0", 4);
    auto u16 = [&](std::uint16_t v) { t.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            t.append(char((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t entries = 9;
    // The directory follows the 4 signature bytes and the 4 bytes of its own offset. It takes 2 +
    // 9 * 12 + 4 = 114 bytes, so bitsAt is 8 + 114 = 122, and three 16-bit values later dataAt is
    // 128. A changed number of entry() calls must be matched in entries, or these offsets no
    // longer point at their data.
    const std::uint32_t ifd = 8;
    const std::uint32_t bitsAt = ifd + 2 + entries * 12 + 4;
    const std::uint32_t dataAt = bitsAt + 6;
    u32(ifd);
    u16(entries);
    // Writes 2 + 2 + 4 + 4 = 12 bytes, the size counted per entry above. A 16-bit value may go out
    // as 32 bits, because little-endian order leaves it in the first two bytes of the field.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    entry(256, 3, 1, 2);        // ImageWidth
    entry(257, 3, 1, 2);        // ImageLength
    // Three 16-bit values need 6 bytes and do not fit the 4-byte value field, so the entry holds
    // their offset instead.
    entry(258, 3, 3, bitsAt);   // BitsPerSample 16, 16, 16
    entry(259, 3, 1, 1);        // no compression
    entry(262, 3, 1, 2);        // RGB
    entry(273, 4, 1, dataAt);   // StripOffsets
    entry(277, 3, 1, 3);        // SamplesPerPixel
    entry(278, 3, 1, 2);        // RowsPerStrip
    // 2 x 2 pixels * 3 samples * 2 bytes = 24, the number of bytes appended at the end.
    entry(279, 4, 1, 24);       // StripByteCounts
    // A next-directory offset of zero ends the chain.
    u32(0);
    for (int i = 0; i < 3; ++i)
        u16(16);
    t.append(QByteArray(24, '\x7F'));
    return t;
}

TEST_F(MainWindowTest, TheReplacePromptOfAFileDialogAsksInTheProgramsLanguage)
{
    TTessolanF& w = open();
    const QString page = folders.userFolder() + QStringLiteral("page.bmp");
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    ASSERT_TRUE(img.save(page));
    ASSERT_TRUE(ScanBitmapList->AddPictureFromFile(w.ScannerPanel, w.KopiePanel, page));
    const QString existing = folders.userFolder() + QStringLiteral("job.vxz");
    ASSERT_TRUE(testsupport::WriteFile(existing, "an older job"));

    // Hides the fixture's boxes inside this test, and is declared before the dialog handler whose
    // lambda uses it.
    RealBoxes boxes;
    int dialogs = 0;
    ui::ScopedDialogHandler answer([&](QDialog& d) {
        // First the existing file, then, after "No", nothing.
        if (dialogs++ == 0) {
            // Queued first, since the replace prompt comes up while the file dialog is being
            // answered.
            boxes.answerWith(QStringLiteral("No"));
            windowtesting::AnswerFileDialog(d, existing);
        } else {
            // Rejecting the second dialog ends the save; giving the same name again would only
            // bring the prompt back.
            d.reject();
        }
    });
    w.KopiespeichernM->trigger();
    EXPECT_EQ(dialogs, 2) << "asked again after No";
    EXPECT_EQ(boxes.text, QStringLiteral("job.vxz already exists.\nDo you want to replace it?"));
    EXPECT_EQ(boxes.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    EXPECT_EQ(testsupport::ReadFile(existing), QByteArray("an older job")) << "kept";
}

TEST_F(MainWindowTest, TheSourceChoiceAndTheScanProgressSpeakTheProgramsLanguage)
{
    TTessolanF& w = open();
    QStringList choice;
    QString choiceTitle;
    ui::ScopedDialogHandler answer([&](QDialog& d) {
        ASSERT_EQ(d.objectName(), QStringLiteral("TwainSelectSource"));
        choiceTitle = d.windowTitle();
        choice = textsOf(&d);
        d.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    w.ScannerauswaehlenM->trigger();
    EXPECT_EQ(choiceTitle, QStringLiteral("Select Source"));
    for (const char* text : {"Sources:", "Select", "Cancel"})
        EXPECT_TRUE(choice.contains(QLatin1String(text))) << text << " in " << choice.join(u'|').toStdString();

    // The progress window of the preview, read when it shows.
    class ProgressTexts : public QObject {
    public:
        QStringList texts;
        QString title;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // A filter on the application sees the events of all its objects, hence the check of
            // both event type and object name. The texts are copied at Show, so the check does not
            // need the window to exist after the scan.
            if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("TwainProgress")) {
                title = static_cast<QWidget*>(watched)->windowTitle();
                texts = textsOf(static_cast<QWidget*>(watched));
            }
            // False lets the event travel on, so the window shows as usual.
            return false;
        }
    } progress;
    qApp->installEventFilter(&progress);
    w.VorschauscannenM->trigger();
    qApp->removeEventFilter(&progress);
    EXPECT_EQ(progress.title, QStringLiteral("Scan"));
    EXPECT_EQ(progress.texts, (QStringList{QStringLiteral("Scanning the original..."), QStringLiteral("Cancel")}));
}

TEST_F(MainWindowTest, TheHelpWindowAndTheTextEditorsToolsSpeakTheProgramsLanguage)
{
    TTessolanF& w = open();
    w.InhaltM->trigger();
    QWidget* help = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("HelpF") && top->isVisible())
            help = top;
    ASSERT_TRUE(help);
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Tessolan 2000 - Help"));

    const struct {
        std::uint8_t language;
        const char* cut;
        const char* paste;
    } cases[] = {
        {1, "Cut text", "Paste text from the clipboard"},
        {0, "Text ausschneiden", "Text aus der Zwischenablage einfügen"},
    };
    for (const auto& c : cases) {
        // Nothing translates the editor between its construction and the checks, so the language
        // must be set first, and each pass builds a new editor.
        LanguageFlag = c.language;
        TTextF editor;
        EXPECT_EQ(ui::Hint(editor.CutButton), QString::fromUtf8(c.cut));
        EXPECT_EQ(editor.CutButton->accessibleName(), QString::fromUtf8(c.cut));
        EXPECT_EQ(ui::Hint(editor.PasteButton), QString::fromUtf8(c.paste));
        for (QToolButton* b : {editor.CopyButton, editor.UndoButton})
            EXPECT_FALSE(ui::Hint(b).isEmpty()) << b->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, ASixteenBitTiffShowsTheLibrarysWarningAndTheProgramsWordsInItsLanguage)
{
    TTessolanF& w = open();
    const QString file = folders.userFolder() + QStringLiteral("deep.tif");
    ASSERT_TRUE(testsupport::WriteFile(file, sixteenBitTiff()));
    // Dropped on the scanner pane, and loaded through the picture command.
    boxes->answer(win::IDOK);
    // The drop brings up two boxes, the library's warning and the program's list of files not
    // taken, so both answers are queued before the events are sent.
    boxes->answer(win::IDOK);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint at = w.ScannerPanel->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.ScannerPanel, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.ScannerPanel, &drop);
    boxes->answer(win::IDOK);
    {
        // The handler lives only for this one click, which loads the same file through the dialog.
        ui::ScopedDialogHandler answer([&](QDialog& d) { windowtesting::AnswerFileDialog(d, file); });
        w.BildLadenB->click();
    }
    std::vector<QString> texts;
    for (const win::MessageBoxCall& call : boxes->shown())
        texts.push_back(call.text);
    // The TIFF library's own warning stays German, as the library speaks;
    // the program's words are English.
    const QString library = QStringLiteral("Falsches Farbformat in der TIFF-Datei!");
    // The first two texts come from the drop, the third from the button, which adds no list of
    // refused files.
    EXPECT_EQ(texts, (std::vector<QString>{
                         library,
                         QStringLiteral("These files hold no picture that could be read and were not taken:\ndeep.tif"),
                         library}));
    EXPECT_EQ(ScanBitmapList->Pictures.size(), 1u) << "nothing was added";
}

}  // namespace
