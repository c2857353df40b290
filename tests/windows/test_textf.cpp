// The text editor on its own: what it shows of an object, what OK writes
// back into the selected object, the stamp texts it inserts, its placement
// and its English texts.
#include "tests/windows/windowtesting.h"

#include "engine/profilestore.h"
#include "engine/rectlist.h"
#include "engine/sharedtools.h"
#include "platform/ui/updown.h"
#include "windows/textf.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace {

using windowtesting::MainWindowTest;

// A selected text object on the copy side of the open window's job.
TOverlayObject& addText(const QStringList& lines, const TObjectFont& font, std::int32_t alignment = 0,
                        std::int32_t colour = -1)
{
    // ScanBitmapList is dereferenced without a check, so a test has to call open() before it adds
    // an object.
    TRectList& copy = *ScanBitmapList->CopyList;
    copy.AddObject(TRect{1000, 1000, 9000, 3000}, okText);
    // The new object is taken to be the last in the list. The tests find it again through back()
    // after OK, so adding another object in between would change which one they read.
    TOverlayObject& o = copy.Objects.back();
    o.Lines = lines;
    o.Font = font;
    o.Alignment = alignment;
    // The default of -1 stands for no fill: the memo then keeps its normal background. A real
    // colour such as RGB(255, 255, 255) becomes the memo's background instead.
    o.Color = colour;
    return o;
}

TObjectFont font(const QString& name, std::int32_t size, std::uint8_t style = 0, std::int32_t colour = 0)
{
    TObjectFont f;
    f.Name = name;
    f.Size = size;
    // Style is a set of bits, so several styles are joined with |, as in fsBold | fsStrikeOut; 0
    // is plain text.
    f.Style = style;
    f.Color = colour;
    return f;
}

void choose(QComboBox* combo, int index)
{
    // As the user picks an entry: the index changes, then "activated".
    combo->setCurrentIndex(index);
    // Qt sends activated() only for a choice made by the user, not for setCurrentIndex(). Without
    // this line, a handler connected to that signal would not run. It is sent even if the index
    // was already the current one.
    emit combo->activated(index);
}

