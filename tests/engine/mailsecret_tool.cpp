// Helper of the Secret Service test: stores the mail settings with a password
// ("save <password>"), prints the password a fresh start reads ("load"),
// tells whether a Secret Service answers ("probe", exit 77 when none does),
// or stores and loads a password and checks that no freed block of ours
// still holds it ("wipe <password>", exit 77 without the sanitizer's hooks).
#include "engine/mailinfo.h"
#include "engine/secretstore.h"
#include "platform/win/registry.h"
#include "tests/support/testsupport.h"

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
        TMailInfo mail;
        mail.LoadPassword();
        std::printf("%s\n", mail.MailPassword.toUtf8().constData());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "wipe") == 0) {
        if (!testsupport::ScopedFreedMemoryWatch::available())
            return 77;
        const QString password = QString::fromUtf8(argv[2]);
        const QByteArray utf8 = password.toUtf8();
        const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
        bool same = false;
        int hits = 0;
        {
            testsupport::ScopedFreedMemoryWatch watch({utf8, utf16});
            {
                TMailInfo mail;
                mail.SetMailPassword(password);
                mail.LoadSaveMail(true);
            }
            {
                TMailInfo mail;
                mail.LoadPassword();
                same = mail.MailPassword == password;
            }
            hits = watch.hits();
        }
        if (!same)
            std::fprintf(stderr, "the password did not read back\n");
        if (hits)
            std::fprintf(stderr, "%d freed blocks still held the password\n", hits);
        return same && hits == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s probe | save <password> | load | wipe <password>\n", argv[0]);
    return 2;
}
