// The maker's web page addresses, kept in one place: string values under the
// program's settings key ("WebPageEnglish", "WebPageGerman"), with our
// defaults where a value is missing or is no plain web address. Opening
// one goes to the desktop's browser (the shell's "open" verb).
#pragma once

#include <QUrl>

#include <functional>

class QWidget;

// The page for the program's language: English when english is set.
QUrl MakerWebPage(bool english);

// An http or https address with a host, and nothing that could make it show
// another host than the one it opens: no user name or password before the
// host, no control or direction-changing characters anywhere.
bool IsPlainWebAddress(const QUrl& address);

// Hands address to the desktop's browser; false when it could not be handed
// on. Anything but a plain web address is refused.
bool OpenWebPage(const QUrl& address);

// Opens the maker's page of the program's language; when no browser could
// be started, tells the user so and which address to open by hand.
void OpenMakerWebPage(QWidget* owner);

// How an address is shown to the user: as it will be opened, its host
// spelled out in ASCII where the name holds other characters.
QString ShownAddress(const QUrl& address);

// Tests see the addresses that would be opened instead; an empty opener
// restores the browser. Returns the opener installed before.
using TWebPageOpener = std::function<bool(const QUrl&)>;
TWebPageOpener SetWebPageOpener(TWebPageOpener opener);