TEST_F(MainWindowTest, TheEditorShowsTheObjectAtTwelvePointsAndOkWritesItBackUnchanged)
{
    open();
    // A size other than 12 lets the test tell the object's own size from the one the memo
    // displays.
    const TObjectFont original = font(QStringLiteral("DejaVu Sans"), 36, fsBold | fsStrikeOut, RGB(0, 0, 255));
    addText({QStringLiteral("Erste"), QStringLiteral("Zweite")}, original, 1, RGB(255, 255, 255));
    // This is a copy, not a reference: OK writes into the same object, and a reference would
    // compare the result with itself.
    const TOverlayObject before = ScanBitmapList->CopyList->Objects.back();

    TTextF editor(window.get());
    editor.LoadTextObject(before);
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("Erste\nZweite"));
    EXPECT_EQ(editor.TextE->font().pointSize(), 12) << "shown at a readable size";
    EXPECT_EQ(editor.TextE->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(editor.TextE->font().bold());
    EXPECT_TRUE(editor.TextE->font().strikeOut());
    EXPECT_EQ(editor.FontSize->text(), QStringLiteral("36")) << "the size written back";
    EXPECT_EQ(editor.FontSizeUpDown->position(), 36);
    EXPECT_TRUE(editor.BoldButton->isChecked());
    EXPECT_FALSE(editor.ItalicButton->isChecked());
    EXPECT_FALSE(editor.UnderlineButton->isChecked());
    EXPECT_TRUE(editor.CenterAlign->isChecked());
    EXPECT_FALSE(editor.LeftAlign->isChecked());
    // Alignment is held in the document's default text option, so it applies to the whole text and
    // not just to the paragraph at the caret. An object's Alignment of 1 means centred here, 0
    // means left.
    EXPECT_EQ(editor.TextE->document()->defaultTextOption().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(editor.TextE->palette().color(QPalette::Base), QColor(Qt::white)) << "a white text background";
    EXPECT_EQ(editor.TextE->palette().color(QPalette::Text), QColor(Qt::blue)) << "the font's colour";
    EXPECT_EQ(editor.FontName->currentText(), QStringLiteral("DejaVu Sans"));

    editor.OKBClick();
    EXPECT_TRUE(editor.Result);
    const TOverlayObject& after = ScanBitmapList->CopyList->Objects.back();
    // The whole font is compared, so the display size of 12 must not leak into the object: 36 has
    // to come back along with face, style and colour.
    EXPECT_EQ(after.Font, original);
    EXPECT_EQ(after.Lines, before.Lines);
    EXPECT_EQ(after.Alignment, 1);
    EXPECT_EQ(after.Color, RGB(255, 255, 255)) << "the fill is not the editor's business";
}

TEST_F(MainWindowTest, AnObjectWithoutFillKeepsTheMemosBackgroundAndAnUnknownFaceSelectsNothing)
{
    open();
    // An editor with no object loaded supplies the reference colour. The temporary lives until the
    // end of this statement, and the colour is copied out before it goes.
    const QColor normal = TTextF().TextE->palette().color(QPalette::Base);
    addText({QStringLiteral("x")}, font(QStringLiteral("Keine Solche Schrift"), 10));
    TTextF editor(window.get());
    editor.LoadTextObject(ScanBitmapList->CopyList->Objects.back());
    EXPECT_EQ(editor.TextE->palette().color(QPalette::Base), normal);
    EXPECT_EQ(editor.FontName->currentIndex(), -1);
    EXPECT_TRUE(editor.LeftAlign->isChecked());
    EXPECT_GT(editor.FontName->count(), 0) << "the fonts of the screen are listed";
    // Each entry is compared with the one before it, hence the start at 1. Case is ignored, and
    // equal neighbours are allowed.
    for (int i = 1; i < editor.FontName->count(); ++i)
        EXPECT_LE(editor.FontName->itemText(i - 1).compare(editor.FontName->itemText(i), Qt::CaseInsensitive), 0);
}

// The memo is always shown at 12 points, so the size to write cannot be read from its font. These
// cases pin down where it comes from: the size field if it was edited, otherwise the object's own
// size.
TEST_F(MainWindowTest, OkWritesTheSizeOfTheSizeField)
{
    open();
    struct Case {
        std::int32_t objectSize;
        const char* typed;  // nullptr: the field as the editor filled it
        std::int32_t written;
    } cases[] = {
        {36, nullptr, 36},
        {36, "0", 0},      // a size of 0 is written as it is
        {36, "72", 72},
        {36, "250", 100},  // the field's range
        {150, nullptr, 150},  // a large font chosen elsewhere keeps its size
    };
    // Every round adds a further object and leaves the earlier ones in place. The newest must be
    // the one OK writes to, since the result is read from back().
    for (const Case& c : cases) {
        addText({QStringLiteral("Text")}, font(QStringLiteral("DejaVu Sans"), c.objectSize));
        TTextF editor(window.get());
        editor.LoadTextObject(ScanBitmapList->CopyList->Objects.back());
        // The null case matters for sizes beyond the field's range. Typing 250 is cut to 100, but
        // an object that comes with 150 keeps 150 as long as nobody touches the field.
        if (c.typed) {
            // keyClicks() adds to what is there, so without clearing, "72" would be typed after
            // the "36" already in the field.
            editor.FontSize->clear();
            QTest::keyClicks(editor.FontSize, QString::fromLatin1(c.typed));
        }
        editor.OKBClick();
        EXPECT_EQ(ScanBitmapList->CopyList->Objects.back().Font.Size, c.written) << c.objectSize << " " << c.typed;
        EXPECT_EQ(editor.TextE->font().pointSize(), 12) << "the memo keeps its display size";
    }
    // The arrows step the size too.
    addText({QStringLiteral("Text")}, font(QStringLiteral("DejaVu Sans"), 20));
    TTextF editor(window.get());
    editor.LoadTextObject(ScanBitmapList->CopyList->Objects.back());
    // One click on the arrow adds one: the field starts at the object's 20, and OK then writes 21.
    QTest::mouseClick(editor.FontSizeUpDown->upButton(), Qt::LeftButton);
    editor.OKBClick();
    EXPECT_EQ(ScanBitmapList->CopyList->Objects.back().Font.Size, 21);
}

TEST_F(MainWindowTest, AnEmptyTextIsACancelButLineBreaksAreAText)
{
    open();
    // A line break ends a line and does not begin a new one at the end of the text. Thus "\n\n"
    // gives two empty lines, not three, and "eins\nzwei" gives two lines without a final break.
    // With no text at all the object keeps its "alt".
    struct Case {
        const char* text;
        bool result;
        QStringList lines;
    } cases[] = {
        {"", false, {QStringLiteral("alt")}},
        {"\n\n", true, {QString(), QString()}},
        {"eins\nzwei", true, {QStringLiteral("eins"), QStringLiteral("zwei")}},
    };
    for (const Case& c : cases) {
        addText({QStringLiteral("alt")}, font(QStringLiteral("DejaVu Sans"), 20));
        TTextF editor(window.get());
        editor.LoadTextObject(ScanBitmapList->CopyList->Objects.back());
        editor.TextE->setPlainText(QString::fromLatin1(c.text));
        editor.OKBClick();
        EXPECT_EQ(editor.Result, c.result) << c.text;
        EXPECT_EQ(ScanBitmapList->CopyList->Objects.back().Lines, c.lines) << c.text;
        EXPECT_FALSE(editor.isVisible());
    }
}

TEST_F(MainWindowTest, StyleFaceAndAlignmentChangeTheMemoAndOkWritesThem)
{
    open();
    addText({QStringLiteral("Text")}, font(QStringLiteral("DejaVu Sans"), 24, 0, RGB(255, 0, 0)));
    TTextF editor(window.get());
    editor.LoadTextObject(ScanBitmapList->CopyList->Objects.back());
    editor.show();

    QTest::mouseClick(editor.BoldButton, Qt::LeftButton);
    QTest::mouseClick(editor.UnderlineButton, Qt::LeftButton);
    EXPECT_TRUE(editor.TextE->font().bold());
    EXPECT_TRUE(editor.TextE->font().underline());
    // The second click takes underline off again, which is why only bold and italic are expected
    // in the object at the end.
    QTest::mouseClick(editor.UnderlineButton, Qt::LeftButton);
    EXPECT_FALSE(editor.TextE->font().underline());
    QTest::mouseClick(editor.ItalicButton, Qt::LeftButton);
    EXPECT_TRUE(editor.TextE->font().italic());

    QTest::mouseClick(editor.RightAlign, Qt::LeftButton);
    EXPECT_FALSE(editor.LeftAlign->isChecked()) << "one alignment at a time";
    EXPECT_EQ(editor.TextE->document()->defaultTextOption().alignment(), Qt::AlignRight);
    QTest::mouseClick(editor.CenterAlign, Qt::LeftButton);
    EXPECT_EQ(editor.TextE->document()->defaultTextOption().alignment(), Qt::AlignHCenter);

    // A face no font has is passed on as typed.
    editor.FontName->lineEdit()->clear();
    // The name arrives one key at a time, so the editor passes through many unfinished names. Only
    // the family after the last key is checked.
    QTest::keyClicks(editor.FontName->lineEdit(), QStringLiteral("Erfundene Schrift"));
    EXPECT_EQ(editor.TextE->font().family(), QStringLiteral("Erfundene Schrift"));
    // Picking a listed face.
    const int dejavu = editor.FontName->findText(QStringLiteral("DejaVu Serif"));
    // findText() gives -1 when the machine lacks this font, and the step is then skipped. The
    // block ends by typing the invented name again, so the checks after OK hold on either path.
    if (dejavu >= 0) {
        choose(editor.FontName, dejavu);
        EXPECT_EQ(editor.TextE->font().family(), QStringLiteral("DejaVu Serif"));
        editor.FontName->lineEdit()->clear();
        QTest::keyClicks(editor.FontName->lineEdit(), QStringLiteral("Erfundene Schrift"));
    }

    editor.OKBClick();
    const TOverlayObject& o = ScanBitmapList->CopyList->Objects.back();
    EXPECT_EQ(o.Font.Name, QStringLiteral("Erfundene Schrift"));
    EXPECT_EQ(o.Font.Style, fsBold | fsItalic);
    EXPECT_EQ(o.Font.Size, 24);
    EXPECT_EQ(o.Font.Color, RGB(255, 0, 0));
    // Centre was the last alignment clicked, after right, so 1 is what OK must write.
    EXPECT_EQ(o.Alignment, 1);
}

// Text, style and size are all changed before cancelling. The editor must therefore keep its
// changes to itself until OK, and not pass them to the object as they are made.
TEST_F(MainWindowTest, CancelLeavesTheObjectAsItWas)
{
    open();
    addText({QStringLiteral("bleibt")}, font(QStringLiteral("DejaVu Sans"), 30), 2);
    const TOverlayObject before = ScanBitmapList->CopyList->Objects.back();
    TTextF editor(window.get());
    editor.LoadTextObject(before);
    editor.TextE->setPlainText(QStringLiteral("anders"));
    QTest::mouseClick(editor.BoldButton, Qt::LeftButton);
    editor.FontSize->setText(QStringLiteral("8"));
    QTest::mouseClick(editor.AbbruchB, Qt::LeftButton);
    EXPECT_FALSE(editor.Result);
    const TOverlayObject& after = ScanBitmapList->CopyList->Objects.back();
    EXPECT_EQ(after.Lines, before.Lines);
    EXPECT_EQ(after.Font, before.Font);
    EXPECT_EQ(after.Alignment, 2);
}

TEST_F(MainWindowTest, AChosenStampIsInsertedAtTheCaretWithItsLineBreaks)
{
    TOverlayObject stamp;
    stamp.Lines = {QStringLiteral("Mit freundlichen"), QStringLiteral("Grüßen <DATE>")};
    ASSERT_TRUE(SaveStamp(QStringLiteral("Gruß & Dank"), stamp));
    stamp.Lines = {QStringLiteral("A|B")};
    ASSERT_TRUE(SaveStamp(QStringLiteral("Zeilen"), stamp));
    open();
    addText({QStringLiteral("Hallo Welt!")}, font(QStringLiteral("DejaVu Sans"), 20));

    TTextF editor(window.get());
    editor.LoadTextObject(ScanBitmapList->CopyList->Objects.back());
    // This is an assertion because the steps below pick entries 1 and 2 by index: the title comes
    // first, then the two stamps saved above.
    ASSERT_EQ(editor.StempelC->count(), 3);
    EXPECT_EQ(editor.StempelC->itemText(0), QStringLiteral("Insert stamp"));
    EXPECT_EQ(editor.StempelC->itemText(1), QStringLiteral("Gruß & Dank"));
    EXPECT_EQ(editor.StempelC->currentIndex(), 0);

    // "Welt" selected: the stamp replaces it; its placeholders stay for drawing.
    QTextCursor cursor = editor.TextE->textCursor();
    // "Hallo " takes positions 0 to 5, so 6 to 10 covers just "Welt" and the "!" stays behind the
    // inserted stamp.
    cursor.setPosition(6);
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    editor.TextE->setTextCursor(cursor);
    choose(editor.StempelC, 1);
    // The insertion puts a space in front and a line break after each stamp line. The first space
    // is the one after "Hallo", the second is the added one, and "!" ends up on a line of its own.
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("Hallo  Mit freundlichen\nGrüßen <DATE>\n!"));
    EXPECT_EQ(editor.StempelC->currentIndex(), 1) << "the combo keeps showing the stamp";

    // A "|" inside a stored line comes back as a line break; nothing selected:
    // at the caret.
    editor.TextE->setPlainText(QStringLiteral("X"));
    editor.TextE->moveCursor(QTextCursor::End);
    choose(editor.StempelC, 2);
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("X A\nB\n"));
    // The title entry inserts nothing.
    choose(editor.StempelC, 0);
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("X A\nB\n"));
    // StampNames is shared and outlives this test, so it is emptied to keep these two stamps out
    // of later ones.
    StampNames.clear();
}

