// tarvik-codec: reads and writes the codec's registers through the same port
// layer as the panel, and inspects the virtual codec.

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "codec/driver_backend.h"
#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/register_fields.h"
#include "codec/registers.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/ports/ioports.h"
#include "platform/process/standard_fds.h"
#include "platform/text/escape.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"
#include "tools/hex_text.h"
#include "tools/mixer_state.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadArguments = 2;

constexpr const char* kUsage =
    "usage: tarvik-codec [-q] [--base PORT] COMMAND\n"
    "       tarvik-codec [-q] [--base PORT] -s\n"
    "\n"
    "Talks to the codec at PORT (index port, hex; default 534) through the port\n"
    "backend of TARVIK_PORTS: hardware (the default), virtual (the virtual codec),\n"
    "direct or alsa (the kernel driver's mixer controls; hardware takes them where\n"
    "the driver holds PORT). A register the driver has no control for is not\n"
    "reached. Through the ports, a command first reads I12: where no codec of the\n"
    "family answers at PORT, it says so and exits 1.\n"
    "I is a register number 0 to 31, V a byte; both decimal, or hex with 0x.\n"
    "\n"
    "  -q              no output for a command that sets\n"
    "  -s              run the commands on stdin, one a line, each as the tool's\n"
    "                  arguments (level DAC -6dB); stop at the first that fails\n"
    "  dump            the twelve mixer registers, decoded\n"
    "  get [--force] I\n"
    "                  print register I (--force: even where no codec answers)\n"
    "  set [--force] I V\n"
    "                  write V to register I through the ports\n"
    "named controls (GROUP as dump names it: DAC ADC AUX1 AUX2 Line Mono Loopback):\n"
    "  level GROUP [left|right] [LEVEL]\n"
    "                  print the level, or set it: -12dB, +6dB, a raw step, or 50%\n"
    "                  (nearest step; beyond the range clamped, with a note)\n"
    "  mute GROUP [left|right], unmute GROUP [left|right]\n"
    "  source left|right [line|aux1|mic|mix]\n"
    "                  print or set an ADC side's source\n"
    "  probe           what answers, writing nothing: ALSA cards of the CS4231\n"
    "                  family, each strip's control, and the codec at 530, 534,\n"
    "                  604, E80, F40 (and PORT)\n"
    "  controls        the map of the card at PORT: per field its register, bits,\n"
    "                  control (\"NAME\" INDEX left|right|mono), or none and why\n"
    "  store [FILE]    save the twelve registers and the base port in FILE (default\n"
    "                  /var/lib/tarvik/mixer.state, in the profile's form): at PORT,\n"
    "                  else at the base FILE names, else at 534\n"
    "  restore [FILE]  write back the registers FILE names, at its base (or PORT)\n"
    "  store --unless-driver [FILE], restore --unless-driver [FILE]\n"
    "                  the same, but a base the kernel's driver holds is left alone\n"
    "virtual codec only:\n"
    "  poke I V        store V in register I, past the read-only rules\n"
    "  reset           power-on register values (MODE 2)\n"
    "  mode 1|2        switch MODE 2 off or on (I12 bit 6)\n"
    "  trace [--after SEQ] [--follow]\n"
    "                  port operations: SEQ T_NS PID TID out|in 0xPORT 0xVALUE\n"
    "  --help, -h      this text; --version the version\n";

enum class Command { Dump, Get, Set, Level, Mute, Unmute, Source, Probe, Controls, Store, Restore, Poke, Reset, Mode,
                     Trace };

struct CommandRow {
    const char* name;
    Command command;
    int operands;  // register and value; -1: parsed apart (named controls, a file, trace options)
    bool virtualOnly;
    bool needsAnswer;  // reads I12 first, through the ports
    bool forceable;    // takes --force, to go on where no codec answers
};

constexpr CommandRow Commands[] = {
    // name     command            operands  virtual only  needs answer  forceable
    {"dump",    Command::Dump,     0,        false,        true,         false},
    {"get",     Command::Get,      1,        false,        true,         true},
    {"set",     Command::Set,      2,        false,        true,         true},
    {"level",   Command::Level,    -1,       false,        true,         false},
    {"mute",    Command::Mute,     -1,       false,        true,         false},
    {"unmute",  Command::Unmute,   -1,       false,        true,         false},
    {"source",  Command::Source,   -1,       false,        true,         false},
    {"probe",   Command::Probe,    0,        false,        false,        false},
    {"controls", Command::Controls, 0,       false,        false,        false},
    {"store",   Command::Store,    -1,       false,        false,        false},  // checks I12 itself
    {"restore", Command::Restore,  -1,       false,        false,        false},
    {"poke",    Command::Poke,     2,        true,         false,        false},
    {"reset",   Command::Reset,    0,        true,         false,        false},
    {"mode",    Command::Mode,     1,        true,         false,        false},
    {"trace",   Command::Trace,    -1,       true,         false,        false},
};

