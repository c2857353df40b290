// The one thread that talks to SANE. It initialises SANE once per process,
// keeps the device list, and owns every device handle: all sane_* calls but
// sane_cancel (which SANE allows from anywhere) run here.
//
// The caller, the program's one thread, waits for each job with a bound; a
// long job (a scan) lets the event loop run meanwhile so the windows stay
// painted. A job that overruns its bound is abandoned: its result lands in
// shared state nobody reads any more.
//
// A backend that needs a name and password (a network scanner) asks for them
// from inside a SANE call; the waiting caller answers through the handler
// set with SetAuthHandler, on its own thread, and the wait starts afresh.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twaindsm {

// Bounds of one scan's waits.
struct ScanLimits {
    // No byte arrived for this long: the device is stuck.
    std::chrono::milliseconds stall;
    // sane_start alone: a flatbed warms its lamp or calibrates first.
    std::chrono::milliseconds start;
    // After a cancel, for the driver to give up.
    std::chrono::milliseconds cancel;
};

// What the waiting caller watches while a scan job runs on the SANE thread.
struct ScanWatch {
    explicit ScanWatch(ScanLimits l)
        : limits(l)
    {
    }
    const ScanLimits limits;
    std::atomic<std::uint64_t> progress{0};  // bytes read so far
    std::atomic<bool> starting{false};       // inside sane_start
    std::atomic<bool> cancelled{false};
};

// The scan limits in force: the constants below, or for tests the
// milliseconds in TESSOLAN_SANE_SCAN_LIMITS ("stall,start").
ScanLimits CurrentScanLimits();

struct Credentials {
    std::string user;
    std::string password;
};
// Asks the user for a name and password for a SANE resource; nullopt when
// refused. Runs on the waiting caller's thread.
using AuthHandler = std::function<std::optional<Credentials>(const std::string& resource)>;

class SaneThread {
public:
    static SaneThread& instance();

    // False when the job did not finish within the limit. With a watch, the
    // watch's limits count from its last change instead of the start.
    bool run(std::function<void()> job, std::chrono::milliseconds limit, bool pumpEvents,
             const ScanWatch* watch = nullptr);
    // Queues a job without waiting for it; later jobs run after it.
    void post(std::function<void()> job);

    void setAuthHandler(AuthHandler handler);
    // From the SANE thread, inside a SANE call: the answer of the waiting
    // caller, nullopt when none could be had.
    std::optional<Credentials> authorize(const std::string& resource);

    template <class R>
    std::optional<R> call(std::function<R()> fn, std::chrono::milliseconds limit, bool pumpEvents = false)
    {
        auto slot = std::make_shared<std::optional<R>>();
        if (!run([slot, fn] { *slot = fn(); }, limit, pumpEvents))
            return std::nullopt;
        return std::move(*slot);
    }

    ~SaneThread();
    SaneThread(const SaneThread&) = delete;
    SaneThread& operator=(const SaneThread&) = delete;

private:
    SaneThread();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Bounds of the waits for SANE. Option calls answer at once on any sane
// device; listing devices may probe the network.
inline constexpr std::chrono::milliseconds kOptionCallLimit{15000};
inline constexpr std::chrono::milliseconds kDeviceListLimit{60000};
// A scan may take long, but never this long without a byte arriving.
inline constexpr std::chrono::milliseconds kScanStallLimit{60000};
// Lamps warm up and devices calibrate in sane_start, some for minutes; the
// user can cancel from the progress window meanwhile.
inline constexpr std::chrono::milliseconds kScanStartLimit{300000};
// Options larger than this are treated as absent. No driver needs that much
// for a text or a table, and a network scanner server chooses the size: we
// never take a value into a buffer smaller than the size it declares.
inline constexpr int kMaxOptionBytes = 65536;
// Where SANE reads its set-up when nobody chose a folder: never the current
// folder, which SANE itself would look in first.
inline constexpr const char* kSystemSaneFolder = "/etc/sane.d";

struct SaneDevice {
    std::string name;
    std::string vendor;
    std::string model;
    std::string type;
    std::string productName;  // unique, at most 32 characters, stable
};

// Initialises SANE and lists the devices on the first call; later calls give
// the cached list (sources plugged in later are seen after a restart).
// nullopt when SANE could not be initialised in time. With SANE_CONFIG_DIR
// unset or empty, SANE is pointed at kSystemSaneFolder first.
std::optional<std::vector<SaneDevice>> Devices();

// Unique product names of at most 32 characters: "vendor model", duplicates
// numbered " #2", " #3". A device keeps the name it had in an earlier run
// (remembered, by SANE device name) as long as the name still fits its vendor
// and model; the others take the lowest free number in the order of the SANE
// device names. remembered is brought up to date: a name now held by a
// present device is remembered for that device only.
using NameMemory = std::map<std::string, std::string>;
std::vector<std::string> MakeProductNames(const std::vector<SaneDevice>& devices, NameMemory& remembered);

}  // namespace twaindsm
