/*
 * Decides what a client of the port service may do and carries out what passes. At the start,
 * ReadPortsConfig turns the config file into a list of base ports, and FreeUsualBases gives a list
 * for when the file names none. For each request, HandleRequest checks membership, framing and
 * operation before anything reaches the bus. A successful OpenPair stores the base in the Client,
 * and register accesses and ReadChanges are refused until one is there. Refusals are ordinary
 * replies that carry a formatted reason.
 */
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
#include <optional>
#include <sstream>

#include "codec/registers.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"

namespace {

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

// The attribute has the compiler check the arguments against the format. A reason longer than the
// reply's field is cut by vsnprintf, still null-terminated.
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

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// "534" or "0x534", as the profile takes a base port.
bool ParseBase(const std::string& item, std::uint16_t* base)
{
    // from_chars in base 16 takes no "0x", so "0x534" is parsed from "534". A bare "0x" is not
    // treated as prefixed: parsing stops at the x and the item is rejected.
    const bool prefixed = item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X');
    const char* begin = item.data() + (prefixed ? 2 : 0);
    const char* end = item.data() + item.size();
    unsigned value = 0;
    const auto [stop, status] = std::from_chars(begin, end, value, 16);
    // The whole item must be consumed, so "534h" fails. The upper limit leaves room for base + 1
    // within 16 bits, and zero is kept out because a client's base of 0 means no pair is open.
    if (status != std::errc() || stop != end || value == 0 || value > 0xFFFE) return false;
    *base = static_cast<std::uint16_t>(value);
    return true;
}

bool ReadWhole(int fd, const std::string& path, std::string* text, std::string* error)
{
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file judged is the one read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    // Mode 0644 passes and 0664 does not: a single write bit for group or others is enough to
    // refuse.
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = path + ": must be owned by root and writable by no one else";
        return false;
    }
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<std::size_t>(got));
    if (got < 0) *error = path + ": " + std::strerror(errno);
    return got == 0;
}

// The refusal of a write to register `index`, `prefix` before its reason;
// none when a client may write it.
std::optional<PortdReply> WriteRefusal(std::uint8_t index, const char* prefix)
{
    // Tested ahead of the managed table, so the mode register stays unwritable whatever that table
    // lists, and gets its own reason.
    if (index == kRegMode) return Refuse("%sI12 (the mode register) is never written", prefix);
    if (!IsManaged(index)) return Refuse("%sI%u may not be written", prefix, index);
    return std::nullopt;
}

PortdReply OpenPair(std::uint16_t base, Client& client, const PortPolicy& policy)
{
    // Cleared before the check, so a refused open also gives up the pair the client had before.
    client.base = 0;
    client.changed = 0;  // changes of another pair are no news for this one
    if (std::find(policy.bases.begin(), policy.bases.end(), base) != policy.bases.end()) {
        client.base = base;
        return {};
    }
    // The policy's list has already decided; the holder is looked up only to give a more telling
    // reason.
    if (const PortRange* holder = PairHolder(base, policy.held))
        return Refuse(
            "pair 0x%x-0x%x is not allowed: %s; the panels and tarvik-codec reach the chip through the "
            "driver's mixer controls by themselves (TARVIK_PORTS=hardware)",
            base, base + 1u, HeldPairText(base, *holder).c_str());
    return Refuse("pair 0x%x-0x%x is not allowed (see ports.conf)", base, base + 1u);
}

// Checks every entry before writing any, then writes them in order: the
// service serves one request at a time, so no other client's access falls
// between two of them.
PortdReply WriteBatch(const PortdRequest& request, const PortdBatch& batch, const Client& client, const Bus& bus)
{
    const std::size_t count = request.value;
    if (count < 1 || count > kPortdBatchMax)
        return Refuse("a batch has 1 to %zu writes, not %zu", kPortdBatchMax, count);
    // With a count of 3, a nonzero index or value in writes[3] is refused as entry 4, so a wrong
    // count does not silently drop writes.
    for (std::size_t at = count; at < kPortdBatchMax; ++at)
        if (batch.writes[at].index != 0 || batch.writes[at].value != 0)
            return Refuse("malformed batch: entry %zu, past the count, is set", at + 1);
    if (client.base == 0) return Refuse("no port pair open");
    for (std::size_t at = 0; at < count; ++at) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "batch entry %zu: ", at + 1);
        if (const auto refusal = WriteRefusal(batch.writes[at].index, entry)) return *refusal;
    }
    for (std::size_t at = 0; at < count; ++at) {
        // The index port selects the register that the data port, base + 1, then reaches, so the
        // two writes must stay together and in this order.
        bus.write(client.base, batch.writes[at].index);
        bus.write(client.base + 1u, batch.writes[at].value);
    }
    PortdReply reply{};
    reply.value = static_cast<std::uint8_t>(count);
    return reply;
}

PortdReply ReadChanges(Client& client)
{
    if (client.base == 0) return Refuse("no port pair open");
    PortdReply reply{};
    reply.changed = client.changed;
    // Follow in the server adds bits only to clients that are watching, so a client's first call
    // reports no changes and starts the watch. Clearing `notified` lets the next change send a
    // notice again.
    client.watching = true;
    client.changed = 0;
    client.notified = false;
    return reply;
}

}  // namespace

