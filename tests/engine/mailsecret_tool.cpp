// Helper of the Secret Service test: stores the mail settings with a password
// ("save <password>"), prints the password a fresh start reads ("load"), or
// tells whether a Secret Service answers ("probe", exit 77 when none does).
#include "engine/mailinfo.h"
#include "engine/secretstore.h"
#include "platform/win/registry.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "probe") == 0) {
        const auto found = SecretStore().lookup(win::kProgramKey, QStringLiteral("Probe"));
        return found.status == TSecretStore::Status::Unavailable ? 77 : 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "save") == 0) {
        TMailInfo mail;
        mail.SetMailName(QStringLiteral("anna"));
        mail.SetMailPassword(QString::fromUtf8(argv[2]));
        mail.LoadSaveMail(true);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "load") == 0) {
        const TMailInfo mail;
        std::printf("%s\n", mail.MailPassword.toUtf8().constData());
        return 0;
    }
    std::fprintf(stderr, "usage: %s probe | save <password> | load\n", argv[0]);
    return 2;
}
