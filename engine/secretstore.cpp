// The Secret Service through libsecret. See secretstore.h.
#include "engine/secretstore.h"

#include "platform/win/laterlibrary.h"

// libsecret's headers use "signals" as a name; Qt defines it as a keyword.
#undef signals
#include <libsecret/secret.h>

#include <QByteArray>

#include <cstring>

namespace {

// libsecret, with the GIO stack under it, is loaded when a secret is first
// asked for, not with the program: most starts never touch a secret, and
// loading those libraries is a good part of what a start costs. Without it
// the secrets are unavailable, as without a Secret Service.
#define TESS_LIBSECRET_FUNCTIONS(X) \
    X(secret_password_lookup_sync) \
    X(secret_password_store_sync) \
    X(secret_password_clear_sync) \
    X(secret_password_free)

struct SecretLibrary {
    TESS_LATER_FUNCTIONS(TESS_LIBSECRET_FUNCTIONS)
    bool complete = false;
};

const SecretLibrary& secretLibrary()
{
    static const SecretLibrary library = [] {
        SecretLibrary loaded = win::LoadLater<SecretLibrary>("libsecret-1.so.0", [](void* h, SecretLibrary& l) {
            return TESS_LIBSECRET_FUNCTIONS(TESS_LATER_BIND) true;
        });
        if (!loaded.complete)
            qWarning("Secret Service: libsecret-1.so.0 cannot be loaded");
        return loaded;
    }();
    return library;
}

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "com.quorvex.Tessolan2.Setting",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"value", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

class LibsecretStore : public TSecretStore {
public:
    Lookup lookup(const QString& key, const QString& name) override
    {
        const QByteArray k = key.toUtf8();
        const QByteArray n = name.toUtf8();
        const SecretLibrary& lib = secretLibrary();
        Lookup result;
        if (!lib.complete) {
            result.status = Status::Unavailable;
            return result;
        }
        GError* error = nullptr;
        gchar* secret = lib.secret_password_lookup_sync(schema(), nullptr, &error, "key", k.constData(), "value",
                                                        n.constData(), nullptr);
        if (error) {
            qWarning("Secret Service: %s", error->message);
            g_error_free(error);
            result.status = Status::Unavailable;
        } else if (!secret) {
            result.status = Status::NotFound;
        } else {
            result.status = Status::Found;
            result.value = QString::fromUtf8(secret);
        }
        if (secret)
            lib.secret_password_free(secret);  // overwrites it before it is freed
        return result;
    }

    bool store(const QString& key, const QString& name, const QString& value) override
    {
        const QByteArray k = key.toUtf8();
        const QByteArray n = name.toUtf8();
        QByteArray v = value.toUtf8();
        const QByteArray label = QStringLiteral("Tessolan 2000: %1").arg(name).toUtf8();
        const SecretLibrary& lib = secretLibrary();
        if (!lib.complete) {
            WipeSecret(v);
            return false;
        }
        GError* error = nullptr;
        const gboolean ok =
            lib.secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(),
                                           nullptr, &error, "key", k.constData(), "value", n.constData(), nullptr);
        WipeSecret(v);
        if (error) {
            qWarning("Secret Service: %s", error->message);
            g_error_free(error);
            return false;
        }
        return ok;
    }

    bool clear(const QString& key, const QString& name) override
    {
        const QByteArray k = key.toUtf8();
        const QByteArray n = name.toUtf8();
        const SecretLibrary& lib = secretLibrary();
        if (!lib.complete)
            return false;
        GError* error = nullptr;
        lib.secret_password_clear_sync(schema(), nullptr, &error, "key", k.constData(), "value", n.constData(), nullptr);
        if (error) {
            qWarning("Secret Service: %s", error->message);
            g_error_free(error);
            return false;
        }
        return true;
    }
};

TSecretStore*& installed()
{
    static TSecretStore* s = nullptr;
    return s;
}

}  // namespace

void WipeSecret(QString& secret)
{
    // data() of a string that is not shared hands out its own buffer as is;
    // the capacity beyond the text may still hold a longer text of before.
    if (secret.capacity() > 0 && secret.isDetached())
        explicit_bzero(secret.data(), static_cast<std::size_t>(secret.capacity()) * sizeof(QChar));
    secret.clear();
}

void WipeSecret(QByteArray& secret)
{
    if (secret.capacity() > 0 && secret.isDetached())
        explicit_bzero(secret.data(), static_cast<std::size_t>(secret.capacity()));
    secret.clear();
}

TSecretStore& SecretStore()
{
    static LibsecretStore libsecret;
    return installed() ? *installed() : libsecret;
}

TSecretStore* SetSecretStore(TSecretStore* store)
{
    TSecretStore* previous = installed();
    installed() = store;
    return previous;
}
