// The TWAIN session and the call log. See twainsession.h.
#include "twain/twainsession.h"

#include "platform/win/folders.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Drives one TWAIN session whose whole state lives in the variables below. The steps build on each
// other: open the source manager, open a source, enable it, then undo these in reverse. Each step
// checks the flags, sends its triplet through CallDSMEntry and changes its flag only on
// TWRC_SUCCESS, so a failed step leaves the recorded state as it was. CallDSMEntry is the single
// way into the loaded library; it refuses nested calls and writes the optional log. Capability
// values travel in global memory containers, which the item readers check against the block size
// before copying.
TW_IDENTITY AppIdentity{};
// The source the session works with. TWSelectDS fills it; with Id 0 and an empty ProductName,
// MSG_OPENDS asks for the default source.
TW_IDENTITY SourceIdentity{};
TW_HANDLE ParentWindow = 0;
void* DSMLibrary = nullptr;
DSMENTRYPROC DSMEntryPoint = nullptr;
bool DSMOpen = false;
bool DSOpen = false;
bool DSEnabled = false;
bool InDSMCall = false;
bool TwainLogEnabled = false;
QString TransferFileName;

namespace {

// Opens the log for appending, or nothing (-1) when that is no regular file:
// never through a link, and never waiting on a pipe or a device.
int OpenRegular(const QByteArray& path, int flags)
{
    // O_NONBLOCK makes opening a pipe without a reader fail at once instead of hanging the
    // program. The mode 0600 matters only when flags holds O_CREAT.
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checks the opened descriptor rather than the path, so the file tested is the very one
    // written to.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the log for appending, or creates it anew with its heading.
int OpenLog(const QByteArray& path)
{
    int fd = OpenRegular(path, O_APPEND);
    if (fd >= 0)
        return fd;
    // Reached when the existing log could not be opened. The heading and the caller's text go
    // through the same descriptor, so the text follows the heading.
    fd = OpenRegular(path, O_CREAT | O_TRUNC);
    if (fd < 0)
        return -1;
    static const char heading[] = "   DG  DAT  MSG  RES\r\n";
    if (::write(fd, heading, sizeof heading - 1) < 0) {
        // Errors of the log never reach the caller.
    }
    return fd;
}

// With mayCreate false a log that is gone stays gone, and the text is dropped.
void AppendLog(const std::string& text, bool mayCreate)
{
    const QByteArray path = QFile::encodeName(CallLogPath());
    int fd = mayCreate ? OpenLog(path) : OpenRegular(path, O_APPEND);
    if (fd < 0)
        return;
    if (::write(fd, text.data(), text.size()) < 0) {
        // ignored, as every log error
    }
    ::close(fd);
}

// Right-aligns to five places to match the heading: 3 becomes four spaces and "3". A longer number
// is not cut but widens its column.
std::string Field(long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5lld", v);
    return buf;
}

// Clears the re-entry flag on every way out of CallDSMEntry.
struct CallGuard {
    CallGuard() { InDSMCall = true; }
    ~CallGuard() { InDSMCall = false; }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
};

// Bytes one item takes in a container, or 0 for a type that cannot be read from it; callers must
// test for 0. Frames and strings count only in enumerations, because the item field of a one-value
// container has just 32 bits.
std::size_t ItemBytes(TW_UINT16 type, bool enumeration)
{
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
        return 4;
    case TWTY_FRAME:
        return enumeration ? 16 : 0;
    case TWTY_STR32:
        return enumeration ? 34 : 0;
    case TWTY_STR64:
        return enumeration ? 66 : 0;
    case TWTY_STR128:
        return enumeration ? 130 : 0;
    case TWTY_STR255:
        return enumeration ? 256 : 0;
    default:
        return 0;
    }
}

bool IsString(TW_UINT16 type) { return type >= TWTY_STR32 && type <= TWTY_STR255; }

// A TWTY_STR32 item holding "abc" copies 4 bytes of its 34. The copy is also cut to destSize, so a
// string that fills its field or exceeds the destination arrives without a terminating zero.
void CopyItem(const std::uint8_t* item, TW_UINT16 type, std::size_t width, void* dest, std::size_t destSize)
{
    std::size_t n = width;
    if (IsString(type)) {
        // Up to and with the terminating zero, never past the item's field.
        const std::size_t len = strnlen(reinterpret_cast<const char*>(item), width);
        n = std::min(len + 1, width);
    }
    n = std::min(n, destSize);
    std::memcpy(dest, item, n);
}

// The private folder of the transfer files, made once per process (anew
// when the temporary folder changed) and removed at its end when nothing was
// left in it.
struct TransferFolderHolder {
    QString path;
    QString temp;  // the temporary folder it lies in
    // rmdir removes only an empty folder, so a transfer file still lying there keeps it.
    ~TransferFolderHolder()
    {
        if (!path.isEmpty())
            ::rmdir(QFile::encodeName(path).constData());
    }
};

QString TransferFolder()
{
    static TransferFolderHolder holder;
    QString temp = QDir::tempPath();
    if (temp.isEmpty())
        temp = QStringLiteral("/tmp");
    // The folder is tested again on each call, since it may have been deleted while the program
    // runs.
    if (!holder.path.isEmpty() && holder.temp == temp && QFileInfo(holder.path).isDir())
        return holder.path;
    if (!holder.path.isEmpty())
        ::rmdir(QFile::encodeName(holder.path).constData());  // only when empty
    holder.path.clear();
    QByteArray pattern = QFile::encodeName(temp + QStringLiteral("/TWNXFER-XXXXXX"));
    // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data()))  // mode 0700, created exclusively
        return QString();
    holder.path = QFile::decodeName(pattern);
    holder.temp = temp;
    return holder.path;
}

}  // namespace

