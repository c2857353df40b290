// Mail settings: load and store of the six values, each on its own, with the
// password in the secret store (a store in memory here; the real Secret
// Service is tested by mail_secret_service) and never in the settings file.
#include "engine/mailinfo.h"
#include "engine/secretstore.h"
#include "platform/win/registry.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <memory>

namespace {

class MemorySecrets : public TSecretStore {
public:
    bool available = true;
    std::map<QString, QString> secrets;
    int writes = 0;
    int lookups = 0;

    Lookup lookup(const QString& key, const QString& name) override
    {
        ++lookups;
        if (!available)
            return {Status::Unavailable, {}};
        const auto it = secrets.find(key + u'|' + name);
        if (it == secrets.end())
            return {Status::NotFound, {}};
        // A copy of its own, as a real store hands out.
        return {Status::Found, QString(it->second.constData(), it->second.size())};
    }
    bool store(const QString& key, const QString& name, const QString& value) override
    {
        if (!available)
            return false;
        ++writes;
        secrets[key + u'|' + name] = value;
        return true;
    }
    bool clear(const QString& key, const QString& name) override
    {
        if (!available)
            return false;
        ++writes;
        secrets.erase(key + u'|' + name);
        return true;
    }
};

class MailInfoTest : public ::testing::Test {
protected:
    MailInfoTest() { previous_ = SetSecretStore(&secrets); }
    ~MailInfoTest() override { SetSecretStore(previous_); }
    QByteArray settingsFile() const { return testsupport::ReadFile(win::RegistryKey(win::kProgramKey).filePath()); }

