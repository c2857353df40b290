// The one thread that talks to SANE. It initialises SANE once per process,
// keeps the device list, and owns every device handle: all sane_* calls but
// sane_cancel (which SANE allows from anywhere) run here.
//
// The caller, the program's one thread, waits for each job with a bound; a
// long job (a scan) lets the event loop run meanwhile so the windows stay
// painted. A job that overruns its bound is abandoned: its result lands in
// shared state nobody reads any more.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twaindsm {

class SaneThread {
public:
    static SaneThread& instance();

    // False when the job did not finish within the limit. With progress, the
    // limit counts from the last change of the counter instead of the start.
    bool run(std::function<void()> job, std::chrono::milliseconds limit, bool pumpEvents,
             const std::atomic<std::uint64_t>* progress = nullptr);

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

struct SaneDevice {
    std::string name;
    std::string vendor;
    std::string model;
    std::string type;
    std::string productName;  // unique, at most 32 characters, stable
};

// Initialises SANE and lists the devices on the first call; later calls give
// the cached list (sources plugged in later are seen after a restart).
// nullopt when SANE could not be initialised in time.
std::optional<std::vector<SaneDevice>> Devices();

// Unique product names of at most 32 characters: "vendor model", duplicates
// numbered " #2", " #3" in the order of the SANE device names.
std::vector<std::string> MakeProductNames(const std::vector<SaneDevice>& devices);

}  // namespace twaindsm