TEST_F(MainWindowTest, TheToolButtonsCutCopyPasteAndUndoInTheMemo)
{
    open();
    // Whatever the clipboard held before is dropped, so text pasted below can only come from this
    // test's own cut.
    QGuiApplication::clipboard()->clear();
    TTextF editor(window.get());
    editor.TextE->setPlainText(QStringLiteral("Hallo Welt"));
    QTextCursor cursor = editor.TextE->textCursor();
    // The selection starts at the space, so the cut takes " Welt" with it. Each paste then adds a
    // complete " Welt" at the caret the cut left behind.
    cursor.setPosition(5);
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    editor.TextE->setTextCursor(cursor);
    QTest::mouseClick(editor.CutButton, Qt::LeftButton);
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("Hallo"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" Welt"));
    QTest::mouseClick(editor.PasteButton, Qt::LeftButton);
    QTest::mouseClick(editor.PasteButton, Qt::LeftButton);
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("Hallo Welt Welt"));
    // Two pastes are two undo steps: one click removes the second paste and leaves the first.
    QTest::mouseClick(editor.UndoButton, Qt::LeftButton);
    EXPECT_EQ(editor.TextE->toPlainText(), QStringLiteral("Hallo Welt"));
    editor.TextE->selectAll();
    QTest::mouseClick(editor.CopyButton, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hallo Welt"));
    for (QToolButton* b : {editor.CutButton, editor.CopyButton, editor.PasteButton, editor.UndoButton,
                           editor.BoldButton, editor.LeftAlign})
        EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
    // At the form's size the whole tool bar is in view.
    editor.show();
    pump(50);
    // The list's type is spelled out because the pointers have different widget types, from which
    // the compiler could not deduce a common one.
    for (QWidget* c : std::initializer_list<QWidget*>{editor.CutButton, editor.FontName, editor.FontSize,
                                                      editor.RightAlign, editor.StempelC})
        EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
}

