// tarvik-portd: owns the codec's I/O ports for unprivileged clients. It reads
// no environment variable but the two of systemd's socket activation.

#include <fcntl.h>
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

#include "platform/ports/backends.h"
#include "portd/policy.h"
#include "portd/privileges.h"
#include "portd/server.h"
#include "virtual_codec/chip.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvik-portd [--socket PATH] [--group NAME] [--config FILE]\n"
    "                    [--backend hardware|virtual] [--state FILE]\n"
    "  --socket   listening socket (default /run/tarvik/portd.sock)\n"
    "  --group    who may connect besides root (default audio)\n"
    "  --config   allowed base ports (default /etc/tarvik/ports.conf)\n"
    "  --backend  the real ports (default) or the virtual codec\n"
    "  --state    the virtual codec's state file (with --backend virtual)\n";

constexpr int kListenFdsStart = 3;  // systemd's first passed descriptor

struct Options {
    std::string socket = kPortdDefaultSocket;
    std::string group = "audio";
    std::string config = "/etc/tarvik/ports.conf";
    bool virtualBackend = false;
    std::string state;
};

int Fail(const std::string& line)
{
    std::fprintf(stderr, "tarvik-portd: %s\n", line.c_str());
    return 1;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    for (int at = 1; at < argc; at += 2) {
        const std::string name = argv[at];
        if (at + 1 >= argc) {
            *error = name + " needs a value";
            return false;
        }
        const std::string value = argv[at + 1];
        if (name == "--socket") options->socket = value;
        else if (name == "--group") options->group = value;
        else if (name == "--config") options->config = value;
        else if (name == "--state") options->state = value;
        else if (name == "--backend" && (value == "hardware" || value == "virtual"))
            options->virtualBackend = value == "virtual";
        else {
            *error = "bad option " + name + " " + value;
            return false;
        }
    }
    if (options->virtualBackend && options->state.empty()) *error = "--backend virtual needs --state FILE";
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
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = folder + ": " + std::strerror(errno);
        return -1;
    }
    struct stat old{};
    if (lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) unlink(path.c_str());  // left by an earlier run

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t mask = umask(0117);  // created 0660: no moment where others may connect
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    if (!bound || chown(path.c_str(), geteuid(), gid) != 0 || listen(fd, 16) != 0) {
        *error = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool ReadFile(const char* path, std::string* text)
{
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, got);
    std::fclose(file);
    return true;
}

// The bases ports.conf lists, else the usual bases that no driver holds: a
// file that lists none (the commented sample as shipped) means the same as
// no file.
bool ChooseBases(const Options& options, AllowedBases* bases, std::string* error)
{
    bool missing = false;
    const bool read = ReadPortsConfig(options.config, bases, &missing, error);
    if (!read && !missing) return false;
    if (read && !bases->empty()) return true;
    error->clear();
    if (options.virtualBackend) {  // no driver holds a virtual chip's ports
        *bases = FreeUsualBases({});
        return true;
    }
    std::string text;
    bool hidden = false;
    if (!ReadFile("/proc/ioports", &text)) {
        *error = std::string("/proc/ioports: ") + std::strerror(errno);
        return false;
    }
    const std::vector<PortRange> held = ParseIoports(text, &hidden);
    if (hidden) {
        *error = "/proc/ioports shows no addresses without CAP_SYS_ADMIN: cannot tell which bases a driver "
                 "holds; list them in " + options.config;
        return false;
    }
    *bases = FreeUsualBases(held);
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
        std::fprintf(stderr, "tarvik-portd: no real-time priority (%s): clients' lock periods may slip under load\n",
                     std::strerror(errno));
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
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "tarvik-portd: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    const group* access = getgrnam(options.group.c_str());
    if (!access) return Fail("no group " + options.group);
    const gid_t gid = access->gr_gid;

    // Everything that needs privilege happens before settling: the kernel
    // shows /proc/ioports' addresses only to CAP_SYS_ADMIN.
    AllowedBases bases;
    if (!ChooseBases(options, &bases, &error)) return Fail(error);
    if (options.virtualBackend && !OpenVirtualCodec(options.state, kVirtualCodecDefaultBase, &error))
        return Fail(error);
    int listener = ActivatedSocket();
    if (listener < 0 && (listener = ListenOn(options.socket, gid, &error)) < 0) return Fail(error);
    RaisePriority();
    if (!SettleIntoServiceUser(!options.virtualBackend, &error)) return Fail(error);

    Bus bus{VirtualCodecPortWrite, VirtualCodecPortRead};
    if (!options.virtualBackend) {
        bus = {HardwareWrite, HardwareRead};
        for (const std::uint16_t base : bases)
            if (const std::uint32_t status = HardwareGrantThisThread(base, base + 1u))
                return Fail("no access to ports " + Describe({base}) + ": " + std::strerror(static_cast<int>(status)));
    }
    std::fprintf(stderr, "tarvik-portd: serving pairs at %s for group %s (%s backend)\n", Describe(bases).c_str(),
                 options.group.c_str(), options.virtualBackend ? "virtual" : "hardware");
    Serve(listener, gid, options.group, bases, bus);
    return 0;
}
