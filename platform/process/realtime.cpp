#include "platform/process/realtime.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kFifoPriority = 1;              // above every ordinary thread; the lowest real-time one
constexpr rlim_t kRealtimeKitCpuUs = 200000;  // RealtimeKit's limit on CPU time without a sleep
// RealtimeKit answers within milliseconds; a bus that says nothing for this
// long costs the caller no more.
constexpr std::uint64_t kBusDeadlineUs = 500000;

std::uint64_t NowUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

// sd-bus, loaded the first time RealtimeKit is asked: most starts never ask
// (SCHED_FIFO is allowed, or no group is locked), and loading it and what it
// brings costs every start more than half a millisecond.
struct SdBus {
    decltype(&sd_bus_open_system) open_system;
    decltype(&sd_bus_message_new_method_call) message_new_method_call;
    decltype(&sd_bus_message_append) message_append;
    decltype(&sd_bus_call_async) call_async;
    decltype(&sd_bus_process) process;
    decltype(&sd_bus_wait) wait;
    decltype(&sd_bus_message_is_method_error) message_is_method_error;
    decltype(&sd_bus_message_get_errno) message_get_errno;
    decltype(&sd_bus_message_unref) message_unref;
    decltype(&sd_bus_close_unref) close_unref;
};

template <typename Function>
bool Bind(void* library, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

// The library's functions, or null where it cannot be loaded.
const SdBus* LoadSdBus()
{
    static const SdBus* const loaded = []() -> const SdBus* {
        void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static SdBus bus;
        if (Bind(library, "sd_bus_open_system", &bus.open_system) &&
            Bind(library, "sd_bus_message_new_method_call", &bus.message_new_method_call) &&
            Bind(library, "sd_bus_message_append", &bus.message_append) &&
            Bind(library, "sd_bus_call_async", &bus.call_async) && Bind(library, "sd_bus_process", &bus.process) &&
            Bind(library, "sd_bus_wait", &bus.wait) &&
            Bind(library, "sd_bus_message_is_method_error", &bus.message_is_method_error) &&
            Bind(library, "sd_bus_message_get_errno", &bus.message_get_errno) &&
            Bind(library, "sd_bus_message_unref", &bus.message_unref) &&
            Bind(library, "sd_bus_close_unref", &bus.close_unref))
            return &bus;
        dlclose(library);
        return nullptr;
    }();
    return loaded;
}

struct Reply {
    const SdBus* bus = nullptr;
    bool done = false;
    int status = 0;  // 0, or the errno of the error reply
};

int TakeReply(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* reply = static_cast<Reply*>(userdata);
    reply->done = true;
    if (reply->bus->message_is_method_error(message, nullptr)) {
        const int error = reply->bus->message_get_errno(message);
        reply->status = error != 0 ? error : EPERM;
    }
    return 1;
}

// Runs the connection (its authentication, its Hello, the call) until the
// reply comes or the deadline passes; never longer.
int AwaitReply(const SdBus& sd, sd_bus* bus, const Reply& reply, std::uint64_t deadline)
{
    while (!reply.done) {
        const int processed = sd.process(bus, nullptr);
        if (processed < 0) return processed;
        if (processed > 0) continue;
        const std::uint64_t now = NowUs();
        if (now >= deadline) return -ETIMEDOUT;
        const int waited = sd.wait(bus, deadline - now);
        if (waited < 0 && waited != -EINTR) return waited;
    }
    return 0;
}

// Asks RealtimeKit on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else
// /run/dbus/system_bus_socket) to make the thread `tid` real-time. Returns 0
// or an errno value; *why says what failed.
int AskRealtimeKit(long tid, unsigned priority, const char** why)
{
    const SdBus* sd = LoadSdBus();
    if (!sd) {
        *why = "cannot load libsystemd.so.0";
        return EIO;
    }
    const std::uint64_t deadline = NowUs() + kBusDeadlineUs;
    sd_bus* bus = nullptr;
    // Connects at once; the authentication goes on in AwaitReply, under its deadline.
    if (sd->open_system(&bus) < 0) {
        *why = "cannot reach the system bus";
        return EIO;
    }
    sd_bus_message* call = nullptr;
    Reply reply;
    reply.bus = sd;
    int status =
        sd->message_new_method_call(bus, &call, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                    "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    if (status >= 0) status = sd->message_append(call, "tu", std::uint64_t(tid), std::uint32_t(priority));
    if (status >= 0) status = sd->call_async(bus, nullptr, call, TakeReply, &reply, kBusDeadlineUs);
    if (status >= 0) status = AwaitReply(*sd, bus, reply, deadline);
    if (status == -ETIMEDOUT || (status >= 0 && reply.status == ETIMEDOUT)) {
        *why = "the system bus gave no answer in time";
        status = ETIMEDOUT;
    } else if (status < 0) {
        *why = "the system bus connection failed";
        status = EIO;
    } else if (reply.status != 0) {
        *why = "RealtimeKit refused";
        status = EPERM;
    }
    sd->message_unref(call);
    sd->close_unref(bus);  // no flush: it could wait on the bus
    return status;
}

}  // namespace

bool RaiseThreadPriority(pthread_t thread, long tid)
{
    sched_param param{};
    param.sched_priority = kFifoPriority;
    if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) return true;  // CAP_SYS_NICE, or RLIMIT_RTPRIO

    // RealtimeKit grants only a process that bounds its real-time CPU time.
    rlimit cpu{kRealtimeKitCpuUs, kRealtimeKitCpuUs};
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < cpu.rlim_max) cpu = {limit.rlim_max, limit.rlim_max};
    const char* why = "";
    if (setrlimit(RLIMIT_RTTIME, &cpu) == 0 && AskRealtimeKit(tid, kFifoPriority, &why) == 0) return true;
    if (!*why) why = "cannot limit RLIMIT_RTTIME";
    std::fprintf(stderr,
                 "tarvik: no real-time priority for the lock thread (%s; no CAP_SYS_NICE or RLIMIT_RTPRIO): "
                 "the lock period may slip under load\n",
                 why);
    return false;
}
