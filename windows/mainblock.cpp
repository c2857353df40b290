// The main block. See mainblock.h.
#include "windows/mainblock.h"

#include "engine/jobfile.h"
#include "engine/sharedtools.h"
#include "platform/print/printer.h"
#include "platform/win/msgbox.h"
#include "platform/win/programend.h"
#include "platform/win/regularfile.h"
#include "platform/win/runninglock.h"
#include "windows/lupefrm.h"
#include "windows/mailf.h"
#include "windows/tessolanf.h"
#include "windows/tipf.h"

#include <QApplication>
#include <QTimer>

#include <memory>

const char* const kNoPrinterText =
    "Sie haben keinen Druckertreiber installiert! Dieses Programm benötigt zwingend einen installierten "
    "Druckertreiber. Tessolan 2.0 kann daher nicht ausgeführt werden!";
const char* const kAlreadyRunningText =
    "Tessolan 2000 wird bereits ausgeführt! Das Programm kann nicht mehrfach gestartet werden!";

TStartChecks SystemStartChecks()
{
    return TStartChecks{
        [] { return !print::InstalledPrinters().isEmpty(); },
        [] {
            if (!win::AcquireRunningLock())
                return false;
            // Only the copy that holds the running lock cleans up, and only
            // what no living copy holds: a copy that is refused touches
            // nothing of the one that runs.
            RemoveAbandonedScratchFolders();
            TMailF::RemoveAbandonedAttachmentFolders();
            return true;
        },
    };
}

namespace {

void refuse(const char* text)
{
    win::MessageBox(nullptr, QString::fromUtf8(text), QStringLiteral("Tessolan 2000"),
                    win::MB_OK | win::MB_ICONEXCLAMATION);
}

}  // namespace

int RunMainBlock(QApplication& app, const QStringList& arguments, const TStartChecks& checks)
{
    if (!checks.PrinterInstalled || !checks.PrinterInstalled()) {
        refuse(kNoPrinterText);
        return win::kExitRefused;
    }
    if (!checks.ClaimSingleInstance || !checks.ClaimSingleInstance()) {
        refuse(kAlreadyRunningText);
        return win::kExitRefused;
    }
    app.setApplicationDisplayName(QStringLiteral("Tessolan 2000"));
    // A settings, profile, language or tips file that is there but was not
    // read (no regular file, far too large) is told once the event loop runs,
    // never from inside the read; reads at start have waited for this.
    QObject notices;
    const win::UnreadFileNotifier previousNotifier =
        win::SetUnreadFileNotifier([&notices](const QString& path, win::ReadRefusal why) {
            QTimer::singleShot(0, &notices, [path, why] {
                win::MessageBox(nullptr, win::UnreadFileText(path, why, LanguageFlag == 1),
                                QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
            });
        });
    struct RestoreNotifier {
        const win::UnreadFileNotifier& previous;
        ~RestoreNotifier() { win::SetUnreadFileNotifier(previous); }
    } restoreNotifier{previousNotifier};
    try {
        auto window = std::make_unique<TTessolanF>(arguments);
        auto lupe = std::make_unique<TfrmLupe>();
        frmLupe = lupe.get();
        window->show();
        const int code = app.exec();
        // A tips window left open stores its switch and place as it goes.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* tips = qobject_cast<TTipF*>(w))
                delete tips;
        }
        frmLupe = nullptr;
        lupe.reset();
        window.reset();
        return code;
    } catch (const win::ProgramEnd& end) {
        frmLupe = nullptr;
        return end.code();
    }
}
