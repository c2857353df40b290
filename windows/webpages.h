// The maker's web page addresses, kept in one place: string values under the
// program's settings key ("WebPageEnglish", "WebPageGerman"), with our
// defaults where a value is missing or is not an http(s) address. Opening
// one goes to the desktop's browser (the shell's "open" verb).
#pragma once

#include <QUrl>

#include <functional>

// The page for the program's language: English when english is set.
QUrl MakerWebPage(bool english);

// Hands address to the desktop's browser; false when it could not be handed
// on. Anything but an http or https address is refused.
bool OpenWebPage(const QUrl& address);

// Tests see the addresses that would be opened instead; an empty opener
// restores the browser. Returns the opener installed before.
using TWebPageOpener = std::function<bool(const QUrl&)>;
TWebPageOpener SetWebPageOpener(TWebPageOpener opener);
