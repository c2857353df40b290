// The window layer: how every window of the program is built.
//
// A window is a Qt widget class with the system's name (TGroesseF) whose
// objectName is the form's name ("GroesseF"). Its constructor creates plain
// Qt widgets, each with objectName = the component's name, and registers each
// with ui::Own(form, component) in the order the form declares them: that is
// the component order the language file is applied in. The constructor ends
// with the window's creation handler (FormCreate), which translates the
// window first when LanguageFlag is 1.
//
// Handlers are member functions with the system's names, connected through
// the helpers below so that they run exactly when the original's ran:
//   check box, radio button, radio group, slider, edit field, memo:
//       on every change, made by the user or by code;
//   combo box: only when the user picks an entry (setting one by code runs none);
//   button, speed button: only on a click (a speed button's Down set by code
//       runs none).
// No exception leaves a handler (ui::Guarded): it is shown in the error box. Tag and the hint with its
// "show hint" switch are properties (ui::SetTag, ui::SetHint). Paint boxes
// keep a persistent canvas (ui::PaintBox); timers are ui::Timer; dialogs are
// shown with ui::ShowModal, which tests answer through ui::SetDialogHandler
// as they answer message boxes through win::SetMessageBoxHandler.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QAction;
class QKeySequence;
class QAbstractSlider;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QWidget;

namespace ui {

class RadioGroup;

// The kinds of component the original toolkit knew and the language file
// tells apart; Other is every kind translation leaves alone.
enum class ComponentKind {
    Other,
    SpeedButton,
    Label,
    CheckBox,
    MenuItem,
    Button,
    TabSheet,
    ToolButton,
    GroupBox,
    RadioButton,
    RadioGroup,
    ComboBox,
};

// The kind set with SetKind, else the kind the Qt class stands for.
ComponentKind KindOf(const QObject* component);
void SetKind(QObject* component, ComponentKind kind);

// Registers component as owned by form, after those registered before.
// Registering twice keeps the first place.
template <class T>
T* Own(QObject* form, T* component);
// Names a new component and registers it: the one way windows create theirs.
template <class T>
T* Named(QObject* form, T* component, const char* name);
void AddComponent(QObject* form, QObject* component);
// The form's components in creation order: the registered ones first, then
// any other named descendant (Qt's own helpers, named "qt_...", left out).
QList<QObject*> Components(const QObject* form);

std::int32_t Tag(const QObject* component);
void SetTag(QObject* component, std::int32_t tag);

// The hint is shown as tooltip only while "show hint" is on.
QString Hint(const QObject* component);
void SetHint(QObject* component, const QString& hint);
bool ShowHint(const QObject* component);
void SetShowHint(QObject* component, bool on);

// Caption as the kind has it: label text, button text, group box title,
// menu item text, tab sheet's tab text, the window's title for a window.
QString Caption(const QObject* component);
void SetCaption(QObject* component, const QString& caption);

// The shortcut a menu item shows beside its caption when the shortcut itself
// belongs to an action of the window (two items with one shortcut would
// make it ambiguous). The caption keeps it through translation.
QString MenuShortcutText(const QAction* item);
void SetMenuShortcutText(QAction* item, const QKeySequence& keys);

// Runs f so that nothing it throws crosses Qt's event code: an error is shown
// in the application's error box (as the original's application object did),
// and win::ProgramEnd makes every event loop return with its exit code.
void RunGuarded(const std::function<void()>& f) noexcept;
// The application's error box for a failed handler.
void ShowHandlerError(const QString& text) noexcept;
inline std::function<void()> Guarded(std::function<void()> f)
{
    return [f = std::move(f)] { RunGuarded(f); };
}

// Handler connections with the original's rules (see the top of this file).
void OnChanged(QCheckBox* box, std::function<void()> handler);
void OnChanged(QRadioButton* button, std::function<void()> handler);  // when it becomes checked
void OnChanged(QAbstractSlider* slider, std::function<void()> handler);
void OnChanged(QLineEdit* edit, std::function<void()> handler);
void OnChanged(QPlainTextEdit* memo, std::function<void()> handler);
void OnChanged(QComboBox* combo, std::function<void()> handler);
void OnChanged(RadioGroup* group, std::function<void()> handler);
void OnClicked(QAbstractButton* button, std::function<void()> handler);

template <class T>
T* Own(QObject* form, T* component)
{
    AddComponent(form, component);
    return component;
}

template <class T>
T* Named(QObject* form, T* component, const char* name)
{
    component->setObjectName(QString::fromLatin1(name));
    AddComponent(form, component);
    return component;
}

}  // namespace ui
