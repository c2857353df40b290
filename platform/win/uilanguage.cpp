// The platform layer's language. See uilanguage.h.
#include "platform/win/uilanguage.h"

namespace win {
namespace {

// Keeps one query for the whole process and runs it anew for each text, so no language is
// remembered here. As a function's static it exists before its first use.
UiLanguageQuery& query()
{
    static UiLanguageQuery q;
    return q;
}

}  // namespace

UiLanguageQuery SetUiLanguageQuery(UiLanguageQuery next)
{
    UiLanguageQuery previous = std::move(query());
    query() = std::move(next);
    return previous;
}

UiLanguage CurrentUiLanguage()
{
    return query() ? query()() : UiLanguage::German;
}

QString UiText(const char* german, const char* english)
{
    return QString::fromUtf8(CurrentUiLanguage() == UiLanguage::English ? english : german);
}

}  // namespace win
