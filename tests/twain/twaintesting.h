// Shared by the TWAIN layer's tests: a fixture with private folders and the
// Source Manager of the build (over SANE's test backend) installed in the
// Windows folder, and a scripted source behind the stand-in Source Manager
// for what the real one cannot be made to do.
#pragma once

#include "twain/twainacquire.h"
#include "twain/twainsession.h"

#include "tests/platform/twaindsm/dsmtesting.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace twaintesting {

inline QString Lib(const char* name) { return testsupport::BinDir() + u'/' + QLatin1String(name); }

inline TW_IDENTITY AppIdentityForTests()
{
    TW_IDENTITY app{};
    app.Version.MajorNum = 1;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 7;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.Manufacturer, "Quorvex");
    std::strcpy(app.ProductFamily, "Fennaro Reihe");
    std::strcpy(app.ProductName, "Tessolan 2000");
    return app;
}

// What a scripted source answers. Calls it does not know fail.
struct Script {
    using Answer = std::function<std::optional<TW_UINT16>(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)>;
    Answer answer;
    std::vector<std::tuple<TW_UINT32, TW_UINT16, TW_UINT16>> calls;
    TW_UINT16 nextEvent = MSG_NULL;  // handed out by the next MSG_PROCESSEVENT
    TW_UINT16 pending = 1;           // images left in the batch
    TW_UINT16 condition = TWCC_SUCCESS;
    int endXferFailures = 0;  // MSG_ENDXFER fails this many times

    int count(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == std::make_tuple(dg, dat, msg);
        return n;
    }
};

inline Script*& CurrentScript()
{
    static Script* script = nullptr;
    return script;
}

inline TW_UINT16 ScriptedEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    Script& s = *CurrentScript();
    s.calls.emplace_back(dg, dat, msg);
    if (s.answer)
        if (const auto rc = s.answer(dg, dat, msg, data))
            return *rc;
    if (dg == DG_CONTROL) {
        switch (dat) {
        case DAT_PARENT:
        case DAT_USERINTERFACE:
            return TWRC_SUCCESS;
        case DAT_IDENTITY:
            if (msg == MSG_OPENDS) {
                auto* id = static_cast<TW_IDENTITY*>(data);
                id->Id = 5;
                std::strcpy(id->ProductName, "Scripted");
            }
            return TWRC_SUCCESS;
        case DAT_CAPABILITY:
            return msg == MSG_SET ? TWRC_SUCCESS : TWRC_FAILURE;
        case DAT_EVENT: {
            auto* ev = static_cast<TW_EVENT*>(data);
            ev->TWMessage = s.nextEvent;
            s.nextEvent = MSG_NULL;
            return ev->TWMessage != MSG_NULL ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
        }
        case DAT_PENDINGXFERS: {
            auto* p = static_cast<TW_PENDINGXFERS*>(data);
            if (msg == MSG_ENDXFER) {
                if (s.endXferFailures > 0) {
                    --s.endXferFailures;
                    return TWRC_FAILURE;
                }
                if (s.pending > 0)
                    --s.pending;
            } else if (msg == MSG_RESET) {
                s.pending = 0;
            }
            p->Count = s.pending;
            return TWRC_SUCCESS;
        }
        case DAT_STATUS:
            static_cast<TW_STATUS*>(data)->ConditionCode = s.condition;
            return TWRC_SUCCESS;
        default:
            return TWRC_FAILURE;
        }
    }
    return TWRC_FAILURE;
}

// Takes every picture handed over and keeps it (the test frees them).
class Receiver : public QWidget {
public:
    std::vector<TDibHandle> handles;
    std::function<void()> onImage;

    ~Receiver() override
    {
        for (TDibHandle h : handles)
            if (h)
                GlobalFree(h);
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kImageTransferredEvent)
            return QWidget::event(e);
        auto* ev = static_cast<TImageTransferredEvent*>(e);
        handles.push_back(ev->wParam);
        ev->wParam = 0;
        if (onImage)
            onImage();
        return true;
    }
};

// Walks the session down from whatever state a test left, states 6 and 7 too,
// which the session's flags do not know. Our Source Manager stays loaded for
// the life of the process: what one test left open would refuse the next.
inline void EndSession()
{
    InDSMCall = false;
    if (DSMEntryPoint && DSOpen) {
        TW_PENDINGXFERS p{};
        DSMEntryPoint(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
        DSMEntryPoint(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
        TW_USERINTERFACE ui{};
        DSMEntryPoint(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        DSEnabled = false;
    }
    TWCloseAll();
}

// Private folders, a current folder of its own, and a Source Manager in the
// Windows folder: the real one, or the stand-in running a Script.
class TwainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = QDir::currentPath();
        QDir::setCurrent(cwd_.path());
        TwainLogEnabled = false;
        InDSMCall = false;
        DSEnabled = false;
        AfterTransferMode = 0;
        TransferMechanism = 0;
    }
    void TearDown() override
    {
        EndSession();
        if (DSMLibrary)
            ::dlclose(DSMLibrary);
        TWInit(TW_IDENTITY{}, 0);
        DSEnabled = false;
        TwainLogEnabled = false;
        CurrentScript() = nullptr;
        if (fake_) {
            *static_cast<DSMENTRYPROC*>(::dlsym(fake_, "fake_handler")) = nullptr;
            ::dlclose(fake_);
            fake_ = nullptr;
        }
        QDir::setCurrent(saved_);
    }
    void install(const QString& library)
    {
        QFile::remove(folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL"));
        ASSERT_TRUE(QFile::link(library, folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL")));
    }
    void installReal() { install(dsmtesting::SourceManagerPath()); }
    // The stand-in, held loaded by the test so the script survives every
    // close of the Source Manager.
    void installScript(Script& script)
    {
        install(Lib("libtess_fakedsm.so"));
        fake_ = ::dlopen(QFile::encodeName(Lib("libtess_fakedsm.so")).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr);
        CurrentScript() = &script;
        *static_cast<DSMENTRYPROC*>(::dlsym(fake_, "fake_handler")) = &ScriptedEntry;
    }
    void init() { TWInit(AppIdentityForTests(), 0); }

    testsupport::ScopedFolders folders_;
    QTemporaryDir cwd_;
    QString saved_;
    void* fake_ = nullptr;
};

// Offers events to the enabled source until it closes, within a bound.
inline void RunUntilClosed(QWidget* window, int maxTurns = 2000)
{
    for (int i = 0; i < maxTurns && TWIsDSOpen(); ++i) {
        ProcessTWMessage(nullptr, window);
        QCoreApplication::processEvents();
    }
}

}  // namespace twaintesting
