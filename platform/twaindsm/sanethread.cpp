// The SANE thread and the device list. See sanethread.h.
#include "platform/twaindsm/sanethread.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace twaindsm {

struct SaneThread::Impl {
    struct Job {
        std::function<void()> fn;
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopping = false;
    bool stopped = false;
    std::thread thread;

    void loop()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) {
                    stopped = true;
                    finished.notify_all();
                    return;
                }
                job = queue.front();
                queue.pop_front();
            }
            job->fn();
            {
                std::lock_guard lock(mutex);
                job->done = true;
            }
            finished.notify_all();
        }
    }
};

SaneThread& SaneThread::instance()
{
    static SaneThread thread;
    return thread;
}

SaneThread::SaneThread()
    : impl_(std::make_unique<Impl>())
{
    impl_->thread = std::thread([this] { impl_->loop(); });
}

namespace {
bool g_saneInitialised = false;  // touched on the SANE thread only
}

SaneThread::~SaneThread()
{
    // No sane_exit at the end of the process: some backends leave buffers
    // behind, and unloading them would hide whose they are from leak checks.
    // The devices were closed with their sources.
    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wake.notify_all();
    // A device stuck in a call must not keep the process from ending.
    if (impl_->finished.wait_for(lock, std::chrono::milliseconds(5000), [this] { return impl_->stopped; })) {
        lock.unlock();
        impl_->thread.join();
    } else {
        lock.unlock();
        impl_->thread.detach();
    }
}

bool SaneThread::run(std::function<void()> fn, std::chrono::milliseconds limit, bool pumpEvents,
                     const std::atomic<std::uint64_t>* progress)
{
    auto job = std::make_shared<Impl::Job>();
    job->fn = std::move(fn);
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint64_t lastProgress = progress ? progress->load() : 0;
    std::unique_lock lock(impl_->mutex);
    if (impl_->stopping)
        return false;
    impl_->queue.push_back(job);
    impl_->wake.notify_all();
    const bool pump = pumpEvents && QCoreApplication::instance();
    while (!job->done) {
        const auto now = std::chrono::steady_clock::now();
        if (progress && progress->load() != lastProgress) {
            lastProgress = progress->load();
            deadline = now + limit;
        }
        if (now >= deadline)
            return false;
        if (!pump && !progress) {
            impl_->finished.wait_until(lock, deadline, [&] { return job->done; });
            continue;
        }
        impl_->finished.wait_for(lock, std::chrono::milliseconds(15), [&] { return job->done; });
        if (job->done || !pump)
            continue;
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        lock.lock();
    }
    return true;
}

std::vector<std::string> MakeProductNames(const std::vector<SaneDevice>& devices)
{
    constexpr std::size_t kMaxName = 32;
    auto clip = [](std::string s, std::size_t n) {
        if (s.size() > n)
            s.resize(n);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    };
    std::vector<std::size_t> order(devices.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return devices[a].name < devices[b].name; });
    std::vector<std::string> names(devices.size());
    std::map<std::string, int> seen;
    for (std::size_t i : order) {
        std::string base = devices[i].vendor;
        if (!devices[i].model.empty())
            base += (base.empty() ? "" : " ") + devices[i].model;
        if (base.empty())
            base = devices[i].name;
        // Control characters would break the settings store and the lists.
        for (char& c : base)
            if (static_cast<unsigned char>(c) < 32)
                c = ' ';
        base = clip(base, kMaxName);
        const int n = ++seen[base];
        if (n == 1) {
            names[i] = base;
        } else {
            const std::string suffix = " #" + std::to_string(n);
            names[i] = clip(base, kMaxName - suffix.size()) + suffix;
        }
    }
    // A numbered name may meet a real one; number again until all differ.
    for (bool clash = true; clash;) {
        clash = false;
        for (std::size_t i = 0; i < names.size() && !clash; ++i)
            for (std::size_t j = i + 1; j < names.size(); ++j)
                if (names[i] == names[j]) {
                    const std::string suffix = " #" + std::to_string(j + 1);
                    names[j] = clip(names[j], kMaxName - suffix.size()) + suffix;
                    clash = true;
                    break;
                }
    }
    return names;
}

std::optional<std::vector<SaneDevice>> Devices()
{
    static std::optional<std::vector<SaneDevice>> cached;
    if (cached)
        return cached;
    auto list = SaneThread::instance().call<std::optional<std::vector<SaneDevice>>>(
        []() -> std::optional<std::vector<SaneDevice>> {
            if (!g_saneInitialised) {
                SANE_Int version = 0;
                if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
                    return std::nullopt;
                g_saneInitialised = true;
            }
            const SANE_Device** devs = nullptr;
            if (sane_get_devices(&devs, SANE_FALSE) != SANE_STATUS_GOOD || !devs)
                return std::vector<SaneDevice>{};
            std::vector<SaneDevice> out;
            for (int i = 0; devs[i]; ++i) {
                auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
                out.push_back({text(devs[i]->name), text(devs[i]->vendor), text(devs[i]->model),
                               text(devs[i]->type), {}});
            }
            return out;
        },
        kDeviceListLimit, true);
    if (!list || !*list)
        return std::nullopt;
    std::vector<SaneDevice> devices = std::move(**list);
    const auto names = MakeProductNames(devices);
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i].productName = names[i];
    cached = std::move(devices);
    return cached;
}

}  // namespace twaindsm