bool ReadPortsConfig(const std::string& path, AllowedBases* bases, std::vector<std::string>* notes, bool* missing,
                     std::string* error)
{
    *missing = false;
    // O_NONBLOCK: a FIFO put in the file's place must not hold up the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *missing = errno == ENOENT;
        // ELOOP is how open reports a symbolic link as the last path component under O_NOFOLLOW.
        if (errno == ELOOP)
            *error = path + ": is a symbolic link; the service follows none (name the file itself)";
        else
            *error = path + ": " + (*missing ? "no such file" : std::strerror(errno));
        return false;
    }
    std::string text;
    const bool read = ReadWhole(fd, path, &text, error);
    close(fd);
    if (!read) return false;

    // One distinct base, the line it first stood on and how often it came. Parsed values are
    // compared, so "534" and "0x534" are one entry with times 2.
    struct Listed {
        std::uint16_t base;
        int firstLine, times;
    };
    std::vector<Listed> listed;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Without a '#', find gives npos and substr keeps the whole line; "534 # card" is cut to
        // "534 " before trimming. Blank lines still count towards `number`.
        const std::string item(Trimmed(std::string_view(line).substr(0, line.find('#'))));
        if (item.empty()) continue;
        std::uint16_t base = 0;
        if (!ParseBase(item, &base)) {
            *error = path + ":" + std::to_string(number) + ": not a base port (hex, 1 to FFFE): " + Clipped(item, 40);
            return false;
        }
        const auto same =
            std::find_if(listed.begin(), listed.end(), [base](const Listed& l) { return l.base == base; });
        if (same != listed.end())
            ++same->times;
        else
            listed.push_back({base, number, 1});
    }
    // Reached only when every line parsed, so a bad line leaves the caller's bases and notes
    // untouched. Bases keep the order of their first listing.
    for (const Listed& entry : listed) {
        bases->push_back(entry.base);
        if (entry.times > 1)
            notes->push_back(path + ":" + std::to_string(entry.firstLine) + ": " + Hex(entry.base) + " is listed " +
                             std::to_string(entry.times) + " times; served once");
    }
    // Tests the caller's vector, which therefore has to come in empty. An empty list still counts
    // as success; putting the usual bases in its place is left to the caller.
    if (bases->empty()) notes->push_back(path + " lists no base; serving the codec's usual bases that no driver holds");
    return true;
}

std::string HeldPairText(std::uint16_t base, const PortRange& range)
{
    // Relies on `range` overlapping the pair. For base 0x534, a range starting at 0x530 names
    // 0x534; one starting at 0x535 can only cover the second port and names 0x535.
    const unsigned port = range.first <= base ? base : base + 1u;
    return Hex(port) + " is held by the kernel driver " + range.holder;
}

std::string LeftOutText(const std::vector<PortRange>& held)
{
    std::string text;
    for (const std::uint16_t base : UsualBases)
        if (const PortRange* holder = PairHolder(base, held))
            text += (text.empty() ? "" : ", ") + Hex(base) + " (held by the kernel driver " + holder->holder + ")";
    return text;
}

// Uses the same PairHolder test as LeftOutText, so for one `held` each usual base lands in exactly
// one of the two results.
AllowedBases FreeUsualBases(const std::vector<PortRange>& held)
{
    AllowedBases free;
    for (const std::uint16_t base : UsualBases)
        if (!PairHolder(base, held)) free.push_back(base);
    return free;
}

std::size_t RequestLength(const PortdRequest& request)
{
    if (request.magic != kPortdMagic) return sizeof request;
    // A declared size below the header's is raised to it, since those bytes have been read
    // already; HandleRequest then refuses the mismatch.
    return std::max<std::size_t>(request.size, sizeof request);
}

std::size_t ReplyLength(const PortdRequest& request)
{
    return request.magic == kPortdMagic ? sizeof(PortdReply) : kPortdCommonReplySize;
}

PortdReply HandleRequest(const PortdRequest& request, const PortdBatch* batch, Client& client, const PortPolicy& policy,
                         const std::string& group, const Bus& bus)
{
    // Membership comes first, so a non-member gets this answer whatever it sent. The magic comes
    // next, because the remaining fields have their meaning only in this protocol.
    if (!client.member) return Refuse("uid %u is not in group %s", client.uid, group.c_str());
    if (request.magic != kPortdMagic)
        return Refuse("malformed request (not this protocol's version): service and client must be of one version");
    const bool isBatch = request.op == PortdOp::WriteRegisters;
    const std::size_t expected = isBatch ? kPortdBatchRequestSize : sizeof(PortdRequest);
    if (request.size != expected || (isBatch && !batch))
        return Refuse("malformed request: %u bytes, a %s has %zu", request.size, isBatch ? "batch" : "request",
                      expected);
    if (request.reserved != 0) return Refuse("malformed request: reserved byte set");

    // Pair, batch and change requests end here. Only the two single-register operations break out,
    // so the code below may take anything but WriteRegister for a read.
    switch (request.op) {
    case PortdOp::OpenPair: return OpenPair(request.base, client, policy);
    case PortdOp::WriteRegisters: return WriteBatch(request, *batch, client, bus);
    case PortdOp::ReadChanges: return ReadChanges(client);
    case PortdOp::WriteRegister:
    case PortdOp::ReadRegister: break;
    default: return Refuse("unknown request %u", static_cast<unsigned>(request.op));
    }

    if (client.base == 0) return Refuse("no port pair open");
    const bool write = request.op == PortdOp::WriteRegister;
    if (write) {
        if (const auto refusal = WriteRefusal(request.index, "")) return *refusal;
    } else if (!IsReadable(request.index)) {
        return Refuse("I%u may not be read", request.index);
    }

    PortdReply reply{};
    // A read needs the register selected too, so it also begins with a bus write.
    bus.write(client.base, request.index);
    if (write)
        bus.write(client.base + 1u, request.value);
    else
        reply.value = bus.read(client.base + 1u);
    return reply;
}