QString CallLogPath() { return win::UserFolderPath() + QLatin1String(kCallLogFile); }

TW_UINT16 CallDSMEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF data)
{
    // While the source manager runs, its dialogs may dispatch events that lead back here. Such a
    // nested call gets TWRC_FAILURE without reaching the library; the message appears only while
    // logging is on.
    if (InDSMCall) {
        if (TwainLogEnabled)
            win::MessageBox(nullptr, QStringLiteral("Doppelter Entry-Aufruf!"), QString(), win::MB_OK);
        return TWRC_FAILURE;
    }
    // Set up only after the test above, so that a refused nested call cannot clear the flag of the
    // outer call still running.
    const CallGuard guard;
    if (TwainLogEnabled) {
        std::string line = Field(static_cast<TW_INT32>(dg)) + Field(dat) + Field(msg);
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY && msg == MSG_GET && data)
            line += Field(static_cast<const TW_CAPABILITY*>(data)->Cap);
        // Written before the call, so a call that never returns still leaves its line in the log.
        // The result completes that line afterwards.
        AppendLog(line, true);
    }
    const TW_UINT16 rc = DSMEntryPoint ? DSMEntryPoint(origin, dest, dg, dat, msg, data) : TWRC_FAILURE;
    // Never creates the log: if it vanished during the call, a new one would start with a result
    // that has no call.
    if (TwainLogEnabled)
        AppendLog(Field(rc) + "\r\n", false);
    return rc;
}

// Resets the bookkeeping without closing or unloading anything, so it belongs before a session is
// opened or after TWCloseAll has succeeded.
void TWInit(const TW_IDENTITY& appIdentity, TW_HANDLE parentWindow)
{
    AppIdentity = appIdentity;
    ParentWindow = parentWindow;
    DSMOpen = false;
    DSOpen = false;
    DSMLibrary = nullptr;
    DSMEntryPoint = nullptr;
    SourceIdentity.Id = 0;
    SourceIdentity.ProductName[0] = 0;
}

bool TWOpenDSM()
{
    if (DSMOpen)
        return true;
    const QString path = win::WindowsFolderPath() + QLatin1String(kSourceManagerFile);
    if (!QFileInfo(path).isFile())
        return false;
    // A library left loaded by a failed open is used again, not loaded twice.
    if (!DSMLibrary) {
        // RTLD_NOW makes missing symbols fail here, where it can be reported, and not in the
        // middle of a later call.
        DSMLibrary = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!DSMLibrary)
            return false;
    }
    DSMEntryPoint = reinterpret_cast<DSMENTRYPROC>(::dlsym(DSMLibrary, kDSMEntryName));
    if (!DSMEntryPoint)
        return false;
    if (CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &ParentWindow) == TWRC_SUCCESS)
        DSMOpen = true;
    return DSMOpen;
}