    testsupport::ScopedFolders folders;
    MemorySecrets secrets;
    TSecretStore* previous_ = nullptr;
    const win::RegistryKey key{win::kProgramKey};
};

TEST_F(MailInfoTest, NothingStoredGivesEmptyFieldsAndTheEndWritesFiveEmptyValues)
{
    {
        TMailInfo m;
        for (const QString* f : {&m.MailName, &m.MailOut, &m.MailIn, &m.MailPassword, &m.MailBenutzername, &m.MailAdresse})
            EXPECT_TRUE(f->isEmpty());
    }
    for (const char* name : {"MailName", "MailOut", "MailIn", "MailBenutzername", "MailAdresse"})
        EXPECT_EQ(key.readString(QString::fromLatin1(name)), QString()) << name;
    EXPECT_FALSE(key.valueExists(QStringLiteral("MailPassword")));
    EXPECT_TRUE(secrets.secrets.empty());  // an empty password is no secret
}

TEST_F(MailInfoTest, SettingsRoundTripWithThePasswordOutsideTheSettingsFile)
{
    {
        TMailInfo m;
        m.SetMailName(QStringLiteral("anna"));
        m.SetMailOut(QStringLiteral("smtp.example.org"));
        m.SetMailIn(QStringLiteral("pop.example.org"));
        m.SetMailPassword(QStringLiteral("Geheim=42;[x]"));
        m.SetMailBenutzername(QStringLiteral("Anna Müller"));
        m.SetMailAdresse(QStringLiteral("anna@example.org"));
        m.LoadSaveMail(true);
    }
    TMailInfo again;
    again.LoadPassword();
    EXPECT_EQ(again.MailName, QStringLiteral("anna"));
    EXPECT_EQ(again.MailOut, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(again.MailIn, QStringLiteral("pop.example.org"));
    EXPECT_EQ(again.MailPassword, QStringLiteral("Geheim=42;[x]"));
    EXPECT_EQ(again.MailBenutzername, QStringLiteral("Anna Müller"));
    EXPECT_EQ(again.MailAdresse, QStringLiteral("anna@example.org"));
    EXPECT_FALSE(settingsFile().contains("Geheim"));
    EXPECT_FALSE(key.valueExists(QStringLiteral("MailPassword")));
    EXPECT_EQ(secrets.lookup(win::kProgramKey, QStringLiteral("MailPassword")).value, QStringLiteral("Geheim=42;[x]"));

    again.SetMailPassword(QString());  // clearing the password removes the secret
    again.LoadSaveMail(true);
    EXPECT_EQ(secrets.lookup(win::kProgramKey, QStringLiteral("MailPassword")).status, TSecretStore::Status::NotFound);
}

TEST_F(MailInfoTest, AnUnreadableValueBlanksNoOtherAndIsNotOverwritten)
{
    key.writeString(QStringLiteral("MailName"), QStringLiteral("anna"));
    key.writeInteger(QStringLiteral("MailOut"), 25);  // of another type
    key.writeString(QStringLiteral("MailIn"), QStringLiteral("pop.example.org"));
    key.writeString(QStringLiteral("MailAdresse"), QStringLiteral("anna@example.org"));
    {
        TMailInfo m;
        EXPECT_EQ(m.MailName, QStringLiteral("anna"));
        EXPECT_EQ(m.MailOut, QString());
        EXPECT_EQ(m.MailIn, QStringLiteral("pop.example.org"));
        EXPECT_EQ(m.MailAdresse, QStringLiteral("anna@example.org"));
        m.SetMailAdresse(QStringLiteral("anna@example.com"));
    }
    EXPECT_EQ(key.readInteger(QStringLiteral("MailOut")), 25);
    EXPECT_EQ(key.readString(QStringLiteral("MailAdresse")), QStringLiteral("anna@example.com"));
    EXPECT_EQ(key.readString(QStringLiteral("MailBenutzername")), QString());

    {
        TMailInfo m;
        m.SetMailOut(QStringLiteral("smtp.example.org"));  // a value the user set is stored
    }
    EXPECT_EQ(key.readString(QStringLiteral("MailOut")), QStringLiteral("smtp.example.org"));
}

TEST_F(MailInfoTest, WithoutASecretServiceThePasswordLivesForThisRunOnly)
{
    secrets.secrets[win::kProgramKey + QStringLiteral("|MailPassword")] = QStringLiteral("stored");
    secrets.available = false;
    {
        TMailInfo m;
        m.LoadPassword();
        EXPECT_EQ(m.MailPassword, QString());
        EXPECT_FALSE(m.PasswordKnown());
        m.SetMailPassword(QStringLiteral("typed"));
        m.LoadSaveMail(true);
        EXPECT_EQ(m.MailPassword, QStringLiteral("typed"));
        m.LoadSaveMail(false);  // a reload keeps it
        EXPECT_EQ(m.MailPassword, QStringLiteral("typed"));
    }
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_FALSE(settingsFile().contains("typed"));
    EXPECT_FALSE(key.valueExists(QStringLiteral("MailPassword")));

    // A password that could not be read is not replaced by an empty one.
    secrets.available = true;
    EXPECT_EQ(secrets.lookup(win::kProgramKey, QStringLiteral("MailPassword")).value, QStringLiteral("stored"));
}

TEST_F(MailInfoTest, ThePasswordIsLookedUpWhenFirstNeededNotWhenTheSettingsLoad)
{
    secrets.secrets[win::kProgramKey + QStringLiteral("|MailPassword")] = QStringLiteral("stored");
    {
        // Created and let go untouched: no lookup, and the stored password
        // is neither read nor replaced.
        TMailInfo m;
        EXPECT_EQ(secrets.lookups, 0);
        EXPECT_FALSE(m.PasswordKnown());
        EXPECT_EQ(m.MailPassword, QString());
        m.SetMailOut(QStringLiteral("smtp.example.org"));
        m.LoadSaveMail(true);
        m.LoadSaveMail(false);
        EXPECT_EQ(secrets.lookups, 0);
    }
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_EQ(secrets.secrets.begin()->second, QStringLiteral("stored"));

    TMailInfo m;
    m.LoadPassword();
    EXPECT_EQ(m.MailPassword, QStringLiteral("stored"));
    EXPECT_TRUE(m.PasswordKnown());
    m.LoadPassword();
    EXPECT_EQ(secrets.lookups, 1) << "once known, it is not asked for again";

    // Without an answer it is asked for again next time.
    TMailInfo later;
    secrets.available = false;
    later.LoadPassword();
    EXPECT_EQ(later.MailPassword, QString());
    secrets.available = true;
    later.LoadPassword();
    EXPECT_EQ(later.MailPassword, QStringLiteral("stored"));
    EXPECT_EQ(secrets.lookups, 3);
}

TEST_F(MailInfoTest, OnlyAnExplicitSettingAllowsUnencryptedServers)
{
    {
        TMailInfo m;
        EXPECT_FALSE(m.MailAllowPlain) << "off by default";
    }
    EXPECT_EQ(key.readInteger(QStringLiteral("MailAllowPlain")), 0);
    {
        TMailInfo m;
        m.SetMailAllowPlain(true);
        m.LoadSaveMail(true);
    }
    EXPECT_EQ(key.readInteger(QStringLiteral("MailAllowPlain")), 1);
    EXPECT_TRUE(TMailInfo().MailAllowPlain);

    // Anything but a stored 1 leaves it off; a value of another type is
    // left as it is.
    const std::pair<std::int32_t, bool> numbers[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
    for (const auto& [stored, allowed] : numbers) {
        key.writeInteger(QStringLiteral("MailAllowPlain"), stored);
        EXPECT_EQ(TMailInfo().MailAllowPlain, allowed) << stored;
    }
    key.writeString(QStringLiteral("MailAllowPlain"), QStringLiteral("1"));
    {
        TMailInfo m;
        EXPECT_FALSE(m.MailAllowPlain);
    }
    EXPECT_EQ(key.readString(QStringLiteral("MailAllowPlain")), QStringLiteral("1"));
}

#ifdef TESS_ADDRESS_SANITIZER
// The watch on freed memory needs the address sanitizer's allocator hooks.
TEST_F(MailInfoTest, NoCopyOfThePasswordStaysBehindInFreedMemory)
{
    ASSERT_TRUE(testsupport::ScopedFreedMemoryWatch::available());
    // Made at run time, so that every copy in memory is one the code made;
    // the test's own copies live until the watch has ended.
    const QString stored = QStringLiteral("Alt-%1-Kennwort").arg(0x5EC2E7, 0, 16);
    const QString typed = QStringLiteral("Neu-%1-Kennwort").arg(0x7E57ED, 0, 16);
    secrets.secrets[win::kProgramKey + QStringLiteral("|MailPassword")] = stored;
    const QString emptied;
    std::vector<QString> keptByTheStore;
    {
        std::vector<QByteArray> patterns;
        for (const QString& p : {stored, typed}) {
            patterns.push_back(p.toUtf8());
            patterns.emplace_back(reinterpret_cast<const char*>(p.utf16()), p.size() * 2);
        }
        testsupport::ScopedFreedMemoryWatch watch(patterns);
        {
            TMailInfo m;
            m.LoadPassword();  // "stored" into a string of its own
            ASSERT_EQ(m.MailPassword, stored);
            m.SetMailPassword(QString(typed.constData(), typed.size()));  // replaces it
            m.LoadSaveMail(true);
            keptByTheStore.push_back(secrets.secrets.begin()->second);
            m.LoadSaveMail(false);  // a reload replaces it again
            ASSERT_EQ(m.MailPassword, typed);
        }  // stored once more at the end, then gone
        keptByTheStore.push_back(secrets.secrets.begin()->second);
        EXPECT_EQ(watch.hits(), 0) << "freed blocks that still held the password";
    }
    EXPECT_EQ(secrets.secrets.begin()->second, typed);
}
#endif

}  // namespace
