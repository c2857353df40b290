// The language of the texts this layer shows in place of the platform's own:
// the standard buttons of message boxes, the file dialogs' prompts, the
// Source Manager's windows. On the original platform those follow the
// user's language; here they follow the program's. The program tells this
// layer through a query, so a change of its language is seen at once, also
// by the libraries that share this layer (the Source Manager, Melvoran).
#pragma once

#include <QString>

#include <functional>

namespace win {

enum class UiLanguage { German, English };

// German while no query is installed (a library used on its own).
using UiLanguageQuery = std::function<UiLanguage()>;
// Installs the query; an empty one restores German. Returns the one before.
UiLanguageQuery SetUiLanguageQuery(UiLanguageQuery query);
UiLanguage CurrentUiLanguage();

// One of two texts (UTF-8), by the current language.
QString UiText(const char* german, const char* english);

}  // namespace win
