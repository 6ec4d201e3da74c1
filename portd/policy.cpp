#include "portd/policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "codec/registers.h"

namespace {

constexpr std::uint16_t UsualBases[] = {0x530, 0x534, 0x604, 0xE80, 0xF40};

// Registers a client may read besides the managed ones: the chip's
// identification and status. Only managed ones may be written.
constexpr std::uint8_t IdentificationRegisters[] = {kRegErrorStatus, kRegMode, kRegVersion};

bool IsManaged(std::uint8_t reg)
{
    return std::any_of(std::begin(ManagedRegisters), std::end(ManagedRegisters),
                       [reg](const ManagedRegister& row) { return row.reg == reg; });
}

bool IsReadable(std::uint8_t reg)
{
    return IsManaged(reg) || std::find(std::begin(IdentificationRegisters), std::end(IdentificationRegisters), reg) !=
                                 std::end(IdentificationRegisters);
}

__attribute__((format(printf, 1, 2))) PortdReply Refuse(const char* format, ...)
{
    PortdReply reply{};
    reply.status = PortdStatus::Refused;
    va_list args;
    va_start(args, format);
    std::vsnprintf(reply.reason, sizeof reply.reason, format, args);
    va_end(args);
    return reply;
}

std::string Trim(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

bool ReadPortsConfig(const std::string& path, AllowedBases* bases, bool* missing, std::string* error)
{
    *missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *missing = errno == ENOENT;
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    std::string text;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        *error = path + ": not a regular file";
    } else if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = path + ": must be owned by root and writable by no one else";
        ok = false;
    } else {
        char chunk[4096];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
        if (got < 0) {
            *error = path + ": " + std::strerror(errno);
            ok = false;
        }
    }
    close(fd);
    if (!ok) return false;

    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string item = Trim(line.substr(0, line.find('#')));
        if (item.empty()) continue;
        unsigned base = 0;
        const auto [end, status] = std::from_chars(item.data(), item.data() + item.size(), base, 16);
        if (status != std::errc() || end != item.data() + item.size() || base == 0 || base > 0xFFFE) {
            *error = path + ":" + std::to_string(number) + ": not a base port (hex, 1 to FFFE): " + item;
            return false;
        }
        bases->push_back(static_cast<std::uint16_t>(base));
    }
    return true;
}

std::vector<PortRange> ParseIoports(const std::string& text, bool* hidden)
{
    std::vector<PortRange> ranges;
    std::istringstream lines(text);
    std::string line;
    bool anyAddress = false;
    while (std::getline(lines, line)) {
        unsigned first = 0, last = 0;
        int name = 0;
        if (std::sscanf(line.c_str(), " %x-%x : %n", &first, &last, &name) != 2 || name == 0) continue;
        anyAddress = anyAddress || last != 0;
        // A bus window holds nothing itself; the drivers' ranges lie inside it.
        if (line.compare(static_cast<std::size_t>(name), 8, "PCI Bus ") == 0) continue;
        ranges.push_back({first, last});
    }
    *hidden = !ranges.empty() && !anyAddress;
    return ranges;
}

AllowedBases FreeUsualBases(const std::vector<PortRange>& held)
{
    AllowedBases free;
    for (const std::uint16_t base : UsualBases) {
        const bool taken = std::any_of(held.begin(), held.end(), [base](const PortRange& range) {
            return range.first <= base + 1u && range.last >= base;
        });
        if (!taken) free.push_back(base);
    }
    return free;
}

PortdReply HandleRequest(const PortdRequest& request, Client& client, const AllowedBases& bases,
                         const std::string& group, const Bus& bus)
{
    if (!client.member) return Refuse("uid %u is not in group %s", client.uid, group.c_str());
    if (request.magic != kPortdMagic) return Refuse("malformed request (not this protocol's version)");
    if (request.size != sizeof(PortdRequest))
        return Refuse("malformed request: %u bytes, a request has %zu", request.size, sizeof(PortdRequest));
    if (request.reserved != 0) return Refuse("malformed request: reserved byte set");

    switch (request.op) {
    case PortdOp::OpenPair:
        client.base = 0;
        if (std::find(bases.begin(), bases.end(), request.base) == bases.end())
            return Refuse("pair 0x%x-0x%x is not allowed (see ports.conf)", request.base, request.base + 1u);
        client.base = request.base;
        return {};
    case PortdOp::WriteRegister:
    case PortdOp::ReadRegister:
        break;
    default:
        return Refuse("unknown request %u", static_cast<unsigned>(request.op));
    }

    if (client.base == 0) return Refuse("no port pair open");
    const bool write = request.op == PortdOp::WriteRegister;
    if (write && request.index == kRegMode) return Refuse("I12 (the mode register) is never written");
    if (write ? !IsManaged(request.index) : !IsReadable(request.index))
        return Refuse("I%u may not be %s", request.index, write ? "written" : "read");

    PortdReply reply{};
    bus.write(client.base, request.index);
    if (write)
        bus.write(client.base + 1u, request.value);
    else
        reply.value = bus.read(client.base + 1u);
    return reply;
}
