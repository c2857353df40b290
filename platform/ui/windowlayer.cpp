// Component kinds, creation order, Tag, hints and handler connections. See
// windowlayer.h.
#include "platform/ui/windowlayer.h"

#include "platform/ui/radiogroup.h"
#include "platform/ui/speedbutton.h"
#include "platform/win/msgbox.h"
#include "platform/win/programend.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QKeySequence>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <exception>

namespace ui {
namespace {

// Gives Qt objects of different classes a common set of component traits: kind, creation order,
// tag, hint and caption. Values that Qt has no place for are dynamic properties on the object
// itself, and the order is a list object owned by the form, so neither needs separate cleaning up.
// Kind and caption are worked out from the object's class, though a kind set by hand goes first.
// The OnChanged and OnClicked functions connect handlers so that their exceptions end in an error
// box or, for ProgramEnd, in leaving the event loop.
constexpr const char* kKindProperty = "tessKind";
constexpr const char* kTagProperty = "Tag";
constexpr const char* kHintProperty = "tessHint";
constexpr const char* kShowHintProperty = "tessShowHint";
constexpr const char* kListName = "tess_components";
constexpr const char* kShortcutTextProperty = "tessShortcutText";

// Holds the creation order; a child of the form, so it lives as long as it.
class ComponentList : public QObject {
public:
    // The class has no Q_OBJECT of its own, so findChild in listOf tells the list by this name; no
    // other direct child of a form may bear it.
    explicit ComponentList(QObject* form) : QObject(form) { setObjectName(QString::fromLatin1(kListName)); }
    // An entry turns null when its object is deleted, and Components skips it.
    QList<QPointer<QObject>> items;
};

// Without create the result is null for a form that has no list yet, and the form is left
// unchanged.
ComponentList* listOf(const QObject* form, bool create)
{
    auto* list = form->findChild<ComponentList*>(QString::fromLatin1(kListName), Qt::FindDirectChildrenOnly);
    if (!list && create)
        list = new ComponentList(const_cast<QObject*>(form));
    return list;
}

// The tab page a widget is, if it is one: the page of a QTabWidget lies in
// the tab widget's stack.
QTabWidget* tabWidgetOf(const QObject* component)
{
    const auto* w = qobject_cast<const QWidget*>(component);
    if (!w)
        return nullptr;
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (!stack)
        return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    // Being in the stack is not enough; the tab widget must know the widget as one of its pages.
    return tabs && tabs->indexOf(const_cast<QWidget*>(w)) >= 0 ? tabs : nullptr;
}

// Turns the stored hint and its switch into the tool tip. SetHint and SetShowHint both end here,
// so they may be called in either order. An empty tool tip shows nothing, and objects that are not
// widgets only keep the properties.
void applyHint(QObject* component)
{
    if (auto* w = qobject_cast<QWidget*>(component))
        w->setToolTip(ShowHint(component) ? Hint(component) : QString());
}

}  // namespace

ComponentKind KindOf(const QObject* c)
{
    if (!c)
        return ComponentKind::Other;
    // A kind given by SetKind wins over the class.
    const QVariant explicitKind = c->property(kKindProperty);
    if (explicitKind.isValid())
        return static_cast<ComponentKind>(explicitKind.toInt());
    // Derived classes are tested before their bases: SpeedButton is a QToolButton and RadioGroup a
    // QGroupBox, and either would otherwise be reported as its base.
    if (qobject_cast<const SpeedButton*>(c))
        return ComponentKind::SpeedButton;
    if (qobject_cast<const RadioGroup*>(c))
        return ComponentKind::RadioGroup;
    if (qobject_cast<const QLabel*>(c))
        return ComponentKind::Label;
    if (qobject_cast<const QCheckBox*>(c))
        return ComponentKind::CheckBox;
    if (qobject_cast<const QRadioButton*>(c))
        return ComponentKind::RadioButton;
    if (qobject_cast<const QPushButton*>(c))
        return ComponentKind::Button;
    if (qobject_cast<const QToolButton*>(c))
        return ComponentKind::ToolButton;
    if (qobject_cast<const QGroupBox*>(c))
        return ComponentKind::GroupBox;
    if (qobject_cast<const QComboBox*>(c))
        return ComponentKind::ComboBox;
    if (qobject_cast<const QMenu*>(c))
        return ComponentKind::MenuItem;
    if (const auto* a = qobject_cast<const QAction*>(c))
        return a->isSeparator() ? ComponentKind::Other : ComponentKind::MenuItem;
    // Tested last, so a tab page that is itself a group box, say, counts as a group box. Caption
    // asks in the other order and returns the tab's text for it.
    if (tabWidgetOf(c))
        return ComponentKind::TabSheet;
    return ComponentKind::Other;
}

void SetKind(QObject* component, ComponentKind kind)
{
    component->setProperty(kKindProperty, static_cast<int>(kind));
}

// A component added twice keeps its first place in the order.
void AddComponent(QObject* form, QObject* component)
{
    if (!form || !component)
        return;
    ComponentList* list = listOf(form, true);
    for (const QPointer<QObject>& p : list->items) {
        if (p == component)
            return;
    }
    list->items.append(component);
}

// Lists the registered components in the order they were added, then the named objects found at
// any depth below the form that were not registered. Registered ones need no name.
QList<QObject*> Components(const QObject* form)
{
    QList<QObject*> out;
    if (!form)
        return out;
    if (const ComponentList* list = listOf(form, false)) {
        for (const QPointer<QObject>& p : list->items) {
            if (p)
                out.append(p.data());
        }
    }
    for (QObject* child : form->findChildren<QObject*>()) {
        // Names starting with qt_ belong to Qt's own inner widgets, which are no components of the
        // form.
        const QString name = child->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || name == QLatin1String(kListName))
            continue;
        if (!out.contains(child))
            out.append(child);
    }
    return out;
}

