// Common dialog components. See dialogs.h.
#include "platform/ui/dialogs.h"

#include "platform/win/modal.h"
#include "platform/win/msgbox.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>

namespace ui {
namespace {

// "*.vxz" -> "*.[vV][xX][zZ]": Qt's own dialog compares patterns with the
// file system's letter case, the original's dialogs did not.
QString anyCase(const QString& pattern)
{
    QString out;
    for (const QChar c : pattern) {
        // Characters without two cases pass through unchanged: "*.jp2" becomes "*.[jJ][pP]2".
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += u'[' + c.toLower() + c.toUpper() + u']';
        else
            out += c;
    }
    return out;
}

struct FilterEntry {
    QString description;
    QStringList patterns;
};

QList<FilterEntry> parseFilter(const QString& systemFilter)
{
    QList<FilterEntry> entries;
    const QStringList parts = systemFilter.split(u'|');
    // Parts are taken in pairs, so "Bitmaps|*.bmp;*.dib|JPEG|*.jpg" gives two entries, the first
    // with two patterns. A trailing bar or a description without a partner adds no entry, and an
    // empty string gives none.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        FilterEntry e;
        e.description = parts[i];
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            e.patterns << p.trimmed();
        // Kept even when no pattern is left, so that the entries after it keep their index.
        entries << e;
    }
    return entries;
}

}  // namespace

namespace {

// The entry of a chosen filter. With the details hidden, Qt hands back the
// text it shows (the description without our case-blind patterns) rather
// than the filter it was given.
int filterIndexOf(const QStringList& filters, const QString& chosen)
{
    const int index = static_cast<int>(filters.indexOf(chosen));
    if (index >= 0 || chosen.isEmpty())
        return index;
    // The added " (" makes the whole description match: "JPEG" finds "JPEG (*.jpg ...)" but not
    // "JPEG 2000 (...)". Of two equal descriptions the first wins.
    for (int i = 0; i < filters.size(); ++i) {
        if (filters[i].startsWith(chosen + QStringLiteral(" (")))
            return i;
    }
    return -1;
}

}  // namespace

QStringList QtNameFilters(const QString& systemFilter)
{
    QStringList out;
    for (const FilterEntry& e : parseFilter(systemFilter)) {
        // Each pattern as written comes first: a save dialog takes the
        // extension it puts into the name from the first pattern, and a
        // name must never end in "[jJ][pP][gG]".
        QStringList any = e.patterns;
        for (const QString& p : e.patterns)
            any << anyCase(p);
        // A pattern without letters, such as "*.*", comes back from anyCase unchanged and would
        // stand twice.
        any.removeDuplicates();
        // The dialog hides the trailing patterns and shows the description
        // as the system wrote it.
        out << e.description + QStringLiteral(" (") + any.join(u' ') + u')';
    }
    return out;
}

QStringList FilterPatterns(const QString& systemFilter, int index)
{
    const QList<FilterEntry> entries = parseFilter(systemFilter);
    if (index < 1 || index > entries.size())
        return {};
    return entries[index - 1].patterns;
}

bool MatchesPattern(const QString& fileName, const QString& pattern)
{
    // The converted wildcard is anchored at both ends: "*.vxz" matches "JOB.VXZ" but not
    // "job.vxz.bak".
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                QRegularExpression::CaseInsensitiveOption);
    // Only the last part of a path is compared, since the converted * does not run across a
    // directory separator.
    return re.match(QFileInfo(fileName).fileName()).hasMatch();
}

FileDialog::FileDialog(Mode mode, QObject* parent) : QObject(parent), mode_(mode) {}

// Fills a fresh dialog from the component's fields. Execute calls it once per round, so a FileName
// changed in between becomes the next preset.
void FileDialog::setUp(QFileDialog& dialog) const
{
    dialog.setObjectName(objectName());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    // Replacing is asked below through the program's own message box.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setAcceptMode(mode_ == Mode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(mode_ == Mode::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!Title.isEmpty())
        dialog.setWindowTitle(Title);
    const QStringList filters = QtNameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (FilterIndex >= 1 && FilterIndex <= filters.size())
            dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    // SaveName, where set, gives the name its extension instead.
    if (!DefaultExt.isEmpty() && !(mode_ == Mode::Save && SaveName))
        dialog.setDefaultSuffix(DefaultExt);
    if (!InitialDir.isEmpty())
        dialog.setDirectory(InitialDir);
    // Comes after InitialDir because an absolute FileName brings its own directory, which then
    // takes precedence; a bare name stays with InitialDir.
    if (!FileName.isEmpty()) {
        const QFileInfo info(FileName);
        if (info.isAbsolute())
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
}

// Shows the dialog until the user cancels or a name is settled. Each round builds a new
// QFileDialog, and a refused replacement starts the next round.
bool FileDialog::Execute(QWidget* owner)
{
    for (;;) {
        QFileDialog dialog(owner);
        setUp(dialog);
        if (win::ShowModal(dialog) != QDialog::Accepted)
            return false;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.front().isEmpty())
            return false;
        // The filter list is built again from Filter so that the position found equals the one
        // setUp handed over; -1 means the filter was not recognised.
        const int index = filterIndexOf(QtNameFilters(Filter), dialog.selectedNameFilter());
        QString chosen = files.front();
        // SaveName runs before the existence check, because the name it returns is the one that
        // would be overwritten. With an unrecognised filter it gets FilterIndex as it stood.
        if (mode_ == Mode::Save && SaveName)
            chosen = SaveName(chosen, index >= 0 ? index + 1 : FilterIndex);
        if (mode_ == Mode::Save && OverwritePrompt && QFileInfo::exists(chosen)) {
            // The second button, No, is the default, so pressing Enter at once does not replace
            // the file.
            const int answer = win::MessageBox(
                owner, QStringLiteral("%1 existiert bereits.\nWollen Sie die Datei ersetzen?").arg(QFileInfo(chosen).fileName()),
                dialog.windowTitle(), win::MB_YESNO | win::MB_ICONWARNING | win::MB_DEFBUTTON2);
            if (answer != win::IDYES) {
                FileName = chosen;
                continue;
            }
        }
        FileName = chosen;
        // The 0-based position becomes 1-based: the second filter gives 2. An unrecognised one
        // leaves FilterIndex alone.
        if (index >= 0)
            FilterIndex = index + 1;
        return true;
    }
}

