// The library's warning box. See warning.h.
#include "tiffconv/warning.h"

#include "platform/win/msgbox.h"

namespace melvoran {

void Warn(const QString& text)
{
    win::MessageBox(nullptr, text, QStringLiteral("MELVORAN.DLL"), win::MB_TASKMODAL | win::MB_ICONWARNING | win::MB_OK);
}

void WarnAll(const QStringList& texts)
{
    for (const QString& t : texts)
        Warn(t);
}

}  // namespace melvoran