// Refuses while a source is open. The library is unloaded only after the manager has confirmed the
// close, since the closing call itself runs inside it.
bool TWCloseDSM()
{
    if (DSOpen || !DSMOpen)
        return false;
    if (CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &ParentWindow) != TWRC_SUCCESS)
        return false;
    DSMOpen = false;
    if (DSMLibrary)
        ::dlclose(DSMLibrary);
    DSMLibrary = nullptr;
    // Must not outlive the library: with a null entry point CallDSMEntry returns TWRC_FAILURE
    // instead of jumping into unloaded code.
    DSMEntryPoint = nullptr;
    SourceIdentity.Id = 0;
    return true;
}

bool TWOpenDS()
{
    if (!DSMOpen)
        return false;
    if (DSOpen)
        return true;
    if (CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &SourceIdentity) == TWRC_SUCCESS)
        DSOpen = true;
    return DSOpen;
}

bool TWCloseDS()
{
    if (!DSOpen || DSEnabled)
        return false;
    if (CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &SourceIdentity) != TWRC_SUCCESS)
        return false;
    // Clearing Id and name drops the selection too, so the next TWOpenDS asks for the default
    // source unless TWSelectDS runs first.
    DSOpen = false;
    SourceIdentity.Id = 0;
    SourceIdentity.ProductName[0] = 0;
    return true;
}

bool TWEnableDS(TW_BOOL showUI)
{
    if (!DSOpen || DSEnabled)
        return false;
    TW_USERINTERFACE ui{};  // ModalUI and every other field the application does not set is zero
    ui.ShowUI = showUI;
    ui.hParent = ParentWindow;
    if (CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
        return false;
    // From here on TWCloseDS refuses until TWDisableDS has succeeded.
    DSEnabled = true;
    return true;
}

bool TWDisableDS()
{
    if (!DSEnabled || !DSOpen)
        return false;
    TW_USERINTERFACE ui{};
    ui.ShowUI = 1;
    ui.hParent = ParentWindow;
    if (CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS)
        return false;
    DSEnabled = false;
    return true;
}

bool TWSelectDS()
{
    if (DSOpen)
        return false;
    // Works on a local copy, so cancelling the dialog leaves the earlier selection intact. The
    // default is fetched first as the dialog's starting choice; its result is ignored because the
    // user chooses anyway.
    TW_IDENTITY chosen{};
    CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &chosen);
    if (CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen) != TWRC_SUCCESS)
        return false;
    SourceIdentity = chosen;
    return true;
}

// The order is binding and each flag is read afresh. If disabling fails, TWCloseDS and TWCloseDSM
// refuse in turn and the session stays open, so callers who need certainty must check the flags.
void TWCloseAll()
{
    if (DSEnabled)
        TWDisableDS();
    if (DSOpen)
        TWCloseDS();
    if (DSMOpen)
        TWCloseDSM();
}

bool TWIsDSMOpen() { return DSMOpen; }
bool TWIsDSOpen() { return DSOpen; }
bool TWIsDSEnabled() { return DSEnabled; }

TW_UINT16 GetImageFileFormat()
{
    TW_CAPABILITY cap{};
    cap.Cap = ICAP_IMAGEFILEFORMAT;
    cap.ConType = TWON_DONTCARE16;
    cap.hContainer = 0;
    // Stays 65535 when the call fails or the item cannot be read, because the item readers leave
    // the destination untouched then.
    TW_UINT16 result = 65535;
    if (CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap) == TWRC_SUCCESS) {
        if (cap.ConType == TWON_ENUMERATION)
            GetEnumerationItem(cap, 0, &result, sizeof result);
        else if (cap.ConType == TWON_ONEVALUE)
            GetOneValueItem(cap, &result, sizeof result);
    }
    // The source allocates the container during MSG_GET and the application has to free it,
    // whatever the container type was.
    if (cap.hContainer)
        GlobalFree(cap.hContainer);
    return result;
}

// Returns a name for a file that does not exist yet, or an empty string on failure. mkstemp serves
// only to find a free name; its file is deleted at once, and the name with the extension is tested
// separately.
QString MakeTransferFileName(const QString& extension)
{
    const QString folder = TransferFolder();
    if (folder.isEmpty())
        return QString();
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = QFile::encodeName(folder + QStringLiteral("/TWNXXXXXX"));
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            return QString();
        ::close(fd);
        ::unlink(path.constData());
        QString name = QFile::decodeName(path);
        // Cut at the first dot of the file's own name, never of the folder.
        const int slash = name.lastIndexOf(u'/');
        const int dot = name.indexOf(u'.', slash + 1);
        if (dot >= 0)
            name.truncate(dot);
        name += u'.' + extension;
        // Counts encoded bytes of the whole path, not characters: an umlaut takes two bytes in
        // UTF-8.
        if (QFile::encodeName(name).size() > 255)
            return QString();
        if (!QFileInfo::exists(name))
            return name;
    }
    return QString();
}

