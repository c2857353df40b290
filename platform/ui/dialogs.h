// The common dialogs as the original's non-visual dialog components: a
// component holds its settings (filter, default extension, file name, font,
// colour) and Execute runs the dialog through the modal seam (ShowModal), so
// tests answer it like any other dialog. The Qt dialog shown carries the
// component's objectName.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace ui {

// Turns the system's filter string ("Bitmaps (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg")
// into Qt name filters, one per description; each pattern matches its
// extension in any letter case ("*.VXZ" matches "job.vxz").
QStringList QtNameFilters(const QString& systemFilter);
// The patterns of entry index (1-based) of a system filter; empty when out of range.
QStringList FilterPatterns(const QString& systemFilter, int index);
// Whether a file name matches a pattern such as "*.VXZ", without regard to case.
bool MatchesPattern(const QString& fileName, const QString& pattern);

class FileDialog : public QObject {
    Q_OBJECT
public:
    enum class Mode { Open, Save };
    FileDialog(Mode mode, QObject* parent = nullptr);

    Mode mode() const { return mode_; }
    QString Filter;       // the system's form, "Description|*.ext|..."
    int FilterIndex = 1;  // 1-based; set to the chosen entry by Execute
    QString DefaultExt;   // without the dot; added to a name without extension
    QString FileName;     // preset and result
    QString Title;
    QString InitialDir;
    bool OverwritePrompt = false;  // save: ask before replacing a file
    // Save: the name to save under, given the name chosen and the filter
    // entry (1-based) chosen with it; the question before replacing a file
    // asks about this name. Unset: the name as chosen, with DefaultExt
    // added when it has no extension.
    std::function<QString(const QString& fileName, int filterIndex)> SaveName;

    // True when the user chose a file.
    bool Execute(QWidget* owner = nullptr);

private:
    void setUp(QFileDialog& dialog) const;

    Mode mode_;
};

// The font a font dialog edits: family, size in points, style, colour.
struct DialogFont {
    QString Name;
    int Size = 8;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    QColor Color = Qt::black;
};

// The font dialog edits the colour too, as the platform's did: a list of
// sixteen colours under the effects (with the font's own colour added when
// it is none of them). Its texts are the caller's, in the caller's language.
class FontDialog : public QObject {
    Q_OBJECT
public:
    explicit FontDialog(QObject* parent = nullptr) : QObject(parent) {}
    DialogFont Font;
    QString ColorLabel = QStringLiteral("&Farbe:");
    // The names of the sixteen colours (FontDialogColors order) and of a
    // colour that is none of them; missing names show the colour's code.
    QStringList ColorNames;
    QString OtherColorName = QStringLiteral("Benutzerdefiniert");
    bool Execute(QWidget* owner = nullptr);
};

// The sixteen colours a font dialog offers: black, maroon, green, olive,
// navy, purple, teal, grey, silver, red, lime, yellow, blue, fuchsia, aqua,
// white.
const QList<QColor>& FontDialogColors();

class ColorDialog : public QObject {
    Q_OBJECT
public:
    explicit ColorDialog(QObject* parent = nullptr) : QObject(parent) {}
    QColor Color = Qt::black;
    bool Execute(QWidget* owner = nullptr);
};

}  // namespace ui
