// tarvik-codec: reads and writes the codec's registers through the same port
// layer as the panel, and inspects the virtual codec.

#include <time.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "platform/ports/ports.h"
#include "virtual_codec/chip.h"
#include "codec/mixer_settings.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadArguments = 2;

constexpr const char* kUsage =
    "usage: tarvik-codec [--base PORT] COMMAND\n"
    "\n"
    "Talks to the codec at PORT (index port, hex; default 534) through the port\n"
    "backend of TARVIK_PORTS: virtual (the default here), hardware or direct.\n"
    "I is a register number 0 to 31, V a byte; both decimal, or hex with 0x.\n"
    "\n"
    "  dump            the twelve mixer registers, decoded\n"
    "  get I           print register I\n"
    "  set I V         write V to register I through the ports\n"
    "virtual codec only:\n"
    "  poke I V        store V in register I, past the read-only rules\n"
    "  reset           power-on register values (MODE 2)\n"
    "  mode 1|2        switch MODE 2 off or on (I12 bit 6)\n"
    "  trace [--after SEQ] [--follow]\n"
    "                  port operations: SEQ T_NS PID TID out|in 0xPORT 0xVALUE\n";

enum class Command { Dump, Get, Set, Poke, Reset, Mode, Trace };

struct CommandRow {
    const char* name;
    Command command;
    int operands;  // register and value; the trace options are parsed apart
    bool virtualOnly;
};

constexpr CommandRow Commands[] = {
    // name     command          operands  virtual only
    {"dump",  Command::Dump,  0, false},
    {"get",   Command::Get,   1, false},
    {"set",   Command::Set,   2, false},
    {"poke",  Command::Poke,  2, true},
    {"reset", Command::Reset, 0, true},
    {"mode",  Command::Mode,  1, true},
    {"trace", Command::Trace, 0, true},
};

struct Invocation {
    std::uint32_t base = kVirtualCodecDefaultBase;
    const CommandRow* row = nullptr;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    int mode = 0;
    std::uint64_t after = 0;
    bool follow = false;
};

// ---- Arguments ----------------------------------------------------------------

template <typename Number>
bool ParseWithBase(const char* text, int radix, Number max, Number* out)
{
    const char* end = text + std::strlen(text);
    const auto [stop, status] = std::from_chars(text, end, *out, radix);
    return text != end && status == std::errc() && stop == end && *out <= max;
}

// Decimal, or hex with a 0x prefix.
template <typename Number>
bool ParseNumber(const char* text, Number max, Number* out)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseWithBase(text + 2, 16, max, out);
    return ParseWithBase(text, 10, max, out);
}

bool ParsePort(const char* text, std::uint32_t* out)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    return ParseWithBase(text, 16, std::uint32_t{0xFFFF}, out) && *out != 0;
}

int BadArguments(const std::string& line)
{
    std::fprintf(stderr, "tarvik-codec: %s; see --help\n", line.c_str());
    return kExitBadArguments;
}

// Fills *call from the arguments; returns 0, or the exit code.
int ParseArguments(int argc, char** argv, Invocation* call)
{
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--base") == 0) {
        if (at + 1 >= argc) return BadArguments("--base needs a port");
        if (!ParsePort(argv[at + 1], &call->base))
            return BadArguments(std::string("bad base port '") + argv[at + 1] + "' (hex, 1 to ffff)");
        at += 2;
    }
    if (at >= argc) return BadArguments("no command");
    for (const CommandRow& row : Commands)
        if (std::strcmp(argv[at], row.name) == 0) call->row = &row;
    if (!call->row) return BadArguments(std::string("unknown command '") + argv[at] + "'");
    ++at;

    if (call->row->command == Command::Mode) {
        if (at + 1 != argc || (std::strcmp(argv[at], "1") != 0 && std::strcmp(argv[at], "2") != 0))
            return BadArguments("mode takes 1 or 2");
        call->mode = argv[at][0] - '0';
        return 0;
    }
    if (call->row->command == Command::Trace) {
        for (; at < argc; ++at) {
            if (std::strcmp(argv[at], "--follow") == 0) {
                call->follow = true;
            } else if (std::strcmp(argv[at], "--after") == 0) {
                if (++at >= argc) return BadArguments("--after needs a sequence number");
                if (!ParseNumber(argv[at], UINT64_MAX, &call->after))
                    return BadArguments(std::string("bad sequence number '") + argv[at] + "'");
            } else {
                return BadArguments(std::string("unknown trace option '") + argv[at] + "'");
            }
        }
        return 0;
    }

    if (argc - at != call->row->operands)
        return BadArguments(std::string(call->row->name) + " takes " +
                            (call->row->operands == 0 ? "no operand" : call->row->operands == 1 ? "I" : "I V"));
    if (call->row->operands >= 1) {
        unsigned reg = 0;
        if (!ParseNumber(argv[at], 31u, &reg))
            return BadArguments(std::string("bad register '") + argv[at] + "' (0 to 31)");
        call->reg = static_cast<std::uint8_t>(reg);
    }
    if (call->row->operands == 2) {
        unsigned value = 0;
        if (!ParseNumber(argv[at + 1], 0xFFu, &value))
            return BadArguments(std::string("bad value '") + argv[at + 1] + "' (0 to 0xff)");
        call->value = static_cast<std::uint8_t>(value);
    }
    return 0;
}

// ---- dump -----------------------------------------------------------------------

