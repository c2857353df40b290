// Window translation. See translateform.h.
//
// A missing language file changes nothing. The rules for a missing key (an
// empty hint, an empty radio group entry) hold only for a file that exists:
// without the file the German window stays whole instead of losing its
// radio group entries and hints.
#include "engine/translateform.h"

#include "engine/sharedtools.h"
#include "platform/ui/radiogroup.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/inifile.h"

#include <QComboBox>
#include <QFileInfo>
#include <QWidget>

namespace {

using ui::ComponentKind;

// Kinds whose caption is translated. TranslateForm and TranslationKeys both ask here, so a kind
// added to the list changes both alike.
bool hasCaption(ComponentKind k)
{
    switch (k) {
    case ComponentKind::Label:
    case ComponentKind::CheckBox:
    case ComponentKind::MenuItem:
    case ComponentKind::Button:
    case ComponentKind::TabSheet:
    case ComponentKind::ToolButton:
    case ComponentKind::GroupBox:
    case ComponentKind::RadioButton:
    case ComponentKind::RadioGroup:
        return true;
    default:
        return false;
    }
}

// A component that does not show its hint is skipped, so its hint is neither replaced nor emptied.
bool readsHint(ComponentKind k, const QObject* c)
{
    return (k == ComponentKind::SpeedButton || k == ComponentKind::ComboBox) && ui::ShowHint(c);
}

// Radio group entries count from 1, so the first entry of "Unit" is "UnitItems1". Combo box
// entries, below, count from 0 and drop the "s": "UnitItem0". Language files rely on both forms.
QString itemsKey(const QString& name, int i)
{
    return name + QStringLiteral("Items") + QString::number(i + 1);
}

QString itemKey(const QString& name, int i)
{
    return name + QStringLiteral("Item") + QString::number(i);
}

}  // namespace

void TranslateForm(QWidget* form, const QString& languageFile)
{
    if (!form)
        return;
    const QString path = ProgramFolder() + languageFile;
    if (!QFileInfo(path).isFile())
        return;
    const win::IniFile ini(path);
    // The form's object name serves twice: as the section for all its texts and as the key of the
    // window title within it.
    const QString section = form->objectName();

    // The present title is the fallback, so a missing key leaves it as it is; captions below work
    // the same way.
    form->setWindowTitle(ini.readString(section, section, form->windowTitle()));

    for (QObject* c : ui::Components(form)) {
        const QString name = c->objectName();
        const ComponentKind kind = ui::KindOf(c);
        if (readsHint(kind, c))
            ui::SetHint(c, ini.readString(section, name + QStringLiteral("Hint"), QString()));
        if (hasCaption(kind))
            ui::SetCaption(c, ini.readString(section, name, ui::Caption(c)));
        if (kind == ComponentKind::RadioGroup) {
            if (auto* group = qobject_cast<ui::RadioGroup*>(c)) {
                // Entries without a key are set to an empty text, unlike captions.
                for (int i = 0; i < group->count(); ++i)
                    group->setItemText(i, ini.readString(section, itemsKey(name, i), QString()));
            }
        }
        if (kind == ComponentKind::ComboBox) {
            if (auto* combo = qobject_cast<QComboBox*>(c)) {
                for (int i = 0; i < combo->count(); ++i) {
                    // An empty result, whether the key is missing or has no text, keeps the entry
                    // the combo box already has.
                    const QString s = ini.readString(section, itemKey(name, i), QString());
                    if (!s.isEmpty())
                        combo->setItemText(i, s);
                }
            }
        }
    }
}

// Collects the keys TranslateForm would look up for this form, without reading a file. It repeats
// the same walk and conditions, so a change to the lookups there must be made here too. Keys are
// in upper case because a QSet compares case-sensitively; callers must search with upper-case
// names. A null form gives an empty set.
QSet<QString> TranslationKeys(QWidget* form)
{
    QSet<QString> keys;
    if (!form)
        return keys;
    keys.insert(form->objectName().toUpper());
    for (QObject* c : ui::Components(form)) {
        const QString name = c->objectName();
        const ComponentKind kind = ui::KindOf(c);
        if (readsHint(kind, c))
            keys.insert((name + QStringLiteral("Hint")).toUpper());
        if (hasCaption(kind))
            keys.insert(name.toUpper());
        // Both the kind and the actual class must match, as in TranslateForm, before entries are
        // counted.
        if (auto* group = qobject_cast<ui::RadioGroup*>(c); group && kind == ComponentKind::RadioGroup) {
            for (int i = 0; i < group->count(); ++i)
                keys.insert(itemsKey(name, i).toUpper());
        }
        if (auto* combo = qobject_cast<QComboBox*>(c); combo && kind == ComponentKind::ComboBox) {
            for (int i = 0; i < combo->count(); ++i)
                keys.insert(itemKey(name, i).toUpper());
        }
    }
    return keys;
}
