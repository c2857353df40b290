// Where the program keeps secrets: the desktop's Secret Service, reached
// through libsecret. A secret is named by the settings key and the value
// name it stands for, so that the settings keep their names while the
// secret itself never enters a settings file.
#pragma once

#include <QByteArray>
#include <QString>

class TSecretStore {
public:
    enum class Status {
        Found,
        NotFound,     // the service answered: no such secret
        Unavailable,  // no Secret Service answered
    };
    struct Lookup {
        Status status = Status::Unavailable;
        QString value;
    };

    virtual ~TSecretStore() = default;
    virtual Lookup lookup(const QString& key, const QString& name) = 0;
    // False when nothing was stored (no service, or it refused).
    virtual bool store(const QString& key, const QString& name, const QString& value) = 0;
    // Removes the secret; true when it is gone (or was never there).
    virtual bool clear(const QString& key, const QString& name) = 0;
};

// Overwrites a secret's characters before its memory goes back to the heap,
// then empties it. Only a buffer this string alone holds is overwritten; a
// buffer it shares with another string is left to that one.
void WipeSecret(QString& secret);
void WipeSecret(QByteArray& secret);

// The store in use: libsecret unless a test installed another.
TSecretStore& SecretStore();
// Installs store (nullptr: libsecret again); returns the one before.
TSecretStore* SetSecretStore(TSecretStore* store);
