// tarvik-portd: owns the codec's I/O ports for unprivileged clients. It reads
// no environment variable but the two of systemd's socket activation.

#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ports/backend.h"
#include "platform/ports/ioports.h"
#include "platform/process/standard_fds.h"
#include "platform/profile/owned_file.h"
#include "platform/text/escape.h"
#include "portd/log.h"
#include "portd/policy.h"
#include "portd/privileges.h"
#include "portd/server.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvik-portd [--socket PATH] [--group NAME] [--config FILE]\n"
    "                    [--backend hardware|virtual] [--state FILE]\n"
    "  --socket PATH     listening socket (default /run/tarvik/portd.sock)\n"
    "  --group NAME      who may connect besides root (default audio)\n"
    "  --config FILE     allowed base ports (default /etc/tarvik/ports.conf)\n"
    "  --backend hardware|virtual\n"
    "                    the real ports (default) or the virtual codec\n"
    "  --state FILE      the virtual codec's state file (with --backend virtual)\n"
    "  --help, -h        this text; --version the version\n";

constexpr int kListenFdsStart = 3;  // systemd's first passed descriptor

struct Options {
    std::string socket = kPortdDefaultSocket;
    std::string group = "audio";
    std::string config = "/etc/tarvik/ports.conf";
    bool virtualBackend = false;
    std::string state;
    bool help = false, version = false;
};

// Paths and names in it come from the command line: shown escaped.
int Fail(const std::string& line)
{
    std::fprintf(stderr, "tarvik-portd: %s\n", Escaped(line, 400).c_str());
    return 1;
}

enum OptionId { kSocket = 256, kGroup, kConfig, kBackend, kState, kVersion };

bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    // clang-format off
    static const option Long[] = {
        {"socket", required_argument, nullptr, kSocket},   {"group", required_argument, nullptr, kGroup},
        {"config", required_argument, nullptr, kConfig},   {"backend", required_argument, nullptr, kBackend},
        {"state", required_argument, nullptr, kState},     {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},       {nullptr, 0, nullptr, 0},
    };
    // clang-format on
    opterr = 0;  // the messages below name the option as given
    for (int id; (id = getopt_long(argc, argv, ":h", Long, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (id) {
        case kSocket: options->socket = value; break;
        case kGroup: options->group = value; break;
        case kConfig: options->config = value; break;
        case kState: options->state = value; break;
        case kBackend:
            if (value != "hardware" && value != "virtual") {
                *error = "--backend takes hardware or virtual, not " + value;
                return false;
            }
            options->virtualBackend = value == "virtual";
            break;
        case 'h': options->help = true; return true;
        case kVersion: options->version = true; return true;
        case ':': *error = std::string(argv[optind - 1]) + " needs a value"; return false;
        default: *error = std::string("unknown option ") + argv[optind - 1]; return false;
        }
    }
    if (optind < argc)
        *error = std::string("unexpected argument ") + argv[optind];
    else if (options->virtualBackend && options->state.empty())
        *error = "--backend virtual needs --state FILE";
    return error->empty();
}

// The descriptor systemd passed, or -1 when the service was started by hand.
int ActivatedSocket()
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != getpid() || std::strtol(fds, nullptr, 10) < 1) return -1;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    fcntl(kListenFdsStart, F_SETFD, FD_CLOEXEC);
    return kListenFdsStart;
}

// Whether a service listens at `address`: a live one accepts (or has a full
// backlog); a socket left by a dead one refuses.
bool Answers(const sockaddr_un& address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                      errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return live;
}

