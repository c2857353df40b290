// The user's e-mail settings: servers, names, address and the password for
// the log-in before sending. Loaded when created, stored when destroyed and
// whenever the settings dialog applies its e-mail page.
//
// The password lives in the desktop's Secret Service, never in the settings
// file. Where no Secret Service answers, it is kept for this run only. It is
// looked up when first needed (a send, the settings dialog), not at start:
// the Secret Service answers over D-Bus and may keep the caller waiting.
#pragma once

#include <QString>

#include <array>

class TMailInfo {
public:
    TMailInfo();
    virtual ~TMailInfo();
    TMailInfo(const TMailInfo&) = delete;
    TMailInfo& operator=(const TMailInfo&) = delete;

    // Read them here; change them through the setters.
    QString MailName;          // sign-on name at the servers, SMTP sender, POP3 user
    QString MailOut;           // SMTP server
    QString MailIn;            // POP3 server
    QString MailPassword;      // POP3 log-in before sending, when not empty; see LoadPassword
    QString MailBenutzername;  // the From line's text
    QString MailAdresse;       // the user's address
    // A server that offers no encryption may be used, the password and the
    // mail in the clear. Off unless the user switched it on.
    bool MailAllowPlain = false;

    // Loads (save false) or stores (save true) the values. Loading leaves a
    // password not yet looked up to LoadPassword and refreshes a known one.
    void LoadSaveMail(bool save);
    // Looks the password up when it is not known yet; empty when there is
    // none or no Secret Service answers (then asked again next time).
    void LoadPassword();
    // The password was looked up or set.
    bool PasswordKnown() const { return storable_[kPassword]; }

    void SetMailName(const QString& value);
    void SetMailOut(const QString& value);
    void SetMailIn(const QString& value);
    void SetMailPassword(const QString& value);
    void SetMailBenutzername(const QString& value);
    void SetMailAdresse(const QString& value);
    void SetMailAllowPlain(bool value);

private:
    enum Field { kName, kOut, kIn, kPassword, kBenutzername, kAdresse, kFieldCount };
    QString& field(Field f);
    void set(Field f, const QString& value);
    void lookUpPassword();

    // A value may be stored only when it was loaded or set: a value that
    // failed to load never overwrites what is stored.
    std::array<bool, kFieldCount> storable_{};
    bool allowPlainStorable_ = false;
};
