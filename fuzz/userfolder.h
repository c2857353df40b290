// The private user folder of a fuzz process that runs the program's code:
// made on first use (the name of the first call counts), the shared tools
// and device tables set up in it, every message box answered with its
// default button, as a user would, in English.
#pragma once

#include "engine/paperformats.h"
#include "engine/sharedtools.h"
#include "fuzz/scratchdir.h"
#include "platform/win/msgbox.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace fuzzscratch {

inline const QString& UserFolder(const QString& name)
{
    static QTemporaryDir dir(Template(name));
    static const bool ready = [] {
        qputenv("TESSOLAN_USER_FOLDER", QFile::encodeName(dir.path()));
        win::SetMessageBoxHandler([](const win::MessageBoxCall& call) { return win::DefaultButtonOf(call.flags); });
        LanguageFlag = 1;
        InitSharedTools();
        InitDeviceTables();
        return true;
    }();
    static const QString path = (void(ready), dir.path() + QStringLiteral("/"));
    return path;
}

}  // namespace fuzzscratch
