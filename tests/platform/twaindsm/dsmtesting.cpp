// Test helpers for the Source Manager. See dsmtesting.h.
#include "tests/platform/twaindsm/dsmtesting.h"

#include "tests/support/testsupport.h"

#include <QFile>

#include <dlfcn.h>

#include <cmath>
#include <cstring>

namespace dsmtesting {

SaneTestConfig::SaneTestConfig(const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> conf = {
        {"number_of_devices", "2"},
        {"mode", "Color"},
        {"depth", "8"},
        {"hand-scanner", "false"},
        {"three-pass", "false"},
        {"three-pass-order", "RGB"},
        {"resolution_min", "1.0"},
        {"resolution_max", "1200.0"},
        {"resolution_quant", "1.0"},
        {"resolution", "25.0"},
        {"test-picture", "\"Color pattern\""},
        {"invert-endianess", "false"},
        {"read-limit", "false"},
        {"read-limit-size", "1"},
        {"read-delay", "false"},
        {"read-delay-duration", "1000"},
        {"read-status-code", "\"Default\""},
        {"fuzzy-parameters", "false"},
        {"ppl-loss", "0"},
        {"non-blocking", "false"},
        {"select-fd", "false"},
        {"enable-test-options", "false"},
        // A4 (210 x 297 mm) must fit on the bed.
        {"geometry_min", "0.0"},
        {"geometry_max", "300.0"},
        {"geometry_quant", "1.0"},
        {"tl_x", "0.0"},
        {"tl_y", "0.0"},
        {"br_x", "210.0"},
        {"br_y", "297.0"},
    };
    for (const auto& [k, v] : overrides)
        conf[k] = v;
    QByteArray text;
    for (const auto& [k, v] : conf)
        text += QByteArray::fromStdString(k + " " + v + "\n");
    testsupport::WriteFile(dir_.path() + QStringLiteral("/dll.conf"), "test\n");
    testsupport::WriteFile(dir_.path() + QStringLiteral("/test.conf"), text);
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir_.path()));
}

QString SourceManagerPath() { return testsupport::BinDir() + QStringLiteral("/system/TWAIN_32.DLL"); }

Dsm::Dsm()
{
    lib_ = ::dlopen(QFile::encodeName(SourceManagerPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (lib_)
        entry_ = reinterpret_cast<DSMENTRYPROC>(::dlsym(lib_, kDSMEntryName));
    app.Version.MajorNum = 1;
    app.ProtocolMajor = 1;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.Manufacturer, "Quorvex");
    std::strcpy(app.ProductName, "Tessolan Test");
}

Dsm::~Dsm()
{
    if (!entry_)
        return;
    TW_PENDINGXFERS p{};
    ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
    ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
    TW_USERINTERFACE ui{};
    ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    dsm(DAT_IDENTITY, MSG_CLOSEDS, &src);
    dsm(DAT_PARENT, MSG_CLOSEDSM, &parent);
    ::dlclose(lib_);
}

TW_UINT16 Dsm::dsm(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return entry_(&app, nullptr, DG_CONTROL, dat, msg, data);
}

TW_UINT16 Dsm::ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return entry_(&app, &src, dg, dat, msg, data);
}

TW_UINT16 Dsm::dsmCondition()
{
    TW_STATUS st{};
    dsm(DAT_STATUS, MSG_GET, &st);
    return st.ConditionCode;
}

TW_UINT16 Dsm::dsCondition()
{
    TW_STATUS st{};
    ds(DG_CONTROL, DAT_STATUS, MSG_GET, &st);
    return st.ConditionCode;
}

bool Dsm::openSource(const char* productName)
{
    if (dsm(DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS)
        return false;
    src = TW_IDENTITY{};
    std::strncpy(src.ProductName, productName, sizeof src.ProductName - 1);
    return dsm(DAT_IDENTITY, MSG_OPENDS, &src) == TWRC_SUCCESS;
}

bool Dsm::enable(bool showUI)
{
    TW_USERINTERFACE ui{};
    ui.ShowUI = showUI ? 1 : 0;
    ui.hParent = parent;
    return ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
}

bool Dsm::toState6()
{
    if (!enable(false))
        return false;
    TW_EVENT ev{};
    return ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev) == TWRC_DSEVENT && ev.TWMessage == MSG_XFERREADY;
}

TW_UINT16 Dsm::getCap(TW_UINT16 cap, TW_UINT16 msg, TW_CAPABILITY& out)
{
    out = TW_CAPABILITY{};
    out.Cap = cap;
    out.ConType = TWON_DONTCARE16;
    return ds(DG_CONTROL, DAT_CAPABILITY, msg, &out);
}

TW_UINT16 Dsm::setOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item)
{
    TW_CAPABILITY c{};
    c.Cap = cap;
    c.ConType = TWON_ONEVALUE;
    c.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* p = static_cast<std::uint8_t*>(GlobalLock(c.hContainer));
    std::memcpy(p, &itemType, 2);
    std::memcpy(p + 2, &item, 4);
    GlobalUnlock(c.hContainer);
    const TW_UINT16 rc = ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    GlobalFree(c.hContainer);
    return rc;
}

TW_UINT16 Dsm::setFix32(TW_UINT16 cap, double v) { return setOneValue(cap, TWTY_FIX32, Fix32Item(v)); }

double Dsm::current(TW_UINT16 cap)
{
    TW_CAPABILITY c;
    if (getCap(cap, MSG_GETCURRENT, c) != TWRC_SUCCESS || c.ConType != TWON_ONEVALUE)
        return NAN;
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(c.hContainer));
    TW_UINT16 type;
    TW_UINT32 raw;
    std::memcpy(&type, p, 2);
    std::memcpy(&raw, p + 2, 4);
    GlobalUnlock(c.hContainer);
    GlobalFree(c.hContainer);
    switch (type) {
    case TWTY_FIX32:
        return Fix32Value(raw);
    case TWTY_INT16:
        return static_cast<TW_INT16>(raw & 0xffff);
    default:
        return raw & 0xffff;
    }
}

TW_UINT32 Fix32Item(double v)
{
    const auto raw = static_cast<std::int32_t>(std::lround(v * 65536.0));
    const auto whole = static_cast<TW_UINT16>(static_cast<std::uint32_t>(raw) >> 16);
    const auto frac = static_cast<TW_UINT16>(raw & 0xffff);
    return TW_UINT32(frac) << 16 | whole;
}

double Fix32Value(TW_UINT32 raw)
{
    return static_cast<TW_INT16>(raw & 0xffff) + (raw >> 16) / 65536.0;
}

}  // namespace dsmtesting
