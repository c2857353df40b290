// Window translation from the language file: every window replaces its
// German caption and its components' captions, hints and list entries with
// the texts of its section of the language file.
#pragma once

#include <QSet>
#include <QString>

class QWidget;

// The language file shipped beside the program.
inline const QString kLanguageFileName = QStringLiteral("TESSOLANE.INI");

// Translates form from ProgramFolder() + languageFile. The section is the
// form's name; keys are the form's name (its caption), component names
// (captions), name + "Hint" (speed buttons and combo boxes showing hints),
// radio group name + "Items" + n from 1 and combo box name + "Item" + n
// from 0 (entries). When the file does not exist nothing is changed.
void TranslateForm(QWidget* form, const QString& languageFile);

// Every key (upper-cased) that TranslateForm would read for form as it
// stands: what a language file section may hold for the window.
QSet<QString> TranslationKeys(QWidget* form);