// How each group's register byte reads; the dB steps are the chip's.
enum class Layout { Output, Input, Adc, Loopback, Mono };
constexpr Layout LayoutOf[kGroupCount] = {
    Layout::Output,    // DAC: bit 7 mute, bits 5-0 attenuation
    Layout::Adc,       // ADC: bits 7-6 source, bit 5 +20 dB, bits 3-0 gain
    Layout::Input,     // AUX1: bit 7 mute, bits 4-0 gain
    Layout::Input,     // AUX2
    Layout::Input,     // Line
    Layout::Mono,      // Mono: bit 7 input mute, bit 6 output mute, bit 5 bypass, bits 3-0 attenuation
    Layout::Loopback,  // Loopback: bits 7-2 attenuation, bit 0 enable
};
constexpr const char* AdcSources[] = {"line", "aux1", "mic", "mix"};
constexpr const char* SideNames[] = {"left", "right", ""};

// "level 63 (-94.5 dB)", from the level and its gain in tenths of a dB.
std::string Level(int level, int tenths)
{
    char text[40];
    const int magnitude = tenths < 0 ? -tenths : tenths;
    std::snprintf(text, sizeof text, "level %d (%s%d.%d dB)", level, tenths < 0 ? "-" : tenths > 0 ? "+" : "",
                  magnitude / 10, magnitude % 10);
    return text;
}

const char* OnOrMuted(std::uint8_t byte, int bit) { return (byte >> bit & 1) ? "muted" : "on"; }
const char* OnOrOff(std::uint8_t byte, int bit) { return (byte >> bit & 1) ? "on" : "off"; }

std::string Decode(Layout layout, std::uint8_t b)
{
    switch (layout) {
    case Layout::Output:
        return Level(b & 0x3F, -15 * (b & 0x3F)) + "  " + OnOrMuted(b, 7);
    case Layout::Input:
        return Level(b & 0x1F, 120 - 15 * (b & 0x1F)) + "  " + OnOrMuted(b, 7);
    case Layout::Adc:
        return std::string("source ") + AdcSources[b >> 6] + "  " + Level(b & 0x0F, 15 * (b & 0x0F)) + "  +20dB " +
               OnOrOff(b, 5);
    case Layout::Loopback:
        return Level(b >> 2, -15 * (b >> 2)) + "  " + OnOrOff(b, 0);
    case Layout::Mono:
        return Level(b & 0x0F, -30 * (b & 0x0F)) + "  input " + OnOrMuted(b, 7) + "  output " + OnOrMuted(b, 6) +
               "  bypass " + OnOrOff(b, 5);
    }
    return {};
}

// ---- Commands ---------------------------------------------------------------------

bool PortsDenied = false;
void NoteDenial(std::uint32_t) { PortsDenied = true; }

int Dump()
{
    std::uint8_t bytes[kManagedRegisterCount];
    for (int i = 0; i < kManagedRegisterCount; ++i) bytes[i] = CodecRead(ManagedRegisters[i].reg);
    if (PortsDenied) return kExitFailure;
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        const ManagedRegister& row = ManagedRegisters[i];
        const std::string name =
            std::string(GroupOf(row.group).name) + " " + SideNames[static_cast<int>(row.side)];
        std::printf("I%-3u%-11s0x%02x  %s\n", row.reg, name.c_str(), bytes[i],
                    Decode(LayoutOf[static_cast<int>(row.group)], bytes[i]).c_str());
    }
    return 0;
}

void PrintTrace(const TraceEntry& entry)
{
    std::printf("%" PRIu64 " %" PRIu64 " %d %d %s 0x%x 0x%02x\n", entry.seq, entry.timeNs, entry.pid, entry.tid,
                entry.isWrite ? "out" : "in", entry.port, entry.value);
}

int Trace(std::uint64_t after, bool follow)
{
    static TraceEntry batch[4096];
    const timespec poll = {0, 20 * 1000 * 1000};
    for (;;) {
        const std::size_t count = ReadVirtualTrace(after, batch, std::size(batch));
        if (count > 0 && after != 0 && batch[0].seq - 1 > after)
            std::fprintf(stderr, "tarvik-codec: %" PRIu64 " operations were overwritten before they were read\n",
                         batch[0].seq - after - 1);
        for (std::size_t i = 0; i < count; ++i) PrintTrace(batch[i]);
        if (count > 0) after = batch[count - 1].seq;
        if (count == std::size(batch)) continue;
        if (!follow) return 0;
        if (std::fflush(stdout) != 0) return kExitFailure;
        nanosleep(&poll, nullptr);
    }
}

int Run(const Invocation& call)
{
    switch (call.row->command) {
    case Command::Dump:
        return Dump();
    case Command::Get: {
        const std::uint8_t value = CodecRead(call.reg);
        if (PortsDenied) return kExitFailure;
        std::printf("0x%02x\n", value);
        return 0;
    }
    case Command::Set:
        CodecWrite(call.reg, call.value);
        return PortsDenied ? kExitFailure : 0;
    case Command::Poke:
        VirtualCodecPoke(call.reg, call.value);
        return 0;
    case Command::Reset:
        VirtualCodecReset();
        return 0;
    case Command::Mode:
        VirtualCodecSetMode(call.mode);
        return 0;
    case Command::Trace:
        return Trace(call.after, call.follow);
    }
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Invocation call;
    if (const int status = ParseArguments(argc, argv, &call)) return status;

    std::string error;
    if (!SelectPortBackendFromEnvironment(&error, PortBackend::Virtual)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    if (call.row->virtualOnly && CurrentPortBackend() != PortBackend::Virtual)
        return BadArguments(std::string(call.row->name) + " works on the virtual codec only (TARVIK_PORTS=virtual)");

    Settings.basePort = static_cast<std::uint16_t>(call.base);
    SetPortDenialHandler(NoteDenial);
    const int status = Run(call);
    if (std::fflush(stdout) != 0) return kExitFailure;
    return status;
}
