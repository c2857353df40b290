// The library's warning box: no owner, caption "MELVORAN.DLL", task-modal
// with the warning icon and an OK button. Every text in it is German.
#pragma once

#include <QString>
#include <QStringList>

namespace melvoran {

void Warn(const QString& text);
void WarnAll(const QStringList& texts);

}  // namespace melvoran
