// Test helpers for talking to our Source Manager as an application would:
// a private SANE set-up of the test backend, and a thin caller of DSM_Entry
// loaded from the build's system/ folder.
#pragma once

#include "platform/twaindsm/twain.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// SANE's test backend keeps what a test set on its devices (through the
// capabilities or the source's dialog) for the life of the process. This puts
// the default set-up of SaneTestConfig back on both devices, through the
// source's dialog, so that the next test in the process starts from it.
void RestoreTestBackend();

// Installs a listener that calls RestoreTestBackend before every test but the
// first of the process: a test program run whole behaves as one test per
// process. For the programs over SANE's test backend.
void RestoreTestBackendBetweenTests();

// Works one control of the source's dialog as a user would: a check box, a
// spin box, or a list (by text or by value).
void SetControl(QDialog& dialog, const char* name, const QVariant& value);

// The table backend (tablebackend.cpp): its devices are rows of its layout
// table, listed in this order; sheets is what the feeder holds per batch.
struct TableDevice {
    std::string name;
    std::string layout;
    int sheets = 2;
    std::string source = {};  // the source it wakes up on; empty: the layout's
};

// Folder of libsane-tesstable.so.1.
QString TableBackendFolder();
// Writes dll.conf (the table backend, and SANE's test backend with
// withTestBackend) and tesstable.conf into folder; trace names the backend's
// trace file. Leaves the environment alone.
void WriteTableSetUp(const QString& folder, const std::vector<TableDevice>& devices, const QString& trace,
                     const QStringList& extraLines = {});
// Lets SANE's dll backend find the table backend: LD_LIBRARY_PATH.
void UseTableBackend();

// A private SANE set-up of the table backend for the process: SANE_CONFIG_DIR
// points at it. Must exist before SANE starts in the process.
class SaneTableConfig {
public:
    explicit SaneTableConfig(const std::vector<TableDevice>& devices, const QStringList& extraLines = {});
    QString dir() const { return dir_.path(); }
    // The backend's trace, one line per call it recorded; clearTrace empties it.
    QStringList trace() const;
    void clearTrace() const;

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
    // The identities of every source, in the Source Manager's order.
    std::vector<TW_IDENTITY> sources();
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
TW_FIX32 Fix32(double v);

// A visible top-level dialog of that objectName, or null.
QDialog* FindDialog(const char* name);

// Sets a frame in inches; the result of MSG_SET. The two-argument form puts
// a frame of w x h at the bed's corner and expects it taken.
TW_UINT16 SetFrame(Dsm& d, double left, double top, double right, double bottom);
void SetFrame(Dsm& d, double w, double h);
// The frame the source holds, in inches: left, top, right, bottom.
std::vector<double> GetFrame(Dsm& d);

// The bytes of a block, which is freed.
std::vector<std::uint8_t> BlockBytes(TW_HANDLE h);
TW_UINT16 EndXfer(Dsm& d, TW_UINT16& count);
// One page by each transfer, each as the packed DIB the application makes
// of it (the file transfer: the file without its 14-byte head).
std::vector<std::uint8_t> NativeDib(Dsm& d);
std::vector<std::uint8_t> MemoryDib(Dsm& d);
std::vector<std::uint8_t> FileDib(Dsm& d, const QString& path);
// One page by mechanism 0 native, 1 memory, 2 file (into folder), from
// state 4 to state 4: sets the mechanism, enables without the source's
// dialog, transfers, ends the batch.
std::vector<std::uint8_t> ScanOnePage(Dsm& d, int mechanism, const QString& folder);

// A pixel of a packed DIB as red, green, blue (top-down y).
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
Rgb DibPixel(const std::vector<std::uint8_t>& dib, int x, int y);

}  // namespace dsmtesting