// A level as given: in dB, in percent of the range (100 the loudest), or a raw step.
enum class LevelUnit { Db, Percent, Step };
struct LevelRequest {
    LevelUnit unit;
    double amount;
};

struct Invocation {
    std::uint32_t base = kVirtualCodecDefaultBase;
    bool baseGiven = false;
    std::string file = kDefaultMixerStateFile;
    DriverBase driverBase = DriverBase::Through;
    const CommandRow* row = nullptr;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    int mode = 0;
    std::uint64_t after = 0;
    bool follow = false;
    // Named controls: the group's registers they act on, a level or source to set.
    ChannelGroup group = ChannelGroup::Dac;
    std::uint8_t regs[2] = {};
    int regCount = 0;
    std::optional<LevelRequest> level;
    const char* levelText = "";
    std::optional<unsigned> source;
    bool force = false;
    bool quiet = false;
    bool script = false;  // -s: the commands come from stdin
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

bool ParsePort(const char* text, std::uint32_t* out) { return ParseHexText(text, 0xFFFF, out) && *out != 0; }

// The line quotes the arguments: their control bytes are escaped.
int BadArguments(const std::string& line)
{
    std::fprintf(stderr, "tarvik-codec: %s; see --help\n", Escaped(line).c_str());
    return kExitBadArguments;
}

bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// "-12dB", "+6.5 dB", "50%", "12"; false for anything else.
bool ParseLevel(const std::string& text, LevelRequest* out)
{
    std::string number = text;
    out->unit = LevelUnit::Step;
    if (number.size() > 2 && Same(number.c_str() + number.size() - 2, "db")) {
        out->unit = LevelUnit::Db;
        number.resize(number.size() - 2);
        if (!number.empty() && number.back() == ' ') number.pop_back();
    } else if (!number.empty() && number.back() == '%') {
        out->unit = LevelUnit::Percent;
        number.pop_back();
    }
    const char* begin = number.c_str();
    const char* sign = begin;
    if (*begin == '+' || *begin == '-') ++begin;
    if (*begin == '\0' || (out->unit == LevelUnit::Step && begin != sign)) return false;  // steps count from 0
    double value = 0;
    const auto [stop, status] = std::from_chars(begin, number.c_str() + number.size(), value, std::chars_format::fixed);
    if (status != std::errc() || *stop != '\0') return false;
    if (out->unit == LevelUnit::Step && value != static_cast<long>(value)) return false;
    if (out->unit == LevelUnit::Percent && *sign == '-') return false;
    out->amount = *sign == '-' ? -value : value;
    return true;
}

// GROUP [left|right] from argv[at]; the group's registers, or one side's.
int ParseGroupAndSide(int argc, char** argv, int& at, Invocation* call)
{
    if (at >= argc) return BadArguments(std::string(call->row->name) + " needs a group");
    const GroupInfo* group = nullptr;
    for (const GroupInfo& info : Groups)
        if (Same(argv[at], info.name)) group = &info;
    if (!group)
        return BadArguments(std::string("unknown group '") + argv[at] + "' (DAC ADC AUX1 AUX2 Line Mono Loopback)");
    ++at;
    call->group = group->group;
    call->regCount = group->registerCount;
    for (int i = 0; i < group->registerCount; ++i) call->regs[i] = group->registers[i];
    if (at < argc && (Same(argv[at], "left") || Same(argv[at], "right"))) {
        if (group->registerCount == 1) return BadArguments(std::string(group->name) + " has one side only");
        call->regs[0] = group->registers[Same(argv[at], "left") ? 0 : 1];
        call->regCount = 1;
        ++at;
    }
    return 0;
}

int ParseNamedControl(int argc, char** argv, int at, Invocation* call)
{
    const Command command = call->row->command;
    if (command == Command::Source) {
        if (at >= argc || !(Same(argv[at], "left") || Same(argv[at], "right")))
            return BadArguments("source takes left or right, then optionally line, aux1, mic or mix");
        call->group = ChannelGroup::Adc;
        call->regs[0] = GroupOf(ChannelGroup::Adc).registers[Same(argv[at], "left") ? 0 : 1];
        call->regCount = 1;
        if (++at < argc) {
            for (unsigned i = 0; i < std::size(AdcSourceNames); ++i)
                if (Same(argv[at], AdcSourceNames[i])) call->source = i;
            if (!call->source)
                return BadArguments(std::string("unknown source '") + argv[at] + "' (line, aux1, mic or mix)");
            ++at;
        }
    } else {
        if (const int status = ParseGroupAndSide(argc, argv, at, call)) return status;
        const KindLayout& layout = LayoutOf(KindOfRegister(call->regs[0]));
        if (command != Command::Level && !OnField(layout))
            return BadArguments(std::string(GroupOf(call->group).name) + " has no mute");
        if (command == Command::Level && at < argc) {
            LevelRequest level{};
            if (!ParseLevel(argv[at], &level))
                return BadArguments(std::string("bad level '") + argv[at] + "' (e.g. -12dB, +6dB, 50%, or a step)");
            call->level = level;
            call->levelText = argv[at];
            ++at;
        }
    }
    if (at < argc) return BadArguments(std::string("unexpected '") + argv[at] + "' after " + call->row->name);
    return 0;
}

// Fills *call from the arguments; returns 0, or the exit code.
int ParseArguments(int argc, char** argv, Invocation* call)
{
    int at = 1;
    for (; at < argc; ++at) {
        if (std::strcmp(argv[at], "--base") == 0) {
            if (at + 1 >= argc) return BadArguments("--base needs a port");
            if (!ParsePort(argv[at + 1], &call->base))
                return BadArguments(std::string("bad base port '") + argv[at + 1] + "' (hex, 1 to ffff)");
            call->baseGiven = true;
            ++at;
        } else if (std::strcmp(argv[at], "-q") == 0) {
            call->quiet = true;
        } else if (std::strcmp(argv[at], "-s") == 0) {
            call->script = true;
        } else {
            break;
        }
    }
    if (call->script) return at < argc ? BadArguments(std::string("-s takes no command; '") + argv[at] + "' given") : 0;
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
    if (call->row->command == Command::Level || call->row->command == Command::Mute ||
        call->row->command == Command::Unmute || call->row->command == Command::Source)
        return ParseNamedControl(argc, argv, at, call);
    if (call->row->command == Command::Store || call->row->command == Command::Restore) {
        if (at < argc && std::strcmp(argv[at], "--unless-driver") == 0) {
            call->driverBase = DriverBase::LeftAlone;
            ++at;
        }
        if (argc - at > 1) return BadArguments(std::string(call->row->name) + " takes at most one FILE");
        if (at < argc && argv[at][0] == '-')  // "--base=530" after the command would name a file
            return BadArguments(std::string("unknown option '") + argv[at] + "' (options come before the command)");
        if (at < argc && argv[at][0] == '\0') return BadArguments(std::string(call->row->name) + ": FILE is empty");
        if (at < argc) call->file = argv[at];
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

    std::vector<const char*> operands(argv + at, argv + argc);
    if (call->row->forceable) {
        const auto force = std::remove_if(operands.begin(), operands.end(),
                                          [](const char* word) { return std::strcmp(word, "--force") == 0; });
        call->force = force != operands.end();
        operands.erase(force, operands.end());
    }
    if (static_cast<int>(operands.size()) != call->row->operands)
        return BadArguments(std::string(call->row->name) + " takes " +
                            (call->row->operands == 0 ? "no operand" : call->row->operands == 1 ? "I" : "I V"));
    if (call->row->operands >= 1) {
        unsigned reg = 0;
        if (!ParseNumber(operands[0], 31u, &reg))
            return BadArguments(std::string("bad register '") + operands[0] + "' (0 to 31)");
        call->reg = static_cast<std::uint8_t>(reg);
    }
    if (call->row->operands == 2) {
        unsigned value = 0;
        if (!ParseNumber(operands[1], 0xFFu, &value))
            return BadArguments(std::string("bad value '") + operands[1] + "' (0 to 0xff)");
        call->value = static_cast<std::uint8_t>(value);
    }
    return 0;
}

// ---- Decoding, from the field table ----------------------------------------------

// "on", "muted" or "off", as the dump words a one-bit field.
const char* StateWord(const RegisterField& field, unsigned value)
{
    if (field.role == FieldRole::Mute) return value ? "muted" : "on";
    return value ? "on" : "off";
}

std::string Db(int tenths)
{
    char text[kDbTextBytes];
    FormatDb(tenths, "-", text, sizeof text);
    return text;
}

// "level 63 (-94.5 dB)", "source mic", "+20dB on", "muted".
std::string DescribeField(const RegisterField& field, std::uint8_t byte)
{
    const unsigned value = FieldValue(field, byte);
    switch (field.role) {
    case FieldRole::Level:
        return "level " + std::to_string(value) + " (" + Db(TenthsDb(field, value)) + ")";
    case FieldRole::Source:
        return std::string("source ") + AdcSourceNames[value];
    case FieldRole::Mute:
    case FieldRole::Switch:
        break;
    }
    return (*field.label ? std::string(field.label) + " " : std::string()) + StateWord(field, value);
}

std::string Decode(std::uint8_t reg, std::uint8_t byte)
{
    const KindLayout& layout = LayoutOf(KindOfRegister(reg));
    std::string text;
    for (int i = 0; i < layout.fieldCount; ++i)
        text += (i ? "  " : "") + DescribeField(layout.fields[layout.dumpOrder[i]], byte);
    return text;
}

std::string ChannelName(std::uint8_t reg)
{
    for (const ManagedRegister& row : ManagedRegisters)
        if (row.reg == reg) {
            const char* side = NameOf(row.side).word;
            return std::string(GroupOf(row.group).name) + (*side ? " " : "") + side;
        }
    return {};
}

const RegisterField* FieldWithRole(const KindLayout& layout, FieldRole role)
{
    for (int i = 0; i < layout.fieldCount; ++i)
        if (layout.fields[i].role == role) return &layout.fields[i];
    return nullptr;
}

// "DAC left -12.0 dB on", "ADC right +7.5 dB".
std::string Reading(std::uint8_t reg, std::uint8_t byte)
{
    const KindLayout& layout = LayoutOf(KindOfRegister(reg));
    const RegisterField& level = LevelField(layout);
    std::string text = ChannelName(reg) + " " + Db(TenthsDb(level, FieldValue(level, byte)));
    if (const RegisterField* on = OnField(layout)) text += std::string(" ") + StateWord(*on, FieldValue(*on, byte));
    return text;
}

// The level field's value nearest the request, clamped to the field's range.
unsigned LevelValue(const RegisterField& level, const LevelRequest& request, bool* clamped)
{
    const double top = level.mask;
    double value = request.amount;
    if (request.unit == LevelUnit::Db) value = (request.amount * 10 - level.zeroTenthsDb) / level.stepTenthsDb;
    if (request.unit == LevelUnit::Percent)  // 100 % is the loudest end
        value = (level.stepTenthsDb > 0 ? request.amount : 100 - request.amount) / 100 * top;
    value = std::round(value);
    *clamped = value < 0 || value > top;
    return static_cast<unsigned>(std::clamp(value, 0.0, top));
}

// ---- Commands ---------------------------------------------------------------------

bool Covers(std::uint32_t covered, std::uint8_t reg) { return (covered & RegisterBit(reg)) != 0; }

const char* ChannelWord(AlsaChannel channel)
{
    return channel == AlsaChannel::Left ? "left" : channel == AlsaChannel::Right ? "right" : "mono";
}

// "0-5", "7"
std::string BitsText(std::uint8_t shift, std::uint8_t mask)
{
    int top = shift;
    while ((unsigned(mask) >> (top - shift + 1)) != 0) ++top;
    return top == shift ? std::to_string(shift) : std::to_string(shift) + "-" + std::to_string(top);
}

// The field's name, after its group and side: "level", "output mute".
const char* FieldName(const AlsaFieldUse& use)
{
    const KindLayout& layout = LayoutOf(KindOfRegister(use.reg));
    for (int f = 0; f < layout.fieldCount; ++f)
        if (layout.fields[f].shift == use.shift) return layout.fields[f].name;
    return "";
}

// Whether the pair reaches the registers; else the line that says why,
// naming them as `what`, and through a driver's controls what the driver's
// map says of each field no control serves.
bool Reaches(std::initializer_list<std::uint8_t> regs, const std::string& what)
{
    const std::uint32_t covered = CodecCoveredRegisters();
    for (const std::uint8_t reg : regs)
        if (!Covers(covered, reg)) {
            std::fprintf(stderr, "tarvik-codec: %s: %s\n", Escaped(what).c_str(), CodecUncoveredReason().c_str());
            for (const AlsaFieldUse& use : AlsaOpenCardFields())
                if (use.reg == reg && use.control.empty())
                    std::fprintf(stderr, "tarvik-codec: %s %s: %s\n", ChannelName(reg).c_str(), FieldName(use),
                                 Escaped(use.reason).c_str());
            return false;
        }
    return true;
}

// A register access that found no answer has said why on stderr (the port
// layer, or the virtual codec): nothing is printed for it, and the exit code
// is 1. A register the pair does not reach is marked, with the reason.
int Dump()
{
    const std::uint32_t covered = CodecCoveredRegisters();
    std::uint8_t bytes[kManagedRegisterCount];
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        bool answered = false;
        if (!Covers(covered, ManagedRegisters[i].reg)) continue;
        bytes[i] = CodecRead(ManagedRegisters[i].reg, &answered);
        if (!answered) return kExitFailure;
    }
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        const ManagedRegister& row = ManagedRegisters[i];
        const std::string name =
            std::string(GroupOf(row.group).name) + " " + NameOf(row.side).word;
        if (Covers(covered, row.reg))
            std::printf("I%-3u%-11s0x%02x  %s\n", row.reg, name.c_str(), bytes[i], Decode(row.reg, bytes[i]).c_str());
        else
            std::printf("I%-3u%-11s--    %s\n", row.reg, name.c_str(), CodecUncoveredReason().c_str());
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
        bool answered = false;
        const std::size_t count = ReadVirtualTrace(after, batch, std::size(batch), &answered);
        if (!answered) return kExitFailure;  // the chip's lock said why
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

// Whether the named control's command changes it; one that only prints
// writes nothing.
bool Sets(const Invocation& call)
{
    switch (call.row->command) {
    case Command::Level:
        return call.level.has_value();
    case Command::Source:
        return call.source.has_value();
    default:
        return true;
    }
}

// Reads each register of the control, changes the field the command sets,
// writes it back, and prints the control's reading (with -q, only where it
// sets nothing).
int RunNamedControl(const Invocation& call)
{
    const std::string what = call.regCount == 2 ? GroupOf(call.group).name : ChannelName(call.regs[0]);
    if (!Reaches({call.regs[0], call.regs[call.regCount - 1]}, what)) return kExitFailure;
    bool noted = false;
    for (int i = 0; i < call.regCount; ++i) {
        const std::uint8_t reg = call.regs[i];
        const KindLayout& layout = LayoutOf(KindOfRegister(reg));
        const RegisterField& level = LevelField(layout);
        bool answered = false;
        std::uint8_t byte = CodecRead(reg, &answered);
        if (!answered) return kExitFailure;
        std::uint8_t wanted = byte;
        if (call.row->command == Command::Level && call.level) {
            bool clamped = false;
            const unsigned value = LevelValue(level, *call.level, &clamped);
            if (clamped && !noted) {  // once for both sides
                std::fprintf(stderr, "tarvik-codec: %s is outside %s's range, %s to %s; set to %s\n",
                             call.levelText, GroupOf(call.group).name, Db(TenthsDb(level, 0)).c_str(),
                             Db(TenthsDb(level, level.mask)).c_str(), Db(TenthsDb(level, value)).c_str());
                noted = true;
            }
            wanted = WithFieldValue(level, byte, value);
        }
        if (call.row->command == Command::Mute || call.row->command == Command::Unmute)
            wanted = WithChannelOn(layout, byte, call.row->command == Command::Unmute);
        const RegisterField* source = FieldWithRole(layout, FieldRole::Source);
        if (call.source) wanted = WithFieldValue(*source, byte, *call.source);
        if (Sets(call)) {
            if (!CodecWrite(reg, wanted)) return kExitFailure;
            byte = wanted;
            if (call.quiet) continue;
        }
        if (call.row->command == Command::Source)
            std::printf("%s source %s\n", ChannelName(reg).c_str(), AdcSourceNames[FieldValue(*source, byte)]);
        else
            std::printf("%s\n", Reading(reg, byte).c_str());
    }
    return 0;
}

// ---- probe ------------------------------------------------------------------------

// I25 as the kernel's driver tells the chips apart by it (bits 7-5 and 2-0).
const char* ChipOfVersion(std::uint8_t version)
{
    constexpr struct {
        std::uint8_t bits;
        const char* chip;
    } chips[] = {{0x80, "CS4231"}, {0xa0, "CS4231A"}, {0xa2, "CS4232"}, {0xb2, "CS4232A"}, {0x83, "CS4236"}, {0x03, "CS4236B"}};
    for (const auto& row : chips)
        if ((version & 0xe7) == row.bits) return row.chip;
    return "a version the kernel's driver does not know";
}

// "I0 I1 I6" for the managed registers among the bits, in register order.
std::string RegisterNames(std::uint32_t bits)
{
    std::string names;
    for (const ManagedRegister& row : ManagedRegisters)
        if (bits & RegisterBit(row.reg)) names += (names.empty() ? "I" : " I") + std::to_string(row.reg);
    return names;
}

// The ALSA cards of the family (those of a driver with a map, or whose long
// name shows a base), each strip's controls, and the devices that could
// not be opened. Returns how many cards it found.
int ProbeAlsaCards(const std::vector<AlsaCard>& cards)
{
    int found = 0;
    for (const AlsaCard& card : cards) {
        if (card.mapName.empty() && card.base == 0) {
            if (!card.error.empty()) std::printf("ALSA %s: %s\n", card.device.c_str(), card.error.c_str());
            continue;
        }
        ++found;
        std::printf("ALSA %s", card.device.c_str());
        if (card.base != 0) std::printf(" at 0x%x", card.base);
        std::printf(": %s\n  driver %s (%s), chip %s, ", card.longName.c_str(), card.driverId.c_str(),
                    card.module.empty() ? "a driver of no map" : card.module.c_str(), card.chip.c_str());
        if (card.base != 0)
            std::printf("codec base from the %s", card.baseFrom.c_str());
        else
            std::printf("codec base not shown");
        if (!card.mapName.empty()) std::printf(", map: %s", card.mapName.c_str());
        std::printf("\n");
        if (!card.error.empty()) {
            std::printf("  %s\n", card.error.c_str());
            continue;
        }
        if (card.mapName.empty()) {
            std::printf("  its controls are not used: Tarvik has no map for its driver\n");
            continue;
        }
        std::printf("  ");
        if (card.covered) std::printf("controls for %s", RegisterNames(card.covered).c_str());
        if (const std::uint32_t missing = kManagedRegisterBits & ~card.covered)
            std::printf("%snone for %s", card.covered ? "; " : "", RegisterNames(missing).c_str());
        std::printf("\n");
        for (const AlsaFieldUse& use : card.fields) {
            const std::string what = ChannelName(use.reg) + " " + FieldName(use);
            if (use.control.empty())
                std::printf("  %s: none (%s)\n", what.c_str(), use.reason.c_str());
            else
                std::printf("  %s: `%s` #%u %s (the driver's name for I%u)\n", what.c_str(), use.control.c_str(),
                            use.index, ChannelWord(use.channel), use.reg);
        }
    }
    if (found == 0) std::printf("ALSA: no card of the CS4231 family\n");
    return found;
}

// The map in use for the card at `base`, one line per field, in a fixed form:
//   I6 0-5 "PCM Playback Volume" 0 left
//   I18 0-4 none I18 on the AD1848 class: ...
int Controls(std::uint32_t base)
{
    if (const PortStatus status = AlsaOpenPair(base); !status.ok()) {
        std::fprintf(stderr, "tarvik-codec: %s\n", Escaped(status.reason).c_str());
        return kExitFailure;
    }
    for (const AlsaFieldUse& use : AlsaOpenCardFields()) {
        std::printf("I%u %s ", use.reg, BitsText(use.shift, use.mask).c_str());
        if (use.control.empty()) {
            std::printf("none %s\n", Escaped(use.reason).c_str());
            continue;
        }
        std::string name;
        for (const char c : Escaped(use.control)) name += c == '"' ? std::string("\\\"") : std::string(1, c);
        std::printf("\"%s\" %u %s\n", name.c_str(), use.index, ChannelWord(use.channel));
    }
    AlsaClosePair();
    return 0;
}

// The driver that /proc/ioports says holds base..base+1, escaped, or "" (the
// kernel shows the addresses to CAP_SYS_ADMIN only, so without it nothing
// shows as held).
std::string IoportsHolder(std::uint32_t base)
{
    std::vector<PortRange> held;
    bool hidden = false;
    if (!ReadIoports(&held, &hidden) || hidden) return {};
    const PortRange* holder = PairHolder(base, held);
    return holder ? holder->holder : std::string();
}

// One base: left alone where a driver holds it (a read would race the
// driver's own index and data writes, or reach another device), else I12
// and, in MODE 2, I25.
bool ProbeBase(std::uint32_t base, const std::vector<AlsaCard>& cards)
{
    for (const AlsaCard& card : cards)
        if (card.base == base) {
            std::printf("  0x%x: held by the kernel's driver (ALSA %s); not read\n", base, card.device.c_str());
            return true;
        }
    if (CurrentPortBackend() == &AlsaPorts) {  // its ports are only the cards' controls
        std::printf("  0x%x: no ALSA card sits at 0x%x\n", base, base);
        return false;
    }
    if (CurrentPortBackend() == &DirectPorts)
        if (const std::string holder = IoportsHolder(base); !holder.empty()) {
            std::printf("  0x%x: held by %s (/proc/ioports); not read\n", base, holder.c_str());
            return false;
        }
    Settings.basePort = static_cast<std::uint16_t>(base);
    bool answered = false;
    const std::uint8_t mode = CodecRead(kRegMode, &answered);
    if (!answered) {
        std::printf("  0x%x: %s\n", base, LastPortDenial().c_str());
        return false;
    }
    if (mode == 0xFF) {
        std::printf("  0x%x: nothing answers\n", base);
        return false;
    }
    if ((mode & kIdentityBits) != kFamilyIdentity) {
        std::printf("  0x%x: I12 0x%02x: no CS4231-family codec (identity bits 0x%x)\n", base, mode, mode & kIdentityBits);
        return false;
    }
    if (!(mode & kMode2Bit)) {
        std::printf("  0x%x: I12 0x%02x: CS4231 family, MODE 1 (I25 is reached in MODE 2 only)\n", base, mode);
        return true;
    }
    const std::uint8_t version = CodecRead(kRegVersion);
    std::printf("  0x%x: I12 0x%02x: CS4231 family, MODE 2; I25 0x%02x: %s\n", base, mode, version,
                ChipOfVersion(version));
    return true;
}

const char* BackendWords()
{
    const struct {
        const PortBackend* backend;
        const char* words;
    } Words[] = {
        {&ServicePorts, "through the port service"},
        {&DirectPorts, "directly"},
        {&AlsaPorts, "through the kernel's driver"},
        {&VirtualPorts, "on the virtual codec"},
    };
    for (const auto& row : Words)
        if (row.backend == CurrentPortBackend()) return row.words;
    return "through no backend";
}

// Exits 0 when something answered: a card or a codec.
int Probe(std::uint32_t givenBase)
{
    const std::vector<AlsaCard> cards = ListAlsaCards();
    bool answered = ProbeAlsaCards(cards) > 0;
    std::printf("ports %s:\n", BackendWords());
    for (const std::uint32_t base : UsualBases) answered = ProbeBase(base, cards) || answered;
    if (std::find(std::begin(UsualBases), std::end(UsualBases), givenBase) == std::end(UsualBases))
        answered = ProbeBase(givenBase, cards) || answered;
    return answered ? 0 : kExitFailure;
}

std::optional<std::uint16_t> BaseIfGiven(const Invocation& call)
{
    if (!call.baseGiven) return std::nullopt;
    return static_cast<std::uint16_t>(call.base);
}

// Whether a codec answers at the base: I12, which is only read, shows the
// family's identity. Else one line says why. Through the kernel driver's
// controls, which have none for I12, the card itself is the answer.
bool CodecAnswers(std::uint32_t base)
{
    if (!Covers(CodecCoveredRegisters(), kRegMode)) return true;
    bool answered = false;
    const std::uint8_t mode = CodecRead(kRegMode, &answered);
    if (!answered) return false;  // the port layer has said why
    if (mode == 0xFF)
        std::fprintf(stderr, "tarvik-codec: nothing answers at 0x%x\n", base);
    else if ((mode & kIdentityBits) != kFamilyIdentity)
        std::fprintf(stderr, "tarvik-codec: no CS4231-family codec at 0x%x (I12 0x%02x)\n", base, mode);
    return mode != 0xFF && (mode & kIdentityBits) == kFamilyIdentity;
}

int Run(const Invocation& call)
{
    if (call.row->needsAnswer && !call.force && !CodecAnswers(call.base)) return kExitFailure;
    switch (call.row->command) {
    case Command::Dump:
        return Dump();
    case Command::Get: {
        if (!Reaches({call.reg}, "I" + std::to_string(call.reg))) return kExitFailure;
        bool answered = false;
        const std::uint8_t value = CodecRead(call.reg, &answered);
        if (!answered) return kExitFailure;
        std::printf("0x%02x\n", value);
        return 0;
    }
    case Command::Set:
        if (!Reaches({call.reg}, "I" + std::to_string(call.reg))) return kExitFailure;
        return CodecWrite(call.reg, call.value) ? 0 : kExitFailure;
    case Command::Level:
    case Command::Mute:
    case Command::Unmute:
    case Command::Source:
        return RunNamedControl(call);
    case Command::Probe:
        return Probe(call.base);
    case Command::Controls:
        return Controls(call.base);
    case Command::Store:
        return StoreMixerState(call.file, BaseIfGiven(call), kVirtualCodecDefaultBase, call.driverBase) ? 0
                                                                                                     : kExitFailure;
    case Command::Restore:
        return RestoreMixerState(call.file, BaseIfGiven(call), call.driverBase) ? 0 : kExitFailure;
    // The chip's lock says why it did not answer.
    case Command::Poke:
        return VirtualCodecPoke(call.reg, call.value) ? 0 : kExitFailure;
    case Command::Reset:
        return VirtualCodecReset() ? 0 : kExitFailure;
    case Command::Mode:
        return VirtualCodecSetMode(call.mode) ? 0 : kExitFailure;
    case Command::Trace:
        return Trace(call.after, call.follow);
    }
    return kExitFailure;
}

// One command, on the backend chosen.
int RunCommand(const Invocation& call)
{
    if (call.row->virtualOnly && CurrentPortBackend() != &VirtualPorts)
        return BadArguments(std::string(call.row->name) + " works on the virtual codec only (TARVIK_PORTS=virtual)");
    Settings.basePort = static_cast<std::uint16_t>(call.base);
    const int status = Run(call);
    if (std::fflush(stdout) != 0) return kExitFailure;
    return status;
}

// The line's words, split at blanks, after the options given before -s.
std::vector<std::string> ScriptWords(const std::vector<std::string>& options, const std::string& line)
{
    std::vector<std::string> words = options;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// -s: each line of stdin is a command with its own arguments, the options
// given before -s in front of them. A blank line or one that starts with #
// is skipped. Stops at the first line that fails, with its exit code.
int RunScript(int argc, char** argv)
{
    std::vector<std::string> options(argv + 1, argv + argc);
    options.erase(std::remove(options.begin(), options.end(), "-s"), options.end());
    char* buffer = nullptr;
    std::size_t capacity = 0;
    int status = 0;
    long number = 0;
    for (ssize_t length; status == 0 && (length = getline(&buffer, &capacity, stdin)) >= 0;) {
        ++number;
        std::string line(buffer, static_cast<std::size_t>(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::vector<std::string> words = ScriptWords(options, line);
        if (words.size() == options.size() || words[options.size()][0] == '#') continue;
        std::vector<char*> args = {argv[0]};
        for (std::string& word : words) args.push_back(word.data());
        args.push_back(nullptr);
        Invocation call;
        status = line.find('\0') != std::string::npos
                     ? BadArguments("a line holds a NUL byte")
                     : ParseArguments(static_cast<int>(args.size()) - 1, args.data(), &call);
        if (status == 0 && call.script) status = BadArguments("-s is not taken on a line");
        if (status == 0) status = RunCommand(call);
        if (status != 0) std::fprintf(stderr, "tarvik-codec: line %ld failed (exit status %d)\n", number, status);
    }
    const bool unread = status == 0 && std::ferror(stdin);
    std::free(buffer);
    if (unread) {
        std::fprintf(stderr, "tarvik-codec: cannot read the commands on stdin: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!OpenNullOnClosedStandardFds()) return kExitFailure;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tarvik-codec %s\n", TARVIK_VERSION);
            return 0;
        }
    }
    Invocation call;
    if (const int status = ParseArguments(argc, argv, &call)) return status;

    std::string error;
    OfferPortBackend(VirtualPorts);
    OfferDriverBackend();
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    return call.script ? RunScript(argc, argv) : RunCommand(call);
}
