// TWAIN_32.DLL: the Source Manager. It offers every SANE device as a data
// source and passes the triplets addressed to a source on to it.
//
// Source Manager states: 2 (loaded) and 3 (open). One application and at most
// one open source at a time, as the program uses it. SANE stays initialised
// and the device list cached for the life of the process, also across
// MSG_CLOSEDSM and a reopen (the library is linked not to unload).
//
// The default source is kept in the settings store under the Source Manager's
// own key "\Software\Quorvex\TWAIN Source Manager", value "Default Source"
// (the ProductName), so it holds across runs; so do the product names
// themselves (sanethread.h, MakeProductNames), or a default could come to
// name another scanner of the same model.
#include "platform/twaindsm/dialogs.h"
#include "platform/twaindsm/sanethread.h"
#include "platform/twaindsm/source.h"
#include "platform/twaindsm/twain.h"
#include "platform/win/fileversion.h"
#include "platform/win/registry.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <cstring>
#include <memory>

// Answers the calls an application makes through DSM_Entry. A call without a destination goes to
// ManagerCall, which hands identity messages on to Identity; a call whose destination matches the
// open source goes to that source's dispatch. Both paths work on the one Manager object behind
// M(), which holds the open flag, the device list and the open source. The order is MSG_OPENDSM,
// then MSG_OPENDS, and closing in reverse, as the manager refuses to close while a source exists.
// Failures detected here pass through Fail, which leaves a condition code for a later DAT_STATUS
// query.
TESS_FILE_VERSION(1, 6, 0, 3);

Q_LOGGING_CATEGORY(lcDsm, "tessolan.twaindsm", QtWarningMsg)

