// Test helpers for the Source Manager. See dsmtesting.h.
#include "tests/platform/twaindsm/dsmtesting.h"

#include "tests/support/testsupport.h"

#include "platform/win/dib.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QWidget>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace dsmtesting {

// Defaults and overrides meet in one map, so an override replaces the default under its key, and a
// key the defaults lack becomes a line of its own. With {"depth", "16"} the file holds "depth 16"
// and no second depth line.
SaneTestConfig::SaneTestConfig(const std::map<std::string, std::string>& overrides)
{
    // Values go into the file exactly as they stand. One with a blank needs its own quotes, as
    // "Color pattern" has here, and so does an override of that kind.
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
    // The variable is not reset when this object goes, while QTemporaryDir then removes the
    // folder. Keep the object alive for as long as SANE may read its configuration.
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir_.path()));
}

// The ASSERT macros return from this function alone: after a fatal failure the caller runs on
// unless it checks for one.
void SetControl(QDialog& dialog, const char* name, const QVariant& value)
{
    QWidget* w = dialog.findChild<QWidget*>(QLatin1String(name));
    ASSERT_TRUE(w && w->isEnabled()) << name;
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        box->setChecked(value.toBool());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        spin->setValue(value.toDouble());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A string is matched against the shown text, any other type against the item's data. Both
        // searches give -1 when nothing matches, which the next line catches before an index is
        // set.
        const int i = value.typeId() == QMetaType::QString ? combo->findText(value.toString()) : combo->findData(value);
        ASSERT_GE(i, 0) << name;
        combo->setCurrentIndex(i);
        // Qt sends activated and textActivated for a user's choice only, not for setCurrentIndex.
        // Without these two lines, slots on those signals would not hear of the change.
        emit combo->activated(i);
        emit combo->textActivated(combo->itemText(i));
    } else {
        ADD_FAILURE() << name << " is no control of a kind we know";
    }
}

void RestoreTestBackend()
{
    // The options SaneTestConfig's default set-up gives, in an order that
    // never needs an inactive option: picture forms first, the frame last.
    const std::pair<const char*, QVariant> defaults[] = {
        {"opt_hand-scanner", false},
        {"opt_three-pass", false},
        {"opt_mode", QStringLiteral("Color")},
        {"opt_depth", 8.0},
        {"opt_source", QStringLiteral("Flatbed")},
        {"opt_test-picture", QStringLiteral("Color pattern")},
        {"opt_read-limit", false},
        {"opt_read-delay", false},
        {"opt_read-return-value", QStringLiteral("Default")},
        {"opt_ppl-loss", 0.0},
        {"opt_fuzzy-parameters", false},
        {"opt_non-blocking", false},
        {"opt_select-fd", false},
        {"opt_resolution", 25.0},
        {"opt_tl-x", 0.0},
        {"opt_tl-y", 0.0},
        {"opt_br-x", 210.0},
        {"opt_br-y", 297.0},
    };
    testsupport::ScopedFolders folders;  // the settings store stays the test's own
    // The Dsm lives inside the loop body, so its destructor disables and closes the first source
    // before the second is opened.
    for (const char* source : {"Noname frontend-tester", "Noname frontend-tester #2"}) {
        Dsm d;
        ASSERT_TRUE(d.openSource(source)) << source;
        ASSERT_TRUE(d.enable(true));
        QDialog* ui = FindDialog("TwainSourceUI");
        ASSERT_TRUE(ui);
        // Each control is looked up and tested just before it is set, because an earlier entry can
        // change which options are active. One that is missing or disabled is passed over; handing
        // it to SetControl would fail the test.
        for (const auto& [name, value] : defaults)
            if (QWidget* w = ui->findChild<QWidget*>(QLatin1String(name)); w && w->isEnabled())
                SetControl(*ui, name, value);
    }
}

// Call it once, before the tests run: each call appends another listener. GoogleTest takes
// ownership of the listener and deletes it.
void RestoreTestBackendBetweenTests()
{
    class Restorer : public ::testing::EmptyTestEventListener {
        void OnTestStart(const ::testing::TestInfo&) override
        {
            // The first test finds the backend as its configuration set it up, so there is nothing
            // to restore; from the second on, the restore runs before the test body.
            if (ran_)
                RestoreTestBackend();
            ran_ = true;
        }
        bool ran_ = false;
    };
    ::testing::UnitTest::GetInstance()->listeners().Append(new Restorer);
}

