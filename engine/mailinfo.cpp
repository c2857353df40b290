// Mail settings. See mailinfo.h.
//
// Unlike the first version, the password is not scrambled into the settings
// file (a scrambler with built-in constants hides nothing), and each value is
// read on its own: one unreadable value does not blank the ones after it.
// A password that is replaced or let go is overwritten first, so that no copy
// stays behind in freed memory.
#include "engine/mailinfo.h"

#include "engine/secretstore.h"
#include "platform/win/registry.h"

namespace {

const char* const kValueNames[] = {"MailName", "MailOut", "MailIn", "MailPassword", "MailBenutzername", "MailAdresse"};
const QString kAllowPlainName = QStringLiteral("MailAllowPlain");

}  // namespace

TMailInfo::TMailInfo()
{
    LoadSaveMail(false);
}

TMailInfo::~TMailInfo()
{
    LoadSaveMail(true);
    WipeSecret(MailPassword);
}

QString& TMailInfo::field(Field f)
{
    switch (f) {
    case kName: return MailName;
    case kOut: return MailOut;
    case kIn: return MailIn;
    case kPassword: return MailPassword;
    case kBenutzername: return MailBenutzername;
    case kAdresse:
    case kFieldCount: break;
    }
    return MailAdresse;
}

void TMailInfo::set(Field f, const QString& value)
{
    // The old text stays held here until the new one is in place (value may
    // be the field itself), then a password's is overwritten unless still shared.
    QString old = field(f);
    field(f) = value;
    if (f == kPassword)
        WipeSecret(old);
    storable_[f] = true;
}

void TMailInfo::lookUpPassword()
{
    const TSecretStore::Lookup found = SecretStore().lookup(win::kProgramKey, QString::fromLatin1(kValueNames[kPassword]));
    if (found.status != TSecretStore::Status::Unavailable) {
        WipeSecret(MailPassword);
        MailPassword = found.value;
        storable_[kPassword] = true;
    }
}

void TMailInfo::LoadPassword()
{
    if (!PasswordKnown())
        lookUpPassword();
}

void TMailInfo::LoadSaveMail(bool save)
{
    const win::RegistryKey key(win::kProgramKey);
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = static_cast<Field>(i);
        const QString name = QString::fromLatin1(kValueNames[i]);
        if (f == kPassword) {
            // A password never looked up is left as it is stored.
            if (!storable_[f])
                continue;
            if (!save)
                lookUpPassword();
            else if (MailPassword.isEmpty())
                SecretStore().clear(win::kProgramKey, name);
            else
                SecretStore().store(win::kProgramKey, name, MailPassword);
            continue;
        }
        if (save) {
            if (storable_[f])
                key.writeString(name, field(f));
        } else if (!key.valueExists(name)) {
            field(f).clear();
            storable_[f] = true;
        } else if (const std::optional<QString> v = key.readString(name)) {
            field(f) = *v;
            storable_[f] = true;
        }
    }
    if (save) {
        if (allowPlainStorable_)
            key.writeInteger(kAllowPlainName, MailAllowPlain ? 1 : 0);
    } else if (!key.valueExists(kAllowPlainName)) {
        MailAllowPlain = false;
        allowPlainStorable_ = true;
    } else if (const std::optional<std::int32_t> v = key.readInteger(kAllowPlainName)) {
        // Only an explicit 1 allows the clear.
        MailAllowPlain = *v == 1;
        allowPlainStorable_ = true;
    }
}

void TMailInfo::SetMailName(const QString& value)
{
    set(kName, value);
}

void TMailInfo::SetMailOut(const QString& value)
{
    set(kOut, value);
}

void TMailInfo::SetMailIn(const QString& value)
{
    set(kIn, value);
}

void TMailInfo::SetMailPassword(const QString& value)
{
    set(kPassword, value);
}

void TMailInfo::SetMailBenutzername(const QString& value)
{
    set(kBenutzername, value);
}

void TMailInfo::SetMailAdresse(const QString& value)
{
    set(kAdresse, value);
}

void TMailInfo::SetMailAllowPlain(bool value)
{
    MailAllowPlain = value;
    allowPlainStorable_ = true;
}
