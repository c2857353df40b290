// The tips window: a non-modal tool window that shows one tip of TIPS.TXT at
// a time, remembers where the user stopped and whether tips are wanted at
// start, and frees itself when closed.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

// The tips file in the program folder: one tip per non-empty line.
inline const QString kTipsFileName = QStringLiteral("TIPS.TXT");

class TTipF : public QDialog {
    Q_OBJECT
public:
    explicit TTipF(QWidget* parent = nullptr);
    ~TTipF() override;

    // The settings key the window keeps its values under; the main window
    // sets it before showing the window.
    QString RegistryKey;

    QGroupBox* TitelG = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* TipL = nullptr;
    QCheckBox* KeineAnzeige = nullptr;
    QPushButton* WeiterB = nullptr;
    QPushButton* SchliessenB = nullptr;

    // Reads the tips file and shows tip n (from 1); a number outside the
    // file's tips leaves the text as it was. A file that cannot be read
    // throws, with the file's name and the reason.
    void ShowTip(std::int32_t n);
    std::int32_t CurrentTip() const { return current_; }
    std::int32_t TipCount() const { return count_; }

    void WeiterBClick();
    void SchliessenBClick();
    // Escape closes (and so frees) the window like the close button.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void KeepOnScreen();

    std::int32_t current_ = 0;
    std::int32_t count_ = 0;
};

// True while a tips window exists.
extern bool TipWindowOpen;