QString TableBackendFolder() { return testsupport::BinDir() + QStringLiteral("/sanebackends"); }

// Fields are joined by single blanks without quotes, so a blank inside a name or layout would
// shift the fields after it. Name "a", layout "b" and the default 2 sheets start the line "device
// a b 2". The extra lines follow the devices, in the order given.
void WriteTableSetUp(const QString& folder, const std::vector<TableDevice>& devices, const QString& trace,
                     const QStringList& extraLines)
{
    QByteArray conf = "trace " + QFile::encodeName(trace) + "\n";
    for (const TableDevice& d : devices)
        conf += QByteArray::fromStdString("device " + d.name + " " + d.layout + " " + std::to_string(d.sheets) + " " +
                                          d.source + "\n");
    for (const QString& line : extraLines)
        conf += line.toUtf8() + "\n";
    testsupport::WriteFile(folder + QStringLiteral("/dll.conf"), "tesstable\n");
    testsupport::WriteFile(folder + QStringLiteral("/tesstable.conf"), conf);
}

// Safe to repeat: the folder is compared with whole entries of the list and put in front only when
// absent. "/x:/y" becomes the folder, then "/x:/y"; an empty variable becomes the folder alone,
// without a stray colon that would add an empty entry.
void UseTableBackend()
{
    const QByteArray folder = QFile::encodeName(TableBackendFolder());
    const QByteArray path = qgetenv("LD_LIBRARY_PATH");
    if (!path.split(':').contains(folder))
        qputenv("LD_LIBRARY_PATH", path.isEmpty() ? folder : folder + ':' + path);
}

SaneTableConfig::SaneTableConfig(const std::vector<TableDevice>& devices, const QStringList& extraLines)
{
    WriteTableSetUp(dir_.path(), devices, dir_.path() + QStringLiteral("/trace.txt"), extraLines);
    UseTableBackend();
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir_.path()));
}

QStringList SaneTableConfig::trace() const
{
    const QString text = QString::fromUtf8(testsupport::ReadFile(dir_.path() + QStringLiteral("/trace.txt")));
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// Removes the file instead of truncating it. The result is ignored, so clearing when no trace has
// been written yet does no harm.
void SaneTableConfig::clearTrace() const { QFile::remove(dir_.path() + QStringLiteral("/trace.txt")); }

QString SourceManagerPath() { return testsupport::BinDir() + QStringLiteral("/system/TWAIN_32.DLL"); }

// A library that does not load, or lacks the entry point, leaves entry_ null and loaded() false;
// nothing is reported here. RTLD_NOW makes an unresolved symbol fail at this point and not in the
// middle of a test.
Dsm::Dsm()
{
    lib_ = ::dlopen(QFile::encodeName(SourceManagerPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (lib_)
        entry_ = reinterpret_cast<DSMENTRYPROC>(::dlsym(lib_, kDSMEntryName));
    // This identity goes by address with every call. Under TWAIN the Source Manager writes the
    // application's Id into it on opening, so the same object must serve until closing.
    app.Version.MajorNum = 1;
    app.ProtocolMajor = 1;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.Manufacturer, "Quorvex");
    std::strcpy(app.ProductName, "Tessolan Test");
}

// Steps down one state at a time: ENDXFER leaves state 7, RESET state 6, DISABLEDS state 5,
// CLOSEDS state 4, CLOSEDSM state 3. Return codes are ignored, since a step that does not fit the
// present state is simply refused. The library is unloaded last, because entry_ points into it.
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

// A null destination addresses the Source Manager itself; ds() passes src to reach the opened
// source. Both call through entry_ unchecked, so loaded() must be true first.
TW_UINT16 Dsm::dsm(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return entry_(&app, nullptr, DG_CONTROL, dat, msg, data);
}

TW_UINT16 Dsm::ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return entry_(&app, &src, dg, dat, msg, data);
}

// The condition code explains the call that failed last. Ask for it straight after that call,
// before another one can replace it.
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

// If the source does not open, the Source Manager stays open: dsmCondition can still tell why, and
// the destructor closes it.
bool Dsm::openSource(const char* productName)
{
    if (dsm(DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS)
        return false;
    // Clears what an earlier open left. The zeroed structure also supplies the terminator, as
    // strncpy copies at most one byte less than the field holds.
    src = TW_IDENTITY{};
    std::strncpy(src.ProductName, productName, sizeof src.ProductName - 1);
    return dsm(DAT_IDENTITY, MSG_OPENDS, &src) == TWRC_SUCCESS;
}

std::vector<TW_IDENTITY> Dsm::sources()
{
    std::vector<TW_IDENTITY> out;
    // The Source Manager must be open. The first pass asks for the first identity, later ones for
    // the next, and whatever is not TWRC_SUCCESS ends the list, so an error looks the same as its
    // end.
    for (TW_UINT16 msg = MSG_GETFIRST;; msg = MSG_GETNEXT) {
        TW_IDENTITY id{};
        if (dsm(DAT_IDENTITY, msg, &id) != TWRC_SUCCESS)
            break;
        out.push_back(id);
    }
    return out;
}

// Only TWRC_SUCCESS counts as enabled; TWRC_CHECKSTATUS gives false too.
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
    // The event carries no window message; the call only fetches what the source has to say. It is
    // made once, without waiting, so MSG_XFERREADY must be pending as soon as enable returns.
    TW_EVENT ev{};
    return ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev) == TWRC_DSEVENT && ev.TWMessage == MSG_XFERREADY;
}

