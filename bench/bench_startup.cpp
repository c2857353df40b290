// From the start of the process to its main window mapped on the X server:
// tessolan2 (with SANE's test scanner and the CUPS queue it needs to start)
// against a minimal Qt 6 widgets program that shows one window, the two
// started in turn in the same run. The time is taken from outside, as the
// user sees it: from the spawn to the X server's MapNotify of the window of
// that title. Runs under an X server (tools/xvfb-run-test.sh).
//
// Counters: ours_ms and peer_ms are the medians, ratio ours / peer (the
// figure to reach is 2 or less); ours_cpu_ms and peer_cpu_ms the medians of
// the processor time each took until its window showed; load1 the machine's
// load when the run began.
#include "engine/sharedtools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A connection to the X server that hears of every window mapped on it.
class MapWatch {
public:
    MapWatch()
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        ok_ = true;
    }
    ~MapWatch() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }

    // Waits for a window named title to be mapped; false after the limit.
    bool waitForMap(const std::string& title, Clock::time_point limit)
    {
        while (Clock::now() < limit) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                timespec pause{0, 200000};
                nanosleep(&pause, nullptr);
                continue;
            }
            const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
            const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
            std::free(e);
            if (mapped && nameOf(window) == title)
                return true;
        }
        return false;
    }

private:
    std::string nameOf(xcb_window_t w)
    {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        std::string name;
        if (r) {
            name.assign(static_cast<const char*>(xcb_get_property_value(r)),
                        static_cast<std::size_t>(xcb_get_property_value_length(r)));
            std::free(r);
        }
        return name;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

struct Start {
    double seconds = -1;     // spawn to the window mapped; -1: it did not show
    double cpuSeconds = 0;   // the process's own processor time until then
};

// One start of program: the time from the spawn to the window titled title
// mapped, and the processor time the process took meanwhile. The program
// is ended right after.
Start StartToMapped(MapWatch& watch, const std::string& program, const std::string& argument,
                    const std::string& title)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (!argument.empty())
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point t0 = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    const bool mapped = watch.waitForMap(title, t0 + std::chrono::seconds(30));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return Start{mapped ? seconds : -1, cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Load1()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

void BM_StartToMainWindowShown(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server (run under tools/xvfb-run-test.sh)");
        return;
    }
    const double load = Load1();
    // The program's own settings and files in a folder of the run; the tips
    // window stays off, as the peer has none. SANE's built-in test scanner.
    QTemporaryDir home;
    const QByteArray config = QFile::encodeName(home.path() + QStringLiteral("/config"));
    const QByteArray user = QFile::encodeName(home.path() + QStringLiteral("/user"));
    QDir().mkpath(QString::fromLocal8Bit(config));
    QDir().mkpath(QString::fromLocal8Bit(user));
    setenv("XDG_CONFIG_HOME", config.constData(), 1);
    setenv("TESSOLAN_USER_FOLDER", user.constData(), 1);
    setenv("SANE_CONFIG_DIR", TESS_BENCH_BIN_DIR "/sane", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    WriteRegInteger(QStringLiteral("Tip_Off"), 1);

    MapWatch watch;
    if (!watch.ok()) {
        state.SkipWithError("no connection to the X server");
        return;
    }
    const std::string ours = TESS_BENCH_BIN_DIR "/tessolan2";
    const std::string peer = TESS_BENCH_BIN_DIR "/tess_startpeer";
    // Once each before the clock, for the file cache.
    (void)StartToMapped(watch, peer, "Peer", "Peer");
    (void)StartToMapped(watch, ours, "", "Tessolan 2000");
    std::vector<double> oursTimes, peerTimes, oursCpu, peerCpu;
    for (auto _ : state) {
        const Start p = StartToMapped(watch, peer, "Peer", "Peer");
        const Start o = StartToMapped(watch, ours, "", "Tessolan 2000");
        if (p.seconds < 0 || o.seconds < 0) {
            state.SkipWithError("a window did not show");
            return;
        }
        peerTimes.push_back(p.seconds);
        oursTimes.push_back(o.seconds);
        peerCpu.push_back(p.cpuSeconds);
        oursCpu.push_back(o.cpuSeconds);
        state.SetIterationTime(o.seconds);
    }
    const double o = Median(oursTimes);
    const double p = Median(peerTimes);
    state.counters["ours_ms"] = o * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
    // Processor time until the window showed: what the start costs, apart
    // from waiting for a machine that others keep busy.
    state.counters["ours_cpu_ms"] = Median(oursCpu) * 1000;
    state.counters["peer_cpu_ms"] = Median(peerCpu) * 1000;
    state.counters["load1"] = load;
}
BENCHMARK(BM_StartToMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
