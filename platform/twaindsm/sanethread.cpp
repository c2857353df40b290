// The SANE thread and the device list. See sanethread.h.
#include "platform/twaindsm/sanethread.h"

#include "platform/win/registry.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <pthread.h>

Q_LOGGING_CATEGORY(lcSane, "tessolan.twaindsm.sane", QtWarningMsg)

namespace twaindsm {

struct SaneThread::Impl {
    struct Job {
        std::function<void()> fn;
        bool done = false;
    };
    // A backend's question for a name and password, open until answered.
    struct AuthRequest {
        std::string resource;
        std::optional<Credentials> answer;
        bool answered = false;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::condition_variable authAnswered;
    std::deque<std::shared_ptr<Job>> queue;
    AuthRequest* auth = nullptr;  // guarded by mutex
    AuthHandler authHandler;      // touched by the caller's thread only
    bool stopping = false;
    bool stopped = false;
    std::thread thread;

    bool authWaiting() const { return auth && !auth->answered; }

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

namespace {
void* EndThroughTheUnwinder(void*)
{
    pthread_exit(nullptr);
}

// The C library loads its unwinder the first time any thread is cancelled or
// calls pthread_exit, and holds the dynamic loader's lock while it does.
// Backends that read on a thread of their own (SANE's thread helpers) switch
// that thread to asynchronous cancellation, let it end with pthread_exit and
// cancel it the moment its last byte is read: when that cancel lands while
// the ending thread loads the unwinder, the thread dies holding the loader's
// lock, and the program hangs at its next library load or unload, or at its
// exit. One thread of ours that ends through pthread_exit before any backend
// runs has the unwinder loaded once and for all.
void LoadTheUnwinderNow()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, EndThroughTheUnwinder, nullptr) == 0)
        pthread_join(thread, nullptr);
}
}  // namespace

SaneThread::SaneThread()
    : impl_(std::make_unique<Impl>())
{
    LoadTheUnwinderNow();
    impl_->thread = std::thread([this] { impl_->loop(); });
}

namespace {
bool g_saneInitialised = false;  // touched on the SANE thread only

// SANE's question for a name and password, on the SANE thread. The answer
// goes into the driver's buffers and nowhere else: never into a log.
void AuthorizeFromSane(SANE_String_Const resource, SANE_Char* user, SANE_Char* password)
{
    std::memset(user, 0, SANE_MAX_USERNAME_LEN);
    std::memset(password, 0, SANE_MAX_PASSWORD_LEN);
    std::string name = resource ? resource : "";
    qCDebug(lcSane) << "authorisation asked for" << name.c_str();
    auto answer = SaneThread::instance().authorize(name);
    if (!answer)
        return;
    std::memcpy(user, answer->user.data(), std::min<std::size_t>(answer->user.size(), SANE_MAX_USERNAME_LEN - 1));
    std::memcpy(password, answer->password.data(),
                std::min<std::size_t>(answer->password.size(), SANE_MAX_PASSWORD_LEN - 1));
    std::fill(answer->password.begin(), answer->password.end(), '\0');
}
}  // namespace

SaneThread::~SaneThread()
{
    // No sane_exit at the end of the process: some backends leave buffers
    // behind, and unloading them would hide whose they are from leak checks.
    // The devices were closed with their sources.
    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wake.notify_all();
    impl_->authAnswered.notify_all();
    // A device stuck in a call must not keep the process from ending.
    if (impl_->finished.wait_for(lock, std::chrono::milliseconds(5000), [this] { return impl_->stopped; })) {
        lock.unlock();
        impl_->thread.join();
    } else {
        lock.unlock();
        impl_->thread.detach();
    }
}

void SaneThread::post(std::function<void()> fn)
{
    auto job = std::make_shared<Impl::Job>();
    job->fn = std::move(fn);
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping)
        return;
    impl_->queue.push_back(job);
    impl_->wake.notify_all();
}