// On success the container in out belongs to the caller, who has to free it, as current() does.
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
    // The item sits at offset 2, straight after the 16-bit type, where a 4-byte access may be
    // unaligned; hence memcpy. A 16-bit value goes in the low word of item.
    std::memcpy(p, &itemType, 2);
    std::memcpy(p + 2, &item, 4);
    GlobalUnlock(c.hContainer);
    const TW_UINT16 rc = ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    // In a MSG_SET the container remains the application's, so it is freed here whatever the
    // result.
    GlobalFree(c.hContainer);
    return rc;
}

TW_UINT16 Dsm::setFix32(TW_UINT16 cap, double v) { return setOneValue(cap, TWTY_FIX32, Fix32Item(v)); }

// Gives NAN when the call fails or the container is not a single value. NAN equals nothing, itself
// included, so a test comparing the result for equality fails instead of passing by chance.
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
    // INT16 is sign-extended: 0xffff reads as -1, but as 65535 in the default branch. That branch
    // keeps the low 16 bits only, so it does not suit 32-bit integer types.
    switch (type) {
    case TWTY_FIX32:
        return Fix32Value(raw);
    case TWTY_INT16:
        return static_cast<TW_INT16>(raw & 0xffff);
    default:
        return raw & 0xffff;
    }
}

// Packs the whole part into the low word and the fraction into the high word. 8.5 * 65536 is
// 0x00088000, giving 0x80000008. For -0.5 the product is 0xffff8000: whole -1 plus fraction
// 0x8000, packed as 0x8000ffff. The value must lie within the 16-bit signed range of the whole
// part.
TW_UINT32 Fix32Item(double v)
{
    const auto raw = static_cast<std::int32_t>(std::lround(v * 65536.0));
    const auto whole = static_cast<TW_UINT16>(static_cast<std::uint32_t>(raw) >> 16);
    const auto frac = static_cast<TW_UINT16>(raw & 0xffff);
    return TW_UINT32(frac) << 16 | whole;
}

// Only the whole part is signed, the fraction always adds: 0x8000ffff is -1 + 0.5 = -0.5.
double Fix32Value(TW_UINT32 raw)
{
    return static_cast<TW_INT16>(raw & 0xffff) + (raw >> 16) / 65536.0;
}

TW_FIX32 Fix32(double v)
{
    const TW_UINT32 raw = Fix32Item(v);
    return TW_FIX32{TW_INT16(raw & 0xffff), TW_UINT16(raw >> 16)};
}

// Hidden windows of the same name are passed over. The dialog stays its owner's; do not delete it
// through this pointer.
QDialog* FindDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

TW_UINT16 SetFrame(Dsm& d, double left, double top, double right, double bottom)
{
    TW_IMAGELAYOUT lay{};
    lay.Frame = {Fix32(left), Fix32(top), Fix32(right), Fix32(bottom)};
    return d.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &lay);
}

void SetFrame(Dsm& d, double w, double h)
{
    // TWRC_CHECKSTATUS means that the source took the frame with changes. A test that needs the
    // exact edges should read them back with GetFrame.
    const TW_UINT16 rc = SetFrame(d, 0, 0, w, h);
    ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS);
}