TEST_F(MainWindowTest, TheEditorKeepsItsPlacementButNeverOffEveryScreen)
{
    open();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    {
        // This has to run before the cases below, which store a placement under the same name.
        TTextF fresh;
        EXPECT_EQ(fresh.size(), QSize(656, 315)) << "the form's size without a stored placement";
    }
    struct Case {
        TRect stored;
        bool applied;
    } cases[] = {
        {TRect{40, 30, 740, 430}, true},
        {TRect{-5000, -4000, -4300, -3600}, false},  // on a screen that is gone
        {TRect{0, 0, screen.width() + 400, 500}, false},  // larger than the screen
        {TRect{500, 300, 400, 200}, false},  // inverted
    };
    for (const Case& c : cases) {
        // The placement is written anew in every round, before the editor is built, because an
        // editor that goes away stores its own position there.
        WriteRegRect(c.stored, QStringLiteral("TextF"));
        TTextF editor;
        const QRect g = editor.geometry();
        // TRect's right and bottom lie just outside the area, while a QRect made from two points
        // includes the second one, hence the -1. A stored 40 to 740 is 700 wide and its last
        // column is 739.
        if (c.applied)
            EXPECT_EQ(g, QRect(QPoint(c.stored.Left, c.stored.Top), QPoint(c.stored.Right - 1, c.stored.Bottom - 1)));
        else
            EXPECT_TRUE(screen.intersects(g)) << c.stored.Left << "," << c.stored.Top;
    }
    // Closing stores where it was.
    {
        // The inner block makes the editor go away before the registry is read; its end is what
        // stores the placement.
        TTextF editor;
        editor.setGeometry(60, 70, 700, 350);
    }
    const TRect r = ReadRegRect(QStringLiteral("TextF"));
    EXPECT_EQ(r.Left, 60);
    EXPECT_EQ(r.Top, 70);
    // The stored values are edges, not sizes: 60 + 700 gives 760, and 70 + 350 gives 420.
    EXPECT_EQ(r.Right, 760);
    EXPECT_EQ(r.Bottom, 420);
}

TEST_F(MainWindowTest, TheEditorSpeaksTheProgramsLanguage)
{
    struct Case {
        std::uint8_t language;
        const char* title;
        const char* cancel;
        const char* firstStamp;
    } cases[] = {
        {1, "Edit text", "&Cancel", "Insert stamp"},
        {0, "Text bearbeiten", "&Abbruch", "Stempel einfügen"},
    };
    for (const Case& c : cases) {
        // The flag is set before the editor is built, so the texts checked are those a new editor
        // starts with. 1 is English, 0 German.
        LanguageFlag = c.language;
        TTextF editor;
        // The expected texts are read as UTF-8 because the German ones contain umlauts, as in
        // "einfügen".
        EXPECT_EQ(editor.windowTitle(), QString::fromUtf8(c.title));
        // The "&" marks the shortcut letter and is part of what text() returns, so the expected
        // strings carry it too.
        EXPECT_EQ(editor.AbbruchB->text(), QString::fromUtf8(c.cancel));
        EXPECT_EQ(editor.StempelC->itemText(0), QString::fromUtf8(c.firstStamp));
        EXPECT_TRUE(editor.OKB->isDefault());
    }
}

}  // namespace
