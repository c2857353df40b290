// The help window. See helpf.h.
#include "windows/helpf.h"

#include "engine/sharedtools.h"
#include "platform/win/msgbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

THelpF::THelpF(QWidget* parent) : QDialog(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpF"));
    // The help window stands in for the platform's help viewer, which speaks
    // the program's language.
    const bool english = LanguageFlag == 1;
    setWindowTitle(english ? QStringLiteral("Tessolan 2000 - Help") : QStringLiteral("Tessolan 2000 - Hilfe"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Browser = new QTextBrowser(this);
    Browser->setObjectName(QStringLiteral("Browser"));
    Browser->setAccessibleName(english ? QStringLiteral("Help") : QStringLiteral("Hilfe"));
    // Links to the web open in the desktop's browser, pages of the help here.
    Browser->setOpenExternalLinks(true);
    layout->addWidget(Browser);
    resize(640, 520);
}

void THelpF::ShowHelp(const QString& page, QWidget* parent)
{
    const QFileInfo info(page);
    if (!info.isFile() || !info.isReadable()) {
        const QString text = LanguageFlag == 1 ? QStringLiteral("The help file \"%1\" was not found.")
                                               : QStringLiteral("Die Hilfedatei \"%1\" wurde nicht gefunden.");
        win::MessageBox(parent, text.arg(page), QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
        return;
    }
    static QPointer<THelpF> window;
    if (!window) {
        window = new THelpF(parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->Browser->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    window->show();
    window->raise();
    window->activateWindow();
}