std::int32_t Tag(const QObject* component)
{
    // A tag that was never set reads as 0, since an invalid QVariant converts to that.
    return component ? component->property(kTagProperty).toInt() : 0;
}

void SetTag(QObject* component, std::int32_t tag)
{
    component->setProperty(kTagProperty, tag);
}

QString Hint(const QObject* component)
{
    return component ? component->property(kHintProperty).toString() : QString();
}

void SetHint(QObject* component, const QString& hint)
{
    component->setProperty(kHintProperty, hint);
    applyHint(component);
}

bool ShowHint(const QObject* component)
{
    // A missing property reads as false, so a hint shows only after SetShowHint has switched it
    // on.
    return component && component->property(kShowHintProperty).toBool();
}

void SetShowHint(QObject* component, bool on)
{
    component->setProperty(kShowHintProperty, on);
    applyHint(component);
}

QString Caption(const QObject* c)
{
    if (QTabWidget* tabs = tabWidgetOf(c))
        return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(qobject_cast<const QWidget*>(c))));
    if (const auto* l = qobject_cast<const QLabel*>(c))
        return l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(c))
        return b->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(c))
        return g->title();
    if (const auto* m = qobject_cast<const QMenu*>(c))
        return m->title();
    // A menu item's text holds the caption and the shortcut text with a tab between them: "Open",
    // tab, "Ctrl+O" gives "Open".
    if (const auto* a = qobject_cast<const QAction*>(c))
        return a->text().section(u'\t', 0, 0);
    // Only top-level widgets have a caption of this sort; other widgets give an empty one.
    if (const auto* w = qobject_cast<const QWidget*>(c); w && w->isWindow())
        return w->windowTitle();
    return {};
}

// Tests the classes in the same order as Caption, so that a text is read back from where it was
// written. A menu item gets its shortcut text appended again, which a plain setText would lose.
// Objects of other classes are left alone.
void SetCaption(QObject* c, const QString& caption)
{
    if (QTabWidget* tabs = tabWidgetOf(c))
        tabs->setTabText(tabs->indexOf(qobject_cast<QWidget*>(c)), caption);
    else if (auto* l = qobject_cast<QLabel*>(c))
        l->setText(caption);
    else if (auto* b = qobject_cast<QAbstractButton*>(c))
        b->setText(caption);
    else if (auto* g = qobject_cast<QGroupBox*>(c))
        g->setTitle(caption);
    else if (auto* m = qobject_cast<QMenu*>(c))
        m->setTitle(caption);
    else if (auto* a = qobject_cast<QAction*>(c))
        a->setText(MenuShortcutText(a).isEmpty() ? caption : caption + u'\t' + MenuShortcutText(a));
    else if (auto* w = qobject_cast<QWidget*>(c); w && w->isWindow())
        w->setWindowTitle(caption);
}

