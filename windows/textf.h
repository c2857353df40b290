// The text editor of overlay text objects: a memo showing the object's text
// in its face, style, colour and alignment (at a readable size), a tool bar
// for the font, style, colour and alignment and the stamp texts at hand. OK writes
// the text, font and alignment into the selected object of the copy side;
// nothing else is touched.
#pragma once

#include "engine/rectlist.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QToolButton;

namespace ui {
class UpDown;
}

class TTextF : public QDialog {
    Q_OBJECT
public:
    explicit TTextF(QWidget* parent = nullptr);
    ~TTextF() override;

    QPlainTextEdit* TextE = nullptr;
    QToolBar* StandardToolBar = nullptr;
    QToolButton* CutButton = nullptr;
    QToolButton* CopyButton = nullptr;
    QToolButton* PasteButton = nullptr;
    QToolButton* UndoButton = nullptr;
    QComboBox* FontName = nullptr;
    QLineEdit* FontSize = nullptr;
    ui::UpDown* FontSizeUpDown = nullptr;
    QToolButton* BoldButton = nullptr;
    QToolButton* ItalicButton = nullptr;
    QToolButton* UnderlineButton = nullptr;
    // The text's colour, which the font carries.
    QToolButton* ColorButton = nullptr;
    QToolButton* LeftAlign = nullptr;
    QToolButton* CenterAlign = nullptr;
    QToolButton* RightAlign = nullptr;
    QComboBox* StempelC = nullptr;
    QPushButton* OKB = nullptr;
    QPushButton* AbbruchB = nullptr;

    // Shows an object's lines, font, fill colour and alignment.
    void LoadTextObject(const TOverlayObject& object);
    // True only when OK accepted a text that is not empty.
    bool Result = false;

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void OKBClick();
    void AbbruchBClick();
    void BoldButtonClick();
    void ItalicButtonClick();
    void UnderlineButtonClick();
    void ColorButtonClick();
    void FontNameChange();
    void AlignClick();
    void CutButtonClick();
    void CopyButtonClick();
    void PasteButtonClick();
    void UndoButtonClick();
    void StempelCChange();
    void FillFontNames();

    // The memo's font as the object will get it (its size is the display
    // size's stand-in; OK takes the size field's).
    const TObjectFont& MemoFont() const { return memoFont_; }
    // 0 left, 1 centred, 2 right.
    std::int32_t MemoAlignment() const { return alignment_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyMemoFont();
    void showColor();
    void setMemoAlignment(std::int32_t alignment);
    void setStyle(std::uint8_t bit, bool on);
    std::int32_t sizeFromField() const;

    TObjectFont memoFont_;
    std::int32_t alignment_ = 0;
    bool inserting_ = false;
    bool shownOnce_ = false;
    bool destroyed_ = false;
    QButtonGroup* alignGroup_ = nullptr;
};