bool SaneThread::run(std::function<void()> fn, std::chrono::milliseconds limit, bool pumpEvents,
                     const ScanWatch* watch)
{
    auto job = std::make_shared<Impl::Job>();
    job->fn = std::move(fn);
    // With a watch the bound follows the scan's phase and counts from the
    // watch's last change.
    struct Seen {
        std::uint64_t progress = 0;
        bool starting = false;
        bool cancelled = false;
        bool operator!=(const Seen& o) const
        {
            return progress != o.progress || starting != o.starting || cancelled != o.cancelled;
        }
    };
    auto look = [watch]() -> Seen {
        if (!watch)
            return {};
        return {watch->progress.load(), watch->starting.load(), watch->cancelled.load()};
    };
    auto boundOf = [&](const Seen& s) {
        if (!watch)
            return limit;
        return s.cancelled ? watch->limits.cancel : s.starting ? watch->limits.start : watch->limits.stall;
    };
    Seen seen = look();
    auto deadline = std::chrono::steady_clock::now() + boundOf(seen);
    std::unique_lock lock(impl_->mutex);
    if (impl_->stopping)
        return false;
    impl_->queue.push_back(job);
    impl_->wake.notify_all();
    const bool pump = pumpEvents && QCoreApplication::instance();
    while (!job->done) {
        if (impl_->authWaiting()) {
            // The job waits for the user: ask on this thread, then give the
            // job its whole bound again.
            Impl::AuthRequest* request = impl_->auth;
            const std::string resource = request->resource;
            lock.unlock();
            std::optional<Credentials> answer;
            if (impl_->authHandler)
                answer = impl_->authHandler(resource);
            lock.lock();
            if (impl_->auth == request) {
                request->answer = std::move(answer);
                request->answered = true;
                impl_->authAnswered.notify_all();
            }
            seen = look();
            deadline = std::chrono::steady_clock::now() + boundOf(seen);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (const Seen now_seen = look(); now_seen != seen) {
            seen = now_seen;
            deadline = now + boundOf(seen);
        }
        if (now >= deadline)
            return false;
        auto ready = [&] { return job->done || impl_->authWaiting(); };
        if (!pump && !watch) {
            impl_->finished.wait_until(lock, deadline, ready);
            continue;
        }
        impl_->finished.wait_for(lock, std::chrono::milliseconds(15), ready);
        if (job->done || !pump || impl_->authWaiting())
            continue;
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        lock.lock();
    }
    return true;
}

void SaneThread::setAuthHandler(AuthHandler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->authHandler = std::move(handler);
}

std::optional<Credentials> SaneThread::authorize(const std::string& resource)
{
    std::unique_lock lock(impl_->mutex);
    if (impl_->stopping || impl_->auth)
        return std::nullopt;
    Impl::AuthRequest request;
    request.resource = resource;
    impl_->auth = &request;
    impl_->finished.notify_all();
    // A caller that gave up on the job answers when it next waits; the end
    // of the process answers with nothing.
    impl_->authAnswered.wait(lock, [&] { return request.answered || impl_->stopping; });
    impl_->auth = nullptr;
    return std::move(request.answer);
}

ScanLimits CurrentScanLimits()
{
    ScanLimits limits{kScanStallLimit, kScanStartLimit, kOptionCallLimit};
    if (const char* env = std::getenv("TESSOLAN_SANE_SCAN_LIMITS")) {
        long stall = 0, start = 0;
        if (std::sscanf(env, "%ld,%ld", &stall, &start) == 2 && stall > 0 && start > 0) {
            limits.stall = std::chrono::milliseconds(stall);
            limits.start = std::chrono::milliseconds(start);
        }
    }
    return limits;
}

namespace {

constexpr std::size_t kMaxName = 32;

std::string Clip(std::string s, std::size_t n)
{
    if (s.size() > n)
        s.resize(n);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// "vendor model", or the SANE name when the driver tells neither.
std::string BaseName(const SaneDevice& d)
{
    std::string base = d.vendor;
    if (!d.model.empty())
        base += (base.empty() ? "" : " ") + d.model;
    if (base.empty())
        base = d.name;
    // Control characters would break the settings store and the lists.
    for (char& c : base)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return Clip(base, kMaxName);
}

std::string Numbered(const std::string& base, int n)
{
    if (n == 1)
        return base;
    const std::string suffix = " #" + std::to_string(n);
    return Clip(base, kMaxName - suffix.size()) + suffix;
}

// The number a name carries for this base, 0 when it is no name of it.
int NumberOf(const std::string& name, const std::string& base)
{
    if (name == base)
        return 1;
    const auto hash = name.rfind(" #");
    if (hash == std::string::npos || hash + 2 >= name.size() || name.size() - hash > 6)
        return 0;
    int n = 0;
    for (std::size_t i = hash + 2; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 2 && Numbered(base, n) == name ? n : 0;
}

// Where the names of earlier runs are kept: one value per SANE device name.
const QString kNamesKey = QStringLiteral("\\Software\\Quorvex\\TWAIN Source Manager\\Source Names");

NameMemory ReadNameMemory()
{
    NameMemory out;
    const win::RegistryKey key(kNamesKey);
    for (const QString& device : key.valueNames())
        if (const auto name = key.readString(device); name && !name->isEmpty() && name->size() <= int(kMaxName))
            out[device.toStdString()] = name->toStdString();
    return out;
}

void WriteNameMemory(const NameMemory& before, const NameMemory& after)
{
    const win::RegistryKey key(kNamesKey);
    for (const auto& [device, name] : before)
        if (!after.count(device))
            key.deleteValue(QString::fromStdString(device));
    for (const auto& [device, name] : after) {
        const auto it = before.find(device);
        if (it == before.end() || it->second != name)
            key.writeString(QString::fromStdString(device), QString::fromStdString(name));
    }
}

}  // namespace

std::vector<std::string> MakeProductNames(const std::vector<SaneDevice>& devices, NameMemory& remembered)
{
    std::vector<std::size_t> order(devices.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return devices[a].name < devices[b].name; });
    std::vector<std::string> bases(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i)
        bases[i] = BaseName(devices[i]);
    std::vector<std::string> names(devices.size());
    std::set<std::string> taken;
    // Names of earlier runs first, so the order of the list cannot swap them.
    for (std::size_t i : order) {
        const auto it = remembered.find(devices[i].name);
        if (it != remembered.end() && NumberOf(it->second, bases[i]) > 0 && taken.insert(it->second).second)
            names[i] = it->second;
    }
    for (std::size_t i : order) {
        if (!names[i].empty())
            continue;
        for (int n = 1;; ++n) {
            std::string candidate = Numbered(bases[i], n);
            if (taken.insert(candidate).second) {
                names[i] = std::move(candidate);
                break;
            }
        }
    }
    // A name given now belongs to its device alone; other devices that once
    // had it lose it.
    for (auto it = remembered.begin(); it != remembered.end();)
        it = taken.count(it->second) ? remembered.erase(it) : std::next(it);
    for (std::size_t i = 0; i < devices.size(); ++i)
        remembered[devices[i].name] = names[i];
    return names;
}

std::optional<std::vector<SaneDevice>> Devices()
{
    static std::optional<std::vector<SaneDevice>> cached;
    if (cached)
        return cached;
    // SANE looks for its set-up in the current folder before the system's
    // unless told otherwise: a folder the program was started in must not
    // choose its scanners. Set here, on the program's thread, before any
    // backend reads it.
    if (const char* dir = std::getenv("SANE_CONFIG_DIR"); !dir || !*dir)
        ::setenv("SANE_CONFIG_DIR", kSystemSaneFolder, 1);
    auto list = SaneThread::instance().call<std::optional<std::vector<SaneDevice>>>(
        []() -> std::optional<std::vector<SaneDevice>> {
            if (!g_saneInitialised) {
                SANE_Int version = 0;
                if (sane_init(&version, &AuthorizeFromSane) != SANE_STATUS_GOOD)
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
    const NameMemory before = ReadNameMemory();
    NameMemory memory = before;
    const auto names = MakeProductNames(devices, memory);
    WriteNameMemory(before, memory);
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i].productName = names[i];
    cached = std::move(devices);
    return cached;
}

}  // namespace twaindsm