QString MenuShortcutText(const QAction* item)
{
    return item ? item->property(kShortcutTextProperty).toString() : QString();
}

// Changes only the text shown beside the item; no key is bound here. The property must be set
// before SetCaption, which builds the new text from it. Empty keys remove the tab and the shortcut
// text.
void SetMenuShortcutText(QAction* item, const QKeySequence& keys)
{
    const QString caption = Caption(item);
    item->setProperty(kShortcutTextProperty, keys.toString(QKeySequence::NativeText));
    SetCaption(item, caption);
}

// RunGuarded calls this from its catch blocks and is noexcept too, so an exception escaping here
// would end the program; hence the catch for everything.
void ShowHandlerError(const QString& text) noexcept
{
    try {
        // Logged first, so the message is kept even if the box fails.
        qWarning("handler failed: %s", qPrintable(text));
        QString caption = QGuiApplication::applicationDisplayName();
        if (caption.isEmpty())
            caption = QStringLiteral("Tessolan 2000");
        win::MessageBox(nullptr, text, caption, win::MB_OK | win::MB_ICONERROR);
    } catch (...) {
        qWarning("the error box could not be shown");
    }
}

// Handlers are called from Qt's event loop, which exceptions must not pass through, so they all
// stop here. An empty function is skipped. ProgramEnd is caught ahead of the rest because it asks
// for the program to end and is no error to show.
void RunGuarded(const std::function<void()>& f) noexcept
{
    try {
        if (f)
            f();
    } catch (const win::ProgramEnd& end) {
        // Every event loop returns, the outermost with the code: the main
        // block then frees the windows as after a normal close.
        QCoreApplication::exit(end.code());
    } catch (const std::exception& e) {
        ShowHandlerError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowHandlerError(QStringLiteral("Unbekannter Fehler"));
    }
}

void OnChanged(QCheckBox* box, std::function<void()> handler)
{
    // With the box as context object the connection, and the handler with it, goes when the box is
    // destroyed. The toggled signal also comes when code changes the state.
    QObject::connect(box, &QCheckBox::toggled, box, Guarded(std::move(handler)));
}

void OnChanged(QRadioButton* button, std::function<void()> handler)
{
    QObject::connect(button, &QRadioButton::toggled, button,
                     [h = std::move(handler)](bool checked) {
                         // A switch between two radio buttons toggles both; only the one going on
                         // runs its handler.
                         if (checked)
                             RunGuarded(h);
                     });
}

void OnChanged(QAbstractSlider* slider, std::function<void()> handler)
{
    QObject::connect(slider, &QAbstractSlider::valueChanged, slider, Guarded(std::move(handler)));
}

void OnChanged(QLineEdit* edit, std::function<void()> handler)
{
    // textChanged comes from setText as well as from typing, so setting a different text by code
    // runs the handler too.
    QObject::connect(edit, &QLineEdit::textChanged, edit, Guarded(std::move(handler)));
}

void OnChanged(QPlainTextEdit* memo, std::function<void()> handler)
{
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, Guarded(std::move(handler)));
}

void OnChanged(QComboBox* combo, std::function<void()> handler)
{
    // activated and textEdited come from the user only.
    auto guarded = Guarded(std::move(handler));
    QObject::connect(combo, &QComboBox::activated, combo, guarded);
    // The inner field exists only while the combo box is editable, so it must be made editable
    // before the handler is connected, or typing goes unnoticed.
    if (combo->isEditable() && combo->lineEdit())
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, guarded);
}

void OnChanged(RadioGroup* group, std::function<void()> handler)
{
    // Runs for clicks and for setItemIndex alike, but not when setItems clears the choice.
    QObject::connect(group, &RadioGroup::changed, group, Guarded(std::move(handler)));
}

void OnClicked(QAbstractButton* button, std::function<void()> handler)
{
    QObject::connect(button, &QAbstractButton::clicked, button, Guarded(std::move(handler)));
}

}  // namespace ui