namespace twaindsm {
namespace {

const QString kDsmKey = QStringLiteral("\\Software\\Quorvex\\TWAIN Source Manager");
const QString kDefaultValue = QStringLiteral("Default Source");
constexpr TW_UINT32 kAppId = 1;
// A source's Id is its index in the device list plus this, so the first device gets 2. That keeps
// 1 for the application and leaves 0 to mean "no Id given" in MSG_OPENDS.
constexpr TW_UINT32 kFirstSourceId = 2;

struct Manager {
    bool open = false;
    bool inCall = false;
    TW_UINT16 condition = TWCC_SUCCESS;
    // A QPointer turns null by itself when the widget is destroyed, so a window closed by the
    // application leaves no dangling parent for later dialogs.
    QPointer<QWidget> parent;
    std::vector<SaneDevice> devices;
    // Index of the device the next MSG_GETNEXT returns; it equals the list's size once the list is
    // used up.
    std::size_t next = 0;
    std::unique_ptr<Source> source;
};

Manager& M()
{
    // The SANE thread must outlive the manager, whose source closes its
    // device on that thread when the process ends.
    static SaneThread& sane = [] () -> SaneThread& {
        SaneThread& t = SaneThread::instance();
        // A network scanner's name and password, asked in our own dialog.
        t.setAuthHandler([](const std::string& resource) {
            if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
                return std::optional<Credentials>();
            // Calling M() here does not re-enter its own initialisation: the handler runs later,
            // on the thread that waits in SaneThread::run.
            return RunAuthorizeDialog(M().parent, resource);
        });
        return t;
    }();
    (void)sane;
    // Statics are destroyed in reverse order of construction, so this must stay below the thread's
    // initialisation.
    static Manager m;
    return m;
}

TW_UINT16 Fail(TW_UINT16 cc)
{
    M().condition = cc;
    return TWRC_FAILURE;
}

// Cuts s to fieldSize - 1 bytes, so the last byte stays zero: a 10-byte field keeps at most 9
// characters. fieldSize must be at least 1, or the subtraction wraps round.
void PutString(char* field, std::size_t fieldSize, const std::string& s)
{
    std::memset(field, 0, fieldSize);
    std::memcpy(field, s.data(), std::min(s.size(), fieldSize - 1));
}

// Stops at the end of the field, so text from the application that lacks a terminating zero is not
// read past its bounds.
std::string FieldText(const char* field, std::size_t fieldSize)
{
    return std::string(field, strnlen(field, fieldSize));
}

// The caller must pass an index inside the device list; it is not checked here. The whole
// structure is overwritten, so anything needed from the application's identity has to be read
// before.
void FillIdentity(TW_IDENTITY* id, std::size_t index)
{
    const SaneDevice& d = M().devices[index];
    TW_IDENTITY out{};
    out.Id = kFirstSourceId + static_cast<TW_UINT32>(index);
    out.Version.MajorNum = 1;
    out.Version.MinorNum = 0;
    out.Version.Language = TWLG_GERMAN;
    out.Version.Country = TWCY_GERMANY;
    PutString(out.Version.Info, sizeof out.Version.Info, d.name);
    out.ProtocolMajor = 1;
    out.ProtocolMinor = 9;
    out.SupportedGroups = DG_CONTROL | DG_IMAGE;
    PutString(out.Manufacturer, sizeof out.Manufacturer, d.vendor);
    PutString(out.ProductFamily, sizeof out.ProductFamily, d.type);
    PutString(out.ProductName, sizeof out.ProductName, d.productName);
    *id = out;
}

int IndexOfName(const std::string& name)
{
    for (std::size_t i = 0; i < M().devices.size(); ++i)
        if (M().devices[i].productName == name)
            return static_cast<int>(i);
    return -1;
}

// A stored name whose scanner is not in the list falls back to the first device and stays stored.
// Only an empty list gives -1.
int DefaultIndex()
{
    if (M().devices.empty())
        return -1;
    const auto stored = win::RegistryKey(kDsmKey).readString(kDefaultValue);
    const int i = stored ? IndexOfName(stored->toStdString()) : -1;
    return i >= 0 ? i : 0;
}

// The handle comes from the application, so it is compared with the addresses of existing widgets
// and not dereferenced. One that matches none gives nullptr.
QWidget* LiveWidget(TW_HANDLE h)
{
    if (!h || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (reinterpret_cast<TW_HANDLE>(w) == h)
            return w;
    return nullptr;
}

TW_UINT16 Identity(TW_UINT16 msg, TW_IDENTITY* id)
{
    Manager& m = M();
    switch (msg) {
    case MSG_GETDEFAULT: {
        const int i = DefaultIndex();
        if (i < 0)
            return Fail(TWCC_NODS);
        FillIdentity(id, static_cast<std::size_t>(i));
        return TWRC_SUCCESS;
    }
    case MSG_GETFIRST:
        m.next = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        // The cursor stays put here, so further MSG_GETNEXT calls also report the end. With no
        // devices, MSG_GETFIRST ends here too.
        if (m.next >= m.devices.size())
            return TWRC_ENDOFLIST;
        FillIdentity(id, m.next++);
        return TWRC_SUCCESS;
    case MSG_USERSELECT: {
        if (m.devices.empty())
            return Fail(TWCC_NODS);
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return Fail(TWCC_OPERATIONERROR);
        // The application may suggest a source by its product name; an empty or unknown name
        // preselects the default instead.
        int pre = IndexOfName(FieldText(id->ProductName, sizeof id->ProductName));
        if (pre < 0)
            pre = DefaultIndex();
        std::vector<std::string> names;
        for (const SaneDevice& d : m.devices)
            names.push_back(d.productName);
        const auto chosen = RunSelectDialog(m.parent, names, pre);
        if (!chosen || *chosen < 0 || static_cast<std::size_t>(*chosen) >= m.devices.size())
            return TWRC_CANCEL;
        // The name is stored, not the index, because a device's place in the list may differ in
        // the next run.
        win::RegistryKey(kDsmKey).writeString(kDefaultValue,
                                              QString::fromStdString(m.devices[static_cast<std::size_t>(*chosen)].productName));
        FillIdentity(id, static_cast<std::size_t>(*chosen));
        return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
        if (m.source)
            return Fail(TWCC_MAXCONNECTIONS);
        const std::string name = FieldText(id->ProductName, sizeof id->ProductName);
        int i = -1;
        // A name takes precedence over the Id, and an unknown name fails even beside a valid Id.
        // With three devices the Ids 2 to 4 give indexes 0 to 2; Id 5 gives 3, which is out of
        // range, so i stays -1.
        if (name.empty() && id->Id == 0)
            i = DefaultIndex();
        else if (!name.empty())
            i = IndexOfName(name);
        else if (id->Id >= kFirstSourceId && id->Id - kFirstSourceId < m.devices.size())
            i = static_cast<int>(id->Id - kFirstSourceId);
        if (i < 0)
            return Fail(TWCC_NODS);
        SANE_Status st = SANE_STATUS_GOOD;
        auto device = Device::open(m.devices[static_cast<std::size_t>(i)].name, st);
        qCDebug(lcDsm) << "open" << m.devices[static_cast<std::size_t>(i)].name.c_str() << "status" << st;
        if (!device)
            return Fail(st == SANE_STATUS_DEVICE_BUSY       ? TWCC_CHECKDEVICEONLINE
                        : st == SANE_STATUS_ACCESS_DENIED ? TWCC_DENIED
                                                          : TWCC_OPERATIONERROR);
        // Filled only after the device has opened, so a failed open leaves the application's
        // identity untouched.
        TW_IDENTITY filled;
        FillIdentity(&filled, static_cast<std::size_t>(i));
        m.source = std::make_unique<Source>(std::move(device), filled, m.devices[static_cast<std::size_t>(i)].type);
        m.source->setParent(m.parent);
        *id = filled;
        return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS:
        if (!m.source || id->Id != m.source->identity().Id)
            return Fail(TWCC_NODS);
        // State 4 is a source that is open but not enabled; in a higher state the application must
        // first end the transfer and disable it.
        if (m.source->state() != 4)
            return Fail(TWCC_SEQERROR);
        m.source.reset();
        return TWRC_SUCCESS;
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 ManagerCall(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    Manager& m = M();
    // Handled before the condition is cleared below, or the query would wipe the code it is asked
    // for. Reading resets it, so a second query reports success. It is answered even while the
    // manager is closed.
    if (dg == DG_CONTROL && dat == DAT_STATUS) {
        if (msg != MSG_GET)
            return Fail(TWCC_BADPROTOCOL);
        if (!data)
            return Fail(TWCC_BADVALUE);
        auto* st = static_cast<TW_STATUS*>(data);
        st->ConditionCode = m.condition;
        st->Reserved = 0;
        m.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    m.condition = TWCC_SUCCESS;
    if (dg != DG_CONTROL || (dat != DAT_PARENT && dat != DAT_IDENTITY))
        return Fail(TWCC_BADPROTOCOL);
    if (!data)
        return Fail(TWCC_BADVALUE);
    if (dat == DAT_PARENT) {
        if (msg == MSG_OPENDSM) {
            if (m.open)
                return Fail(TWCC_SEQERROR);
            m.parent = LiveWidget(*static_cast<TW_HANDLE*>(data));
            auto devices = Devices();
            // Opening succeeds even when the device list cannot be had; requests for a source then
            // fail with TWCC_NODS. Devices() does not cache that failure, so a later open tries
            // again.
            m.devices = devices ? *devices : std::vector<SaneDevice>{};
            m.next = 0;
            m.open = true;
            origin->Id = kAppId;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDSM) {
            if (!m.open || m.source)
                return Fail(TWCC_SEQERROR);
            m.open = false;
            m.parent = nullptr;
            return TWRC_SUCCESS;
        }
        return Fail(TWCC_BADPROTOCOL);
    }
    if (!m.open)
        return Fail(TWCC_SEQERROR);
    return Identity(msg, static_cast<TW_IDENTITY*>(data));
}

}  // namespace
}  // namespace twaindsm

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                                                       TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                       TW_MEMREF pData)
{
    using namespace twaindsm;
    Manager& m = M();
    if (!pOrigin)
        return Fail(TWCC_BADPROTOCOL);
    // Our dialogs run event loops; a call that arrives from inside one of
    // them must not pull the ground from under the call in progress.
    if (m.inCall)
        return Fail(TWCC_SEQERROR);
    m.inCall = true;
    // Each branch below sets rc instead of returning, so that inCall is cleared at the end. An
    // early return in between would make every later call fail with TWCC_SEQERROR.
    TW_UINT16 rc;
    if (!pDest) {
        rc = ManagerCall(pOrigin, DG, DAT, MSG, pData);
    } else if (!m.open) {
        rc = Fail(TWCC_SEQERROR);
    } else if (!m.source || pDest->Id != m.source->identity().Id) {
        rc = Fail(TWCC_BADDEST);
    } else {
        // Set anew on each call, so a window named in MSG_ENABLEDS is the parent only for that
        // call. If its handle matches no widget, the manager's own parent remains.
        m.source->setParent(m.parent);
        if (DG == DG_CONTROL && DAT == DAT_USERINTERFACE && MSG == MSG_ENABLEDS && pData) {
            if (QWidget* w = LiveWidget(static_cast<TW_USERINTERFACE*>(pData)->hParent))
                m.source->setParent(w);
        }
        rc = m.source->dispatch(DG, DAT, MSG, pData);
    }
    qCDebug(lcDsm) << "DSM_Entry" << DG << DAT << MSG << "->" << rc;
    m.inCall = false;
    return rc;
}