// Empty when the source refuses, so check the size before taking an edge.
std::vector<double> GetFrame(Dsm& d)
{
    TW_IMAGELAYOUT lay{};
    if (d.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &lay) != TWRC_SUCCESS)
        return {};
    auto v = [](TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; };
    return {v(lay.Frame.Left), v(lay.Frame.Top), v(lay.Frame.Right), v(lay.Frame.Bottom)};
}

std::vector<std::uint8_t> BlockBytes(TW_HANDLE h)
{
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    std::vector<std::uint8_t> out(p, p + GlobalSize(h));
    GlobalUnlock(h);
    GlobalFree(h);
    return out;
}

// A count other than 0 means more images are waiting and the source is in state 6; 0 means it is
// back in state 5.
TW_UINT16 EndXfer(Dsm& d, TW_UINT16& count)
{
    TW_PENDINGXFERS p{};
    const TW_UINT16 rc = d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
    count = p.Count;
    return rc;
}

// Call it in state 6. The transfer is left unfinished in state 7, and the caller has to send
// MSG_ENDXFER, as ScanOnePage does; this holds for MemoryDib and FileDib as well.
std::vector<std::uint8_t> NativeDib(Dsm& d)
{
    TW_HANDLE h = 0;
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
    return h ? BlockBytes(h) : std::vector<std::uint8_t>{};
}

// What the application makes of the strips: a bottom-up DIB in B, G, R.
std::vector<std::uint8_t> MemoryDib(Dsm& d)
{
    TW_IMAGEINFO info{};
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    TW_SETUPMEMXFER setup{};
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    const std::uint64_t row = dib::RowBytes(info.ImageWidth, info.BitsPerPixel);
    EXPECT_GE(setup.Preferred, row);
    // A buffer shorter than one row could take no strip, so stop before the loop.
    if (row == 0 || setup.Preferred < row)
        return {};
    // Each call offers Preferred bytes from offset on, even for the last strip, hence the spare
    // room. With rows of 300 bytes, 100 rows and 16384 preferred, a first strip of 54 rows ends at
    // 16200; the second call may write up to 32584, beyond the image's 30000 but within the 46384
    // allocated.
    std::vector<std::uint8_t> strips(row * info.ImageLength + setup.Preferred);
    std::uint64_t offset = 0;
    // The bound ends the loop even if the source never reports TWRC_XFERDONE.
    for (int guard = 0; guard < 100000; ++guard) {
        TW_IMAGEMEMXFER mem{};
        mem.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        mem.Memory.Length = setup.Preferred;
        mem.Memory.TheMem = strips.data() + offset;
        const TW_UINT16 rc = d.ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mem);
        EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
        EXPECT_EQ(TW_UINT32(mem.BytesPerRow), row);
        // Strips must follow each other without gap or overlap: YOffset counts the rows already
        // delivered.
        EXPECT_EQ(TW_UINT32(mem.YOffset) * row, offset);
        offset += mem.BytesWritten;
        // TWRC_XFERDONE comes with the last strip, whose bytes are already counted above.
        if (rc != TWRC_SUCCESS)
            break;
    }
    EXPECT_EQ(offset, row * info.ImageLength);
    const std::uint32_t colours = info.BitsPerPixel == 1 ? 2 : info.BitsPerPixel == 8 ? 256 : 0;
    // Header, colour table, rows. At 8 bits the pixels start at 40 + 4 * 256 = 1064, at 24 bits at
    // 40.
    std::vector<std::uint8_t> out(40 + 4 * colours + row * info.ImageLength);
    BITMAPINFOHEADER hd;
    hd.biWidth = info.ImageWidth;
    hd.biHeight = info.ImageLength;
    hd.biBitCount = static_cast<std::uint16_t>(info.BitsPerPixel);
    hd.biSizeImage = static_cast<std::uint32_t>(row * info.ImageLength);
    // Pixels per inch to pixels per metre: an inch is 0.0254 m, so 300 becomes 11811.02 and is
    // stored as 11811.
    hd.biXPelsPerMeter = static_cast<std::int32_t>(
        std::nearbyint((info.XResolution.Whole + info.XResolution.Frac / 65536.0) * 10000 / 254));
    hd.biYPelsPerMeter = static_cast<std::int32_t>(
        std::nearbyint((info.YResolution.Whole + info.YResolution.Frac / 65536.0) * 10000 / 254));
    hd.biClrUsed = colours;
    dib::PutInfoHeader(out.data(), hd);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // Vanilla: 0 is white.
        const auto v = static_cast<std::uint8_t>(colours == 2 ? (i == 0 ? 255 : 0) : i);
        dib::PutColor(out.data(), i, RGBQUAD{v, v, v, 0});
    }
    for (std::int32_t y = 0; y < info.ImageLength; ++y) {
        // The strips run from the top, the DIB from the bottom: of 100 rows, row 0 lands in place
        // 99.
        std::uint8_t* dst = out.data() + 40 + 4 * colours + (info.ImageLength - 1 - y) * row;
        std::memcpy(dst, strips.data() + y * row, row);
        // TWAIN strips hold red first, a DIB blue first, so the outer bytes change places. The
        // loop counts pixels and leaves any padding at the row's end alone.
        if (info.BitsPerPixel == 24)
            for (std::int32_t x = 0; x < info.ImageWidth; ++x)
                std::swap(dst[3 * x], dst[3 * x + 2]);
    }
    return out;
}

