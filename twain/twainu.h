// The TWAIN driver update dialog: the hint shown at start when the TWAIN
// system files in the Windows folder are older than the program expects. It
// offers to back up those files into the program folder's "TWAIN ALT" and
// replace them with the copies kept in "TWAIN DRV", and it lets the user
// switch the hint off for good.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

// Results of CopyFileKeepDate.
inline constexpr int kCopyDone = 0;
inline constexpr int kCopySourceUnreadable = 1;
inline constexpr int kCopyTargetNotCreated = 2;
inline constexpr int kCopyReadFailed = 3;
inline constexpr int kCopyWriteShort = 4;
inline constexpr int kCopyNoSourceDate = 5;

// Copies source to target with the source's modification time and
// permissions. The copy is written beside the target and renamed over it
// only when complete, so a failed copy leaves the target as it was. A
// target without write permission counts as read-only and is refused (2).
int CopyFileKeepDate(const QString& source, const QString& target);

// The four TWAIN system files, in the order they are backed up.
inline constexpr const char* kTwainSystemFiles[4] = {"TWAIN.DLL", "TWAIN_32.DLL", "TWUNK_16.EXE", "TWUNK_32.EXE"};

// Backs up the system files into ProgramFolder + "TWAIN ALT/" (a backup that
// exists is kept: it holds the oldest original) and replaces them from
// "TWAIN DRV/98/" on Windows 98, else "TWAIN DRV/95/", until the first copy
// that fails. Empty when the Windows version cannot be had (nothing done);
// otherwise whether all four were replaced.
std::optional<bool> ReplaceTwainSystemFiles();

// The manual-copy message shown after a failed replacement.
QString ManualCopyMessage();

class TTwainF : public QDialog {
    Q_OBJECT
public:
    // translate: how the window translates itself when it is created (the
    // engine owns the language file); empty keeps the German captions.
    explicit TTwainF(QWidget* parent = nullptr, std::function<void(QWidget*)> translate = {});

    QGroupBox* BeachtenG = nullptr;
    QLabel* Info1 = nullptr;
    QPushButton* OKB = nullptr;
    QLabel* Info2 = nullptr;
    QPushButton* TreiberUpdateB = nullptr;
    QLabel* Info3 = nullptr;
    QCheckBox* KeineMeldungC = nullptr;

    // The check box's state when OK was pressed.
    bool DontShowAgain = false;

    // Without a close box and a cancel button, Escape does not end the dialog.
    void reject() override {}

    void OKBClick();
    void TreiberUpdateBClick();

private:
    void FormCreate();

    std::function<void(QWidget*)> translate_;
};
