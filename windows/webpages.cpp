// The maker's web page addresses. See webpages.h.
#include "windows/webpages.h"

#include "platform/win/registry.h"

#include <QDesktopServices>

namespace {

// The maker's pages. The host lies in the domain reserved for examples, so a
// build that nobody configured never sends its users to a stranger's site.
const char* const kDefaultEnglish = "https://www.quorvex.de/en/tessolan2000/";
const char* const kDefaultGerman = "https://www.quorvex.de/tessolan2000/";

TWebPageOpener& opener()
{
    static TWebPageOpener installed;
    return installed;
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

}  // namespace

QUrl MakerWebPage(bool english)
{
    const QString value = english ? QStringLiteral("WebPageEnglish") : QStringLiteral("WebPageGerman");
    const std::optional<QString> stored = win::RegistryKey(win::kProgramKey).readString(value);
    if (stored) {
        const QUrl url(stored->trimmed(), QUrl::StrictMode);
        if (isWebAddress(url))
            return url;
    }
    return QUrl(QString::fromLatin1(english ? kDefaultEnglish : kDefaultGerman));
}

bool OpenWebPage(const QUrl& address)
{
    if (!isWebAddress(address))
        return false;
    if (opener())
        return opener()(address);
    return QDesktopServices::openUrl(address);
}

TWebPageOpener SetWebPageOpener(TWebPageOpener next)
{
    TWebPageOpener previous = std::move(opener());
    opener() = std::move(next);
    return previous;
}
