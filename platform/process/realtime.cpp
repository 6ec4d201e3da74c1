#include "platform/process/realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kFifoPriority = 1;             // above every ordinary thread; the lowest real-time one
constexpr rlim_t kRealtimeKitCpuUs = 200000;  // RealtimeKit's limit on CPU time without a sleep

bool SetFifo(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// ---- A D-Bus method call on the wire ------------------------------------------
// Little-endian messages; each value aligned to its size, strings as a
// 32-bit length, bytes and NUL, a signature as one length byte.

class Message {
public:
    void Pad(std::size_t to)
    {
        while (bytes_.size() % to) bytes_.push_back('\0');
    }
    void Byte(unsigned char value) { bytes_.push_back(static_cast<char>(value)); }
    void U32(std::uint32_t value)
    {
        Pad(4);
        bytes_.append(reinterpret_cast<const char*>(&value), 4);
    }
    void U64(std::uint64_t value)
    {
        Pad(8);
        bytes_.append(reinterpret_cast<const char*>(&value), 8);
    }
    void String(const char* text)
    {
        U32(static_cast<std::uint32_t>(std::strlen(text)));
        bytes_.append(text, std::strlen(text) + 1);
    }
    void Signature(const char* text)
    {
        Byte(static_cast<unsigned char>(std::strlen(text)));
        bytes_.append(text, std::strlen(text) + 1);
    }
    // A header field: code, then a variant of one string-like type.
    void Field(unsigned char code, char type, const char* text)
    {
        Pad(8);
        Byte(code);
        Signature(std::string(1, type).c_str());
        if (type == 'g')
            Signature(text);
        else
            String(text);
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

constexpr unsigned char kMethodCall = 1, kMethodReturn = 2, kError = 3;
constexpr unsigned char kFieldPath = 1, kFieldInterface = 2, kFieldMember = 3, kFieldReplySerial = 5,
                        kFieldDestination = 6, kFieldSignature = 8;

std::string MethodCall(std::uint32_t serial, const char* destination, const char* path, const char* interface,
                       const char* member, const char* signature, const std::string& body)
{
    Message fields;
    fields.Field(kFieldPath, 'o', path);
    fields.Field(kFieldInterface, 's', interface);
    fields.Field(kFieldMember, 's', member);
    fields.Field(kFieldDestination, 's', destination);
    if (*signature) fields.Field(kFieldSignature, 'g', signature);

    Message message;
    for (unsigned char byte : {static_cast<unsigned char>('l'), kMethodCall, static_cast<unsigned char>(0),
                               static_cast<unsigned char>(1)})
        message.Byte(byte);
    message.U32(static_cast<std::uint32_t>(body.size()));
    message.U32(serial);
    message.U32(static_cast<std::uint32_t>(fields.bytes().size()));
    // The field array starts 8-aligned at offset 16, as the fields were built.
    message.bytes() += fields.bytes();
    message.Pad(8);
    message.bytes() += body;
    return message.bytes();
}

bool SendAll(int fd, const std::string& data)
{
    return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

bool ReadExactly(int fd, char* into, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = recv(fd, into, size, 0);
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

constexpr std::size_t Align(std::size_t at, std::size_t to) { return (at + to - 1) / to * to; }

std::uint32_t U32At(const std::string& data, std::size_t at)
{
    std::uint32_t value = 0;
    if (at + 4 <= data.size()) std::memcpy(&value, data.data() + at, 4);
    return value;
}

// The REPLY_SERIAL header field of a message whose field array is `fields`
// (it starts 8-aligned), or 0.
std::uint32_t ReplySerial(const std::string& fields)
{
    for (std::size_t at = 0; Align(at, 8) + 3 <= fields.size();) {
        at = Align(at, 8);
        const unsigned char code = static_cast<unsigned char>(fields[at]);
        const char type = fields[at + 2];
        at += 3 + static_cast<unsigned char>(fields[at + 1]);  // code, signature length and text, NUL
        std::uint32_t value = 0;
        switch (type) {
        case 'u':
            at = Align(at, 4);
            value = U32At(fields, at);
            at += 4;
            break;
        case 'g':
            at += at < fields.size() ? static_cast<unsigned char>(fields[at]) + 2u : 0u;
            break;
        case 's':
        case 'o':
            at = Align(at, 4);
            at += 4 + U32At(fields, at) + 1;
            break;
        default:
            return 0;
        }
        if (code == kFieldReplySerial && type == 'u') return value;
    }
    return 0;
}

// Reads messages until the reply to `serial`: 0 for a method return, EPERM
// for an error, EIO when the connection fails.
int AwaitReply(int fd, std::uint32_t serial)
{
    for (;;) {
        char fixed[16];
        if (!ReadExactly(fd, fixed, sizeof fixed) || fixed[0] != 'l') return EIO;
        std::uint32_t bodyLength, fieldsLength;
        std::memcpy(&bodyLength, fixed + 4, 4);
        std::memcpy(&fieldsLength, fixed + 12, 4);
        if (fieldsLength > (1u << 16) || bodyLength > (1u << 20)) return EIO;
        std::string fields(Align(fieldsLength, 8), '\0'), body(bodyLength, '\0');
        if (!ReadExactly(fd, fields.data(), fields.size()) || !ReadExactly(fd, body.data(), body.size())) return EIO;
        fields.resize(fieldsLength);
        const unsigned char type = static_cast<unsigned char>(fixed[1]);
        if ((type == kMethodReturn || type == kError) && ReplySerial(fields) == serial)
            return type == kMethodReturn ? 0 : EPERM;
    }
}

std::string SystemBusPath()
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* prefix = "unix:path=";
    if (address && std::strncmp(address, prefix, std::strlen(prefix)) == 0) {
        std::string path = address + std::strlen(prefix);
        return path.substr(0, path.find(','));
    }
    return "/run/dbus/system_bus_socket";
}

int Connect(const char** why)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SystemBusPath().c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = "cannot reach the system bus";
        if (fd >= 0) close(fd);
        return -1;
    }
    // SASL EXTERNAL with our uid in hex digits of its decimal text.
    const std::string uid = std::to_string(getuid());
    std::string auth("\0AUTH EXTERNAL ", 15);
    for (char digit : uid) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(digit));
        auth += hex;
    }
    auth += "\r\n";
    char answer[256];
    const ssize_t got = SendAll(fd, auth) ? recv(fd, answer, sizeof answer - 1, 0) : -1;
    if (got < 3 || std::strncmp(answer, "OK ", 3) != 0 || !SendAll(fd, "BEGIN\r\n")) {
        *why = "the system bus refused the authentication";
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int AskRealtimeKit(long tid, unsigned priority, const char** why)
{
    const int fd = Connect(why);
    if (fd < 0) return EIO;
    Message body;
    body.U64(static_cast<std::uint64_t>(tid));
    body.U32(priority);
    int status = SendAll(fd, MethodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "Hello", "", {}))
                     ? AwaitReply(fd, 1)
                     : EIO;
    if (status == 0)
        status = SendAll(fd, MethodCall(2, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                        "org.freedesktop.RealtimeKit1", "MakeThreadRealtime", "tu", body.bytes()))
                     ? AwaitReply(fd, 2)
                     : EIO;
    if (status != 0) *why = status == EPERM ? "RealtimeKit refused" : "the system bus connection failed";
    close(fd);
    return status;
}

bool RaiseThreadPriority()
{
    if (SetFifo(kFifoPriority)) return true;  // CAP_SYS_NICE, or RLIMIT_RTPRIO

    // RealtimeKit grants only a process that bounds its real-time CPU time.
    rlimit cpu{kRealtimeKitCpuUs, kRealtimeKitCpuUs};
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < cpu.rlim_max) cpu = {limit.rlim_max, limit.rlim_max};
    const char* why = "";
    if (setrlimit(RLIMIT_RTTIME, &cpu) == 0 && AskRealtimeKit(gettid(), kFifoPriority, &why) == 0) return true;
    if (!*why) why = "cannot limit RLIMIT_RTTIME";
    std::fprintf(stderr, "tarvik: no real-time priority for the lock thread (%s; no CAP_SYS_NICE or RLIMIT_RTPRIO): "
                         "the lock period may slip under load\n", why);
    return false;
}
