// The maker's web page addresses. See webpages.h.
#include "windows/webpages.h"

#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"
#include "platform/win/registry.h"

#include <QDesktopServices>

namespace {

// Our pages lie in a domain reserved for examples (RFC 2606): a build that
// nobody configured never sends its users to a stranger's site. The real
// addresses are a setting.
const char* const kDefaultEnglish = "https://www.quorvex.example/en/tessolan2000/";
const char* const kDefaultGerman = "https://www.quorvex.example/tessolan2000/";

TWebPageOpener& opener()
{
    static TWebPageOpener installed;
    return installed;
}

// Characters that change what a reader sees without being seen: controls,
// and the marks, embeddings, overrides and isolates of bidirectional text.
bool hasHiddenCharacters(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || u == 0x061C
            || (u >= 0x200E && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            return true;
    }
    return false;
}

}  // namespace

bool IsPlainWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty() && url.userInfo().isEmpty()
           && !hasHiddenCharacters(url.toString(QUrl::FullyDecoded));
}

QUrl MakerWebPage(bool english)
{
    const QString value = english ? QStringLiteral("WebPageEnglish") : QStringLiteral("WebPageGerman");
    const std::optional<QString> stored = win::RegistryKey(win::kProgramKey).readString(value);
    if (stored && !hasHiddenCharacters(stored->trimmed())) {
        const QUrl url(stored->trimmed(), QUrl::StrictMode);
        if (IsPlainWebAddress(url))
            return url;
    }
    return QUrl(QString::fromLatin1(english ? kDefaultEnglish : kDefaultGerman));
}

QString ShownAddress(const QUrl& address)
{
    QUrl shown = address;
    // A host in other letters than ASCII may look like another one; its
    // ASCII form is the name that is really looked up.
    shown.setHost(address.host(QUrl::EncodeUnicode));
    return shown.toString();
}

bool OpenWebPage(const QUrl& address)
{
    if (!IsPlainWebAddress(address))
        return false;
    if (opener())
        return opener()(address);
    return QDesktopServices::openUrl(address);
}

void OpenMakerWebPage(QWidget* owner)
{
    const QUrl page = MakerWebPage(LanguageFlag == 1);
    if (OpenWebPage(page))
        return;
    const QString text = LanguageFlag == 1
                             ? QStringLiteral("No web browser could be started.\nThe page is at:\n\n%1")
                             : QStringLiteral("Es konnte kein Web-Browser gestartet werden.\nDie Seite finden Sie unter:\n\n%1");
    win::MessageBox(owner, text.arg(ShownAddress(page)), QStringLiteral("Tessolan 2000"),
                    win::MB_OK | win::MB_ICONINFORMATION);
}

TWebPageOpener SetWebPageOpener(TWebPageOpener next)
{
    TWebPageOpener previous = std::move(opener());
    opener() = std::move(next);
    return previous;
}