// Binds the socket, 0660 and owned by the group, its folder created 0755.
int ListenOn(const std::string& path, gid_t gid, std::string* error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *error = path + ": path too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const std::string folder = FolderOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);  // the whole path where it has no '/'
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = folder + ": " + std::strerror(errno);
        return -1;
    }
    if (Answers(address)) {
        *error = path + ": another tarvik-portd is serving there";
        return -1;
    }
    const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *error = folder + ": " + std::strerror(errno);
        return -1;
    }
    struct stat old {};
    if (fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(old.st_mode))
        unlinkat(dir, name.c_str(), 0);  // left by an earlier run

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t mask = umask(0117);  // created 0660: no moment where others may connect
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    // Whoever may write the folder could put a link in the socket's place
    // after the bind: the ownership goes to what is there, never through a
    // link, and only to a socket.
    struct stat made {};
    const bool socketThere =
        bound && fstatat(dir, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(made.st_mode);
    if (bound && !socketThere) errno = EEXIST;
    const bool ready = socketThere && fchownat(dir, name.c_str(), geteuid(), gid, AT_SYMLINK_NOFOLLOW) == 0 &&
                       listen(fd, kListenBacklog) == 0;
    close(dir);
    if (!ready) {
        *error = path + ": " + (bound && !socketThere ? "not the socket just bound (replaced)" : std::strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The bases ports.conf lists, else the usual bases that no driver holds (a
// file that lists none, as the commented sample shipped, means the same as no
// file); and who holds which ports, for the refusals. Notes go to the log.
bool ChoosePolicy(const Options& options, PortPolicy* policy, bool* configured, std::string* error)
{
    std::vector<std::string> notes;
    bool missing = false;
    const bool fileRead = ReadPortsConfig(options.config, &policy->bases, &notes, &missing, error);
    if (!fileRead && !missing) return false;
    for (const std::string& note : notes) Log("%s", note.c_str());
    if (!fileRead)
        Log("%s: no such file; serving the codec's usual bases that no driver holds", options.config.c_str());
    *configured = fileRead && !policy->bases.empty();
    if (options.virtualBackend) {  // no driver holds a virtual chip's ports
        if (!*configured) policy->bases = FreeUsualBases({});
        return true;
    }
    bool hidden = false;
    const bool read = ReadIoports(&policy->held, &hidden);
    if (!*configured) {
        if (!read || hidden) {
            *error = !read ? std::string("/proc/ioports: ") + std::strerror(errno)
                           : "/proc/ioports shows no addresses without CAP_SYS_ADMIN: cannot tell which bases a "
                             "driver holds; list them in " +
                                 options.config;
            return false;
        }
        policy->bases = FreeUsualBases(policy->held);
        if (policy->bases.empty()) Log("drivers hold every usual base: every client's open is refused");
        return true;
    }
    if (hidden) policy->held.clear();  // no addresses to name
    for (const std::uint16_t base : policy->bases)
        if (const PortRange* holder = PairHolder(base, policy->held))
            Log("%s allows 0x%x, but %s: writes may race the driver's (see tarvik-portd(8))", options.config.c_str(),
                base, HeldPairText(base, *holder).c_str());
    return true;
}

// Its clients' lock threads run at SCHED_FIFO and wait for each reply, so
// the service runs at the same priority (set by systemd, or here while root).
void RaisePriority()
{
    // systemd's CPUSchedulingResetOnFork shows as a flag on the policy.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return;
    sched_param param{};
    param.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        Log("no real-time priority (%s): clients' lock periods may slip under load", std::strerror(errno));
}

std::string Describe(const AllowedBases& bases)
{
    std::string text;
    for (const std::uint16_t base : bases) {
        char item[16];
        std::snprintf(item, sizeof item, "%s0x%x", text.empty() ? "" : " ", base);
        text += item;
    }
    return text.empty() ? "none" : text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!OpenNullOnClosedStandardFds()) return 1;
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "tarvik-portd: %s\n%s", Escaped(error, 400).c_str(), kUsage);
        return 2;
    }
    if (options.help || options.version) {
        std::fputs(options.help ? kUsage : "tarvik-portd " TARVIK_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const group* access = getgrnam(options.group.c_str());
    if (!access) return Fail("no group " + options.group);
    const gid_t gid = access->gr_gid;

    // Everything that needs privilege happens before settling: the kernel
    // shows /proc/ioports' addresses only to CAP_SYS_ADMIN.
    PortPolicy policy;
    bool configured = false;
    if (!ChoosePolicy(options, &policy, &configured, &error)) return Fail(error);
    if (options.virtualBackend && !OpenVirtualCodec(options.state, kVirtualCodecDefaultBase, &error))
        return Fail(error);
    int listener = ActivatedSocket();
    if (listener < 0 && (listener = ListenOn(options.socket, gid, &error)) < 0) return Fail(error);
    RaisePriority();
    if (!SettleIntoServiceUser(!options.virtualBackend, &error)) return Fail(error);

    const Bus bus = options.virtualBackend ? Bus{VirtualCodecPortWrite, VirtualCodecPortRead}
                                           : Bus{DirectPortWrite, DirectPortRead};
    if (!options.virtualBackend) {
        for (const std::uint16_t base : policy.bases)
            if (const int refused = DirectPortGrant(base, base + 1u))
                return Fail("no access to ports " + Describe({base}) + ": " + std::strerror(refused));
    }
    LogStart();
    // Which usual bases were left out, where the service chose them itself.
    const std::string leftOut = configured ? "" : LeftOutText(policy.held);
    Log("serving pairs at %s for group %s (%s backend)%s%s", Describe(policy.bases).c_str(), options.group.c_str(),
        options.virtualBackend ? "virtual" : "hardware", leftOut.empty() ? "" : "; left out: ", leftOut.c_str());
    Serve(listener, gid, options.group, policy, bus);
    LogStop(std::chrono::milliseconds(500));
    return 0;
}
