// Test helpers for talking to our Source Manager as an application would:
// a private SANE set-up of the test backend, and a thin caller of DSM_Entry
// loaded from the build's system/ folder.
#pragma once

#include "platform/twaindsm/twain.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace dsmtesting {

// Writes dll.conf ("test") and a complete test.conf into a temporary folder
// and points SANE_CONFIG_DIR at it. Must exist before SANE starts in the
// process. Overrides replace single lines of the default set-up.
class SaneTestConfig {
public:
    explicit SaneTestConfig(const std::map<std::string, std::string>& overrides = {});
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

QString SourceManagerPath();

class Dsm {
public:
    Dsm();
    ~Dsm();  // walks back to state 2 whatever state the test left
    Dsm(const Dsm&) = delete;
    Dsm& operator=(const Dsm&) = delete;

    bool loaded() const { return entry_ != nullptr; }
    TW_UINT16 dsm(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 dsmCondition();
    TW_UINT16 dsCondition();

    // Opens the Source Manager and the named source (empty: the default).
    bool openSource(const char* productName = "");
    bool enable(bool showUI = false);
    // Enables without UI and takes MSG_XFERREADY: state 6.
    bool toState6();

    TW_UINT16 getCap(TW_UINT16 cap, TW_UINT16 msg, TW_CAPABILITY& out);
    TW_UINT16 setOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
    TW_UINT16 setFix32(TW_UINT16 cap, double v);
    // The current value of a capability as a double (FIX32, BOOL, INT16, UINT16).
    double current(TW_UINT16 cap);

    TW_IDENTITY app{};
    TW_IDENTITY src{};
    TW_HANDLE parent = 0;

private:
    void* lib_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
};

TW_UINT32 Fix32Item(double v);
double Fix32Value(TW_UINT32 raw);

}  // namespace dsmtesting