// Mechanism 1 is memory, 2 is file, and any other value falls back to native. File transfer also
// sets TransferFileName, and without a usable name the source is never asked to switch.
TW_UINT16 TWXferMech(int mechanism)
{
    TW_CAPABILITY cap{};
    cap.Cap = ICAP_XFERMECH;
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!cap.hContainer)
        return TWRC_FAILURE;
    const TW_UINT16 item = mechanism == 1 ? TWSX_MEMORY : mechanism == 2 ? TWSX_FILE : TWSX_NATIVE;
    if (auto* p = static_cast<std::uint8_t*>(GlobalLock(cap.hContainer))) {
        const TW_UINT16 type = TWTY_UINT16;
        const TW_UINT32 value = item;
        // Packed layout: the type takes bytes 0 and 1, the 32-bit item follows directly at offset
        // 2. That is unaligned, hence memcpy.
        std::memcpy(p, &type, 2);
        std::memcpy(p + 2, &value, 4);
        GlobalUnlock(cap.hContainer);
    }
    if (mechanism == 2) {
        const TW_UINT16 format = GetImageFileFormat();
        const QString ext = format == TWFF_TIFF ? QStringLiteral("TIF") : format == TWFF_BMP ? QStringLiteral("BMP") : QString();
        TransferFileName = MakeTransferFileName(ext);
        if (TransferFileName.isEmpty()) {
            GlobalFree(cap.hContainer);
            return TWRC_FAILURE;
        }
    }
    const TW_UINT16 rc = CallDSMEntry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    GlobalFree(cap.hContainer);
    return rc;
}

TW_FIX32 FloatToFix32(double x)
{
    // Values beyond what TW_FIX32 holds are held to its ends; NaN gives 0.
    const double clamped = std::isnan(x) ? 0.0 : std::clamp(x, -32768.0, 32767.0 + 65535.0 / 65536.0);
    const std::int64_t v = win::NearestInt64(clamped * 65536.0 + 0.5).value_or(0);
    // Splits the 16.16 number by its two's complement bits: the upper half becomes the signed
    // whole part, the lower half the unsigned fraction.
    const auto bits = static_cast<std::uint32_t>(v);
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(static_cast<std::uint16_t>(bits >> 16));
    f.Frac = static_cast<TW_UINT16>(bits & 0xffff);
    return f;
}

// The fraction always counts upwards, also below zero: Whole -2 with Frac 32768 gives -2 + 0.5 =
// -1.5.
double Fix32ToFloat(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

void GetEnumerationItem(const TW_CAPABILITY& cap, std::size_t index, void* dest, std::size_t destSize)
{
    const std::size_t size = GlobalSize(cap.hContainer);
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer));
    if (!p)
        return;
    // The packed header has 14 bytes: type (2), item count (4), current index (4) and default
    // index (4).
    if (size >= 14) {
        TW_UINT16 type;
        TW_UINT32 count;
        std::memcpy(&type, p, 2);
        std::memcpy(&count, p + 2, 4);
        const std::size_t width = ItemBytes(type, true);
        const std::uint64_t at = 14 + std::uint64_t(index) * width;
        // The count comes from the source, so the real block size is checked as well. Item 2 of a
        // TWTY_UINT16 list starts at 14 + 2 * 2 = 18 and needs a block of at least 20 bytes.
        if (width && index < count && at + width <= size)
            CopyItem(p + at, type, width, dest, destSize);
    }
    GlobalUnlock(cap.hContainer);
}

void GetOneValueItem(const TW_CAPABILITY& cap, void* dest, std::size_t destSize)
{
    const std::size_t size = GlobalSize(cap.hContainer);
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap.hContainer));
    if (!p)
        return;
    if (size >= 2) {
        TW_UINT16 type;
        std::memcpy(&type, p, 2);
        const std::size_t width = ItemBytes(type, false);
        // Only the item's own width must fit, so a 16-bit value needs 4 bytes in all. A type of
        // width 0 leaves dest as the caller preset it.
        if (width && 2 + width <= size)
            CopyItem(p + 2, type, width, dest, destSize);
    }
    GlobalUnlock(cap.hContainer);
}
