// Message boxes with the original's style flags and button ids.
//
// Every box of the program goes through MessageBox(). Tests install a
// handler that answers each box and sees its text, caption and flags; without
// a handler a real QMessageBox is shown (or, in a process without a GUI, the
// text goes to stderr and the default button is the answer).
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace win {

// Buttons (flags & 0xF)
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
// Icons (flags & 0xF0)
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
// Default button (flags & 0xF00)
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_APPLMODAL = 0x0000;
inline constexpr unsigned MB_TASKMODAL = 0x2000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxCall {
    QString text;
    QString caption;
    unsigned flags = 0;
};

using MessageBoxHandler = std::function<int(const MessageBoxCall&)>;

// Installs the test seam; an empty handler restores the real boxes. Returns
// the handler that was installed before.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows the box modally over owner (nullptr: the active window) and returns
// the id of the button pressed.
int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags);

// The ids of the buttons a style shows, in their order on screen.
QList<int> ButtonsOf(unsigned flags);
// The button that Enter presses for a style.
int DefaultButtonOf(unsigned flags);

}  // namespace win