std::vector<std::uint8_t> FileDib(Dsm& d, const QString& path)
{
    TW_SETUPFILEXFER setup{};
    std::strncpy(setup.FileName, path.toLocal8Bit().constData(), sizeof setup.FileName - 1);
    setup.Format = TWFF_BMP;
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    // This triplet carries no data; the source writes to the file named in the set-up before.
    EXPECT_EQ(d.ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    const QByteArray file = testsupport::ReadFile(path);
    EXPECT_GT(file.size(), 54);
    EXPECT_EQ(file.left(2), QByteArray("BM"));
    if (file.size() <= 14)
        return {};
    // Without the 14-byte file head the block begins with the info header, as the other two
    // transfers' results do, so DibPixel reads all three alike.
    return std::vector<std::uint8_t>(file.begin() + 14, file.end());
}

std::vector<std::uint8_t> ScanOnePage(Dsm& d, int mechanism, const QString& folder)
{
    // Any number other than 1 or 2 means native, here and in the choice of the transfer below.
    const TW_UINT16 mech = mechanism == 1 ? TWSX_MEMORY : mechanism == 2 ? TWSX_FILE : TWSX_NATIVE;
    EXPECT_EQ(d.setOneValue(ICAP_XFERMECH, TWTY_UINT16, mech), TWRC_SUCCESS);
    if (!d.toState6()) {
        ADD_FAILURE() << "no transfer ready";
        return {};
    }
    std::vector<std::uint8_t> out = mechanism == 1   ? MemoryDib(d)
                                    : mechanism == 2 ? FileDib(d, folder + QStringLiteral("/page.bmp"))
                                                     : NativeDib(d);
    TW_PENDINGXFERS p{};
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    // A feeder may have further pages ready. They are dropped, because the source can only be
    // disabled from state 5.
    if (p.Count != 0) {
        EXPECT_EQ(d.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_SUCCESS);
    }
    TW_USERINTERFACE ui{};
    EXPECT_EQ(d.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    return out;
}

// A block too short, a point outside the image or an unsupported depth gives -1 in all three
// parts, which no real colour can equal.
Rgb DibPixel(const std::vector<std::uint8_t>& dib, int x, int y)
{
    if (dib.size() < 40)
        return {-1, -1, -1};
    const BITMAPINFOHEADER hd = dib::GetInfoHeader(dib.data());
    const std::uint64_t row = dib::RowBytes(hd.biWidth, hd.biBitCount);
    const std::uint64_t at = dib::PixelOffset(hd) + row * static_cast<std::uint64_t>(hd.biHeight - 1 - y);
    // For a y below the image the unsigned offset above has wrapped round. The range tests stand
    // first in the condition, so it is rejected before the offset is used.
    if (x < 0 || y < 0 || x >= hd.biWidth || y >= hd.biHeight || at + row > dib.size())
        return {-1, -1, -1};
    const std::uint8_t* p = dib.data() + at;
    auto colour = [&](std::uint32_t i) {
        const RGBQUAD q = dib::GetColor(dib.data(), i);
        return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
    };
    switch (hd.biBitCount) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
        return colour((p[x / 8] >> (7 - x % 8)) & 1);
    case 8:
        return colour(p[x]);
    case 24:
        return {p[3 * x + 2], p[3 * x + 1], p[3 * x]};
    default:
        return {-1, -1, -1};
    }
}

}  // namespace dsmtesting
