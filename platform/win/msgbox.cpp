// Message boxes over QMessageBox, with a test seam. See msgbox.h.
#include "platform/win/msgbox.h"

#include "platform/win/uilanguage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace win {
namespace {

MessageBoxHandler& handler()
{
    static MessageBoxHandler h;
    return h;
}

QString buttonText(int id)
{
    switch (id) {
    case IDOK: return QStringLiteral("OK");
    case IDCANCEL: return UiText("Abbrechen", "Cancel");
    // In German this reads the same as IDCANCEL, so a button is told by its id and not by its
    // text.
    case IDABORT: return UiText("Abbrechen", "Abort");
    case IDRETRY: return UiText("Wiederholen", "Retry");
    case IDIGNORE: return UiText("Ignorieren", "Ignore");
    case IDYES: return UiText("Ja", "Yes");
    case IDNO: return UiText("Nein", "No");
    }
    return {};
}

QMessageBox::ButtonRole roleOf(int id)
{
    switch (id) {
    case IDOK:
    case IDYES:
    case IDRETRY: return QMessageBox::AcceptRole;
    case IDNO: return QMessageBox::NoRole;
    case IDIGNORE: return QMessageBox::ActionRole;
    default: return QMessageBox::RejectRole;
    }
}

QMessageBox::Icon iconOf(unsigned flags)
{
    // The flags carry three separate fields: the icon in 0xF0, the button set in 0xF and the
    // default button in 0xF00.
    switch (flags & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QList<int> ButtonsOf(unsigned flags)
{
    switch (flags & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    // An unknown button set still gets one button, so the list is never empty and front() in
    // DefaultButtonOf is valid.
    default: return {IDOK};
    }
}

int DefaultButtonOf(unsigned flags)
{
    const QList<int> buttons = ButtonsOf(flags);
    const int index = static_cast<int>((flags & 0xF00) >> 8);
    // The field is an index into the buttons: 0x100 gives 1, which is IDNO for MB_YESNO. 0x200
    // gives 2, beyond that pair, and falls back to IDYES.
    return index < buttons.size() ? buttons[index] : buttons.front();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h)
{
    MessageBoxHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags)
{
    // Asked before anything else, so a handler also answers when no QApplication exists.
    if (handler())
        return handler()(MessageBoxCall{text, caption, flags});

    // Widgets need a QApplication. Without one the text goes to stderr and the caller gets the
    // default answer without waiting.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return DefaultButtonOf(flags);
    }

    QMessageBox box(iconOf(flags), caption, text, QMessageBox::NoButton,
                    owner ? owner : QApplication::activeWindow());
    const int def = DefaultButtonOf(flags);
    const QList<int> ids = ButtonsOf(flags);
    // Runs parallel to ids: the button at index i answers ids[i], and the lookups below depend on
    // that.
    QList<QPushButton*> buttons;
    for (int id : ids) {
        QPushButton* b = box.addButton(buttonText(id), roleOf(id));
        buttons.append(b);
        if (id == def)
            box.setDefaultButton(b);
    }
    // Esc answers Cancel where there is one, as on the original platform.
    if (ids.contains(IDCANCEL))
        box.setEscapeButton(buttons[ids.indexOf(IDCANCEL)]);
    else if (ids.size() == 1)
        box.setEscapeButton(buttons.front());
    box.exec();
    // With buttons added by text, the return value of exec() does not tell which one was pressed,
    // so the clicked button is looked up instead.
    const int pressed = static_cast<int>(buttons.indexOf(static_cast<QPushButton*>(box.clickedButton())));
    // No button of ours was clicked, so indexOf gave -1. The answer is then Cancel where offered,
    // otherwise the default button.
    if (pressed < 0)
        return ids.contains(IDCANCEL) ? IDCANCEL : def;
    return ids[pressed];
}

}  // namespace win
