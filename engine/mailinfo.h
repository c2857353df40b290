// The user's e-mail settings: servers, names, address and the password for
// the log-in before sending. Loaded when created, stored when destroyed and
// whenever the settings dialog applies its e-mail page.
//
// The password lives in the desktop's Secret Service, never in the settings
// file. Where no Secret Service answers, it is kept for this run only.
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
    QString MailPassword;      // POP3 log-in before sending, when not empty
    QString MailBenutzername;  // the From line's text
    QString MailAdresse;       // the user's address

    // Loads (save false) or stores (save true) all six values.
    void LoadSaveMail(bool save);

    void SetMailName(const QString& value);
    void SetMailOut(const QString& value);
    void SetMailIn(const QString& value);
    void SetMailPassword(const QString& value);
    void SetMailBenutzername(const QString& value);
    void SetMailAdresse(const QString& value);

private:
    enum Field { kName, kOut, kIn, kPassword, kBenutzername, kAdresse, kFieldCount };
    QString& field(Field f);
    void set(Field f, const QString& value);

    // A value may be stored only when it was loaded or set: a value that
    // failed to load never overwrites what is stored.
    std::array<bool, kFieldCount> storable_{};
};