const QList<QColor>& FontDialogColors()
{
    // The order is fixed: FontDialog::ColorNames is matched to it by position.
    static const QList<QColor> colors = {
        QColor(0, 0, 0),       QColor(128, 0, 0),   QColor(0, 128, 0),   QColor(128, 128, 0),
        QColor(0, 0, 128),     QColor(128, 0, 128), QColor(0, 128, 128), QColor(128, 128, 128),
        QColor(192, 192, 192), QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(0, 0, 255),     QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 255),
    };
    return colors;
}

namespace {

QIcon swatch(const QColor& color)
{
    QPixmap pixmap(16, 12);
    pixmap.fill(color);
    QPainter p(&pixmap);
    p.setPen(QColor(96, 96, 96));
    // One less each way, as a one-pixel outline covers one pixel more than the rectangle's size:
    // 15 by 11 fills 16 by 12.
    p.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

// Adds the colour list under Qt's effects (the group holding the strike-out
// and underline boxes) and shows the sample in the chosen colour.
QComboBox* addColorList(QFontDialog& dialog, const FontDialog& component, const QColor& current)
{
    QGroupBox* effects = nullptr;
    QLineEdit* sample = nullptr;
    // The dialog's group boxes are told apart by content: the first one with check boxes is the
    // effects group, and the sample is a line edit in one without. Either may stay null, which the
    // code below allows for.
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        if (!effects && !box->findChildren<QCheckBox*>().isEmpty())
            effects = box;
        else if (!sample && box->findChildren<QCheckBox*>().isEmpty())
            sample = box->findChild<QLineEdit*>();
    }
    auto* list = new QComboBox(effects ? static_cast<QWidget*>(effects) : &dialog);
    list->setObjectName(QStringLiteral("Color"));
    const QList<QColor>& colors = FontDialogColors();
    for (int i = 0; i < colors.size(); ++i) {
        // Too few names are fine: entry 1 without a name shows "#800000".
        const QString name = i < component.ColorNames.size() ? component.ColorNames[i] : colors[i].name();
        list->addItem(swatch(colors[i]), name, colors[i]);
    }
    int index = list->findData(current);
    // A colour that is none of the sixteen becomes an entry at index 16, so that accepting the
    // dialog unchanged returns it as it was.
    if (index < 0) {
        list->addItem(swatch(current), component.OtherColorName, current);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
    auto* label = new QLabel(component.ColorLabel, list->parentWidget());
    label->setBuddy(list);
    list->setAccessibleName(QString(component.ColorLabel).remove(u'&').remove(u':'));
    if (effects && effects->layout()) {
        effects->layout()->addWidget(label);
        effects->layout()->addWidget(list);
    } else if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(list, row, 1);
    }
    const auto showSample = [sample, list] {
        if (!sample)
            return;
        QPalette palette = sample->palette();
        palette.setColor(QPalette::Text, list->currentData().value<QColor>());
        sample->setPalette(palette);
    };
    // The selection was set before the signal is connected, so the first colouring is done by
    // hand.
    showSample();
    QObject::connect(list, &QComboBox::currentIndexChanged, list, showSample);
    return list;
}

}  // namespace

bool FontDialog::Execute(QWidget* owner)
{
    QFont f(Font.Name);
    f.setPointSize(Font.Size > 0 ? Font.Size : 8);
    f.setBold(Font.Bold);
    f.setItalic(Font.Italic);
    f.setUnderline(Font.Underline);
    f.setStrikeOut(Font.StrikeOut);
    QFontDialog dialog(f, owner);
    dialog.setObjectName(objectName());
    dialog.setOption(QFontDialog::DontUseNativeDialog, true);
    QComboBox* colorList = addColorList(dialog, *this, Font.Color);
    if (win::ShowModal(dialog) != QDialog::Accepted)
        return false;
    Font.Color = colorList->currentData().value<QColor>();
    const QFont chosen = dialog.selectedFont();
    Font.Name = chosen.family();
    // pointSize() is -1 for a font sized in pixels; the earlier size is then kept.
    Font.Size = chosen.pointSize() > 0 ? chosen.pointSize() : Font.Size;
    Font.Bold = chosen.bold();
    Font.Italic = chosen.italic();
    Font.Underline = chosen.underline();
    Font.StrikeOut = chosen.strikeOut();
    return true;
}

bool ColorDialog::Execute(QWidget* owner)
{
    QColorDialog dialog(Color, owner);
    dialog.setObjectName(objectName());
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (win::ShowModal(dialog) != QDialog::Accepted)
        return false;
    // Reached only on acceptance; cancelling leaves Color as it was.
    Color = dialog.selectedColor();
    return true;
}

}  // namespace ui
