// tarvik-codec: reads and writes the codec's registers through the same port
// layer as the panel, and inspects the virtual codec.

#include <getopt.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <climits>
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
#include "codec/port_access.h"
#include "codec/register_fields.h"
#include "codec/registers.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/ports/port_text.h"
#include "platform/process/standard_fds.h"
#include "platform/text/escape.h"
#include "platform/window/translate.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"
#include "tools/hex_text.h"
#include "tools/mixer_state.h"
#include "tools/probe.h"
#include "tools/tool_text.h"

namespace {

// The command line is parsed whole into an Invocation before a port backend is chosen; main then
// points Settings.basePort at the codec, and Run hands over to the command's function. The
// functions that do the work report trouble on stderr themselves and return an exit status, with 0
// for success. 2 is kept for a command line that cannot be carried out as given, 1 for a request
// that was understood but failed.
constexpr int kExitFailure = 1;
constexpr int kExitBadArguments = 2;

// A level as given: in dB, in percent of the range (100 the loudest), or a raw step.
enum class LevelUnit { Db, Percent, Step };
// The amount may be negative for dB. ParseLevel refuses "-5%", and for a raw step it refuses a
// leading sign of either kind.
struct LevelRequest {
    LevelUnit unit;
    double amount;
};

struct CommandRow;

struct Invocation {
    std::uint16_t base = kVirtualCodecDefaultBase;
    bool baseGiven = false;
    std::string file = kDefaultMixerStateFile;
    DriverBase driverBase = DriverBase::Through;
    const CommandRow* row = nullptr;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    int mode = 0;
    std::uint64_t after = 0;
    bool follow = false;
    // Named controls: the group's registers they act on, and what to set:
    // a level, the channel on or off, a source.
    ChannelGroup group = ChannelGroup::Dac;
    std::uint8_t regs[2] = {};
    int regCount = 0;
    std::optional<LevelRequest> level;
    const char* levelText = "";
    std::optional<bool> on;
    std::optional<unsigned> source;
    bool showsSource = false;  // source: prints the side's source, not its level
    bool force = false;
    bool quiet = false;
    bool script = false;  // -s: the commands come from stdin
};

// A line of --help: the words as typed, and what they do (translated; a
// line break in it goes on in the text's column). No text: the words alone.
struct HelpEntry {
    const char* synopsis;
    const char* text;
};

// A command's words after its name: words[0] is the name, as getopt takes it.
using ParseOperands = int (*)(int count, char** words, Invocation* call);
using RunCommandRow = int (*)(const Invocation& call);

struct CommandRow {
    const char* name;
    ParseOperands parse;
    RunCommandRow run;
    const char* heading;  // a line of --help before the command's, or null
    HelpEntry help;       // null synopsis: told in another row's entry
    HelpEntry moreHelp;   // a second entry, or a null synopsis
    bool virtualOnly;
    bool needsAnswer;  // reads I12 first, through the ports
};

// ---- Arguments ----------------------------------------------------------------

template <typename Number>
bool ParseWithBase(const char* text, int radix, Number max, Number* out)
{
    // from_chars skips no blanks and takes no plus sign, and the end check refuses trailing
    // characters. On a value above max the function returns false but *out has already been
    // written ("256" with a max of 0xFF leaves 256 there), so callers must go by the return value.
    const char* end = text + std::strlen(text);
    const auto [stop, status] = std::from_chars(text, end, *out, radix);
    return text != end && status == std::errc() && stop == end && *out <= max;
}

// Decimal, or hex with a 0x prefix.
template <typename Number>
bool ParseNumber(const char* text, Number max, Number* out)
{
    // Only the prefix selects hex, so "010" is ten and not an octal eight. A bare "0x" leaves
    // empty text, which ParseWithBase refuses.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseWithBase(text + 2, 16, max, out);
    return ParseWithBase(text, 10, max, out);
}

bool ParsePort(const char* text, std::uint16_t* out)
{
    std::uint32_t port = 0;
    if (!ParseHexText(text, 0xFFFF, &port) || port == 0) return false;
    *out = static_cast<std::uint16_t>(port);
    return true;
}

// The line quotes the arguments: their control bytes are escaped.
int BadArguments(const std::string& line)
{
    std::fprintf(stderr, Translate("tarvik-codec: %s; see --help\n"), Escaped(line).c_str());
    return kExitBadArguments;
}

// Ignores case, for group, side, source and unit names; commands and options are compared with
// strcmp instead.
bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool IsSide(const char* word) { return Same(word, "left") || Same(word, "right"); }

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
    if (out->unit == LevelUnit::Step && value != std::trunc(value)) return false;
    if (out->unit == LevelUnit::Percent && *sign == '-') return false;
    out->amount = *sign == '-' ? -value : value;
    return true;
}

// `word` after the command `name` and all it takes.
int UnexpectedAfter(const char* word, const char* name)
{
    return BadArguments(Formatted(Translate("unexpected '%s' after %s"), word, name));
}

// Nothing after the command but `operands` registers and values; --force,
// anywhere among them, where the command takes it.
template <int Operands, bool Forceable>
int ParseRegisterOperands(int count, char** words, Invocation* call)
{
    std::vector<const char*> operands(words + 1, words + count);
    if constexpr (Forceable) {
        const auto force = std::remove_if(operands.begin(), operands.end(),
                                          [](const char* word) { return std::strcmp(word, "--force") == 0; });
        call->force = force != operands.end();
        operands.erase(force, operands.end());
    }
    if (static_cast<int>(operands.size()) != Operands) {
        constexpr const char* Takes[] = {N_("%s takes no operand"), N_("%s takes I"), N_("%s takes I V")};
        return BadArguments(Formatted(Translate(Takes[Operands]), words[0]));
    }
    unsigned reg = 0, value = 0;
    if (Operands >= 1 && !ParseNumber(operands[0], 31u, &reg))
        return BadArguments(Formatted(Translate("bad register '%s' (0 to 31)"), operands[0]));
    if (Operands == 2 && !ParseNumber(operands[1], 0xFFu, &value))
        return BadArguments(Formatted(Translate("bad value '%s' (0 to 0xff)"), operands[1]));
    call->reg = static_cast<std::uint8_t>(reg);
    call->value = static_cast<std::uint8_t>(value);
    return 0;
}

int ParseMode(int count, char** words, Invocation* call)
{
    if (count != 2 || (std::strcmp(words[1], "1") != 0 && std::strcmp(words[1], "2") != 0))
        return BadArguments(Translate("mode takes 1 or 2"));
    call->mode = words[1][0] - '0';
    return 0;
}

// GROUP [left|right]: the group's registers, or one side's; `at` moves past them.
int ParseGroupAndSide(int count, char** words, int& at, Invocation* call)
{
    if (at >= count) return BadArguments(Formatted(Translate("%s needs a group"), words[0]));
    const GroupInfo* group = nullptr;
    for (const GroupInfo& info : Groups)
        if (Same(words[at], info.name)) group = &info;
    if (!group)
        return BadArguments(
            Formatted(Translate("unknown group '%s' (DAC ADC AUX1 AUX2 Line Mono Loopback)"), words[at]));
    ++at;
    call->group = group->group;
    call->regCount = group->registerCount;
    for (int i = 0; i < group->registerCount; ++i) call->regs[i] = group->registers[i];
    if (at < count && IsSide(words[at])) {
        if (group->registerCount == 1) return BadArguments(Formatted(Translate("%s has one side only"), group->name));
        call->regs[0] = group->registers[Same(words[at], "left") ? 0 : 1];
        call->regCount = 1;
        ++at;
    }
    return 0;
}

// level GROUP [left|right] [LEVEL]
int ParseLevelControl(int count, char** words, Invocation* call)
{
    int at = 1;
    if (const int status = ParseGroupAndSide(count, words, at, call)) return status;
    if (at < count) {
        LevelRequest level{};
        if (!ParseLevel(words[at], &level))
            return BadArguments(Formatted(Translate("bad level '%s' (e.g. -12dB, +6dB, 50%%, or a step)"), words[at]));
        call->level = level;
        call->levelText = words[at];
        ++at;
    }
    return at < count ? UnexpectedAfter(words[at], words[0]) : 0;
}

// mute GROUP [left|right], unmute GROUP [left|right]
template <bool On>
int ParseOnControl(int count, char** words, Invocation* call)
{
    int at = 1;
    if (const int status = ParseGroupAndSide(count, words, at, call)) return status;
    if (!OnField(LayoutOf(KindOfRegister(call->regs[0]))))
        return BadArguments(Formatted(Translate("%s has no mute"), GroupOf(call->group).name));
    call->on = On;
    return at < count ? UnexpectedAfter(words[at], words[0]) : 0;
}

// source left|right [line|aux1|mic|mix]
int ParseSourceControl(int count, char** words, Invocation* call)
{
    int at = 1;
    if (at >= count || !IsSide(words[at]))
        return BadArguments(Translate("source takes left or right, then optionally line, aux1, mic or mix"));
    call->group = ChannelGroup::Adc;
    call->showsSource = true;
    call->regs[0] = GroupOf(ChannelGroup::Adc).registers[Same(words[at], "left") ? 0 : 1];
    call->regCount = 1;
    if (++at < count) {
        for (unsigned i = 0; i < std::size(AdcSourceNames); ++i)
            if (Same(words[at], AdcSourceNames[i])) call->source = i;
        if (!call->source)
            return BadArguments(Formatted(Translate("unknown source '%s' (line, aux1, mic or mix)"), words[at]));
        ++at;
    }
    return at < count ? UnexpectedAfter(words[at], words[0]) : 0;
}

// store|restore [--unless-driver] [FILE]
int ParseStateFile(int count, char** words, Invocation* call)
{
    int at = 1;
    if (at < count && std::strcmp(words[at], "--unless-driver") == 0) {
        call->driverBase = DriverBase::LeftAlone;
        ++at;
    }
    if (count - at > 1) return BadArguments(Formatted(Translate("%s takes at most one FILE"), words[0]));
    if (at < count && words[at][0] == '-')  // "--base=530" after the command would name a file
        return BadArguments(Formatted(Translate("unknown option '%s' (options come before the command)"), words[at]));
    if (at < count && words[at][0] == '\0') return BadArguments(Formatted(Translate("%s: FILE is empty"), words[0]));
    if (at < count) call->file = words[at];
    return 0;
}

// trace [--after SEQ] [--follow], in any order.
int ParseTrace(int count, char** words, Invocation* call)
{
    enum { kAfter = 256, kFollow };
    static const option Long[] = {
        {"after", required_argument, nullptr, kAfter},
        {"follow", no_argument, nullptr, kFollow},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0;  // a new argument list: getopt starts afresh
    opterr = 0;
    for (int at = 1, id; (id = getopt_long(count, words, "-:", Long, nullptr)) != -1; at = optind) {
        switch (id) {
        case kFollow: call->follow = true; break;
        case kAfter:
            if (!ParseNumber(optarg, UINT64_MAX, &call->after))
                return BadArguments(Formatted(Translate("bad sequence number '%s'"), optarg));
            break;
        case ':': return BadArguments(Translate("--after needs a sequence number"));
        default: return BadArguments(Formatted(Translate("unknown trace option '%s'"), words[at]));
        }
    }
    // getopt ends at "--", which trace does not take, as it always said.
    if (optind > 1 && std::strcmp(words[optind - 1], "--") == 0)
        return BadArguments(Formatted(Translate("unknown trace option '%s'"), "--"));
    return 0;
}

// ---- Decoding, from the field table ----------------------------------------------

// "on", "muted" or "off", as the dump words a one-bit field.
const char* StateWord(const RegisterField& field, unsigned value)
{
    // A mute bit reads the other way round from a switch: set means silent.
    if (field.role == FieldRole::Mute) return value ? "muted" : "on";
    return value ? "on" : "off";
}

// Levels are handled as whole tenths of a dB, so -945 stands for -94.5 dB.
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
    case FieldRole::Level: return "level " + std::to_string(value) + " (" + Db(TenthsDb(field, value)) + ")";
    case FieldRole::Source: return std::string("source ") + AdcSourceNames[value];
    case FieldRole::Mute:
    case FieldRole::Switch: break;
    }
    return (*field.label ? std::string(field.label) + " " : std::string()) + StateWord(field, value);
}

std::string Decode(std::uint8_t reg, std::uint8_t byte)
{
    // dumpOrder holds indexes into the layout's fields, so the printed order can differ from the
    // table's order. It needs fieldCount entries, each below fieldCount.
    const KindLayout& layout = LayoutOf(KindOfRegister(reg));
    std::string text;
    for (int i = 0; i < layout.fieldCount; ++i)
        text += (i ? "  " : "") + DescribeField(layout.fields[layout.dumpOrder[i]], byte);
    return text;
}

const RegisterField* FieldWithRole(const KindLayout& layout, FieldRole role)
{
    // Null when the layout has no such field, so a caller must know the register's kind or test
    // the result.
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
    // The mask doubles as the field's largest value. It is held as a double so that the limits are
    // compared before the conversion to unsigned, where a negative or oversized amount would have
    // no valid result.
    const double top = level.mask;
    double value = request.amount;
    // Inverts level = zero + step * value, in tenths of a dB. With 0 dB at value 0 and -1.5 dB a
    // step, -12 dB gives (-120 - 0) / -15 = 8.
    if (request.unit == LevelUnit::Db) value = (request.amount * 10 - level.zeroTenthsDb) / level.stepTenthsDb;
    // Where the step is negative the loudest end is value 0, so the percentage is turned round:
    // 75% with a top of 63 gives 25 / 100 * 63 = 15.75, rounded to 16.
    if (request.unit == LevelUnit::Percent)  // 100 % is the loudest end
        value = (level.stepTenthsDb > 0 ? request.amount : 100 - request.amount) / 100 * top;
    // Rounding comes before the range test, so a request less than half a step beyond an end
    // counts as that end and raises no note.
    value = std::round(value);
    *clamped = value < 0 || value > top;
    return static_cast<unsigned>(std::clamp(value, 0.0, top));
}

// ---- Commands ---------------------------------------------------------------------

bool Covers(std::uint32_t covered, std::uint8_t reg) { return (covered & RegisterBit(reg)) != 0; }

// "0-5", "7"
std::string BitsText(std::uint8_t shift, std::uint8_t mask)
{
    int top = shift;
    while ((unsigned(mask) >> (top - shift + 1)) != 0) ++top;
    return top == shift ? std::to_string(shift) : std::to_string(shift) + "-" + std::to_string(top);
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
        const std::string name = std::string(GroupOf(row.group).name) + " " + NameOf(row.side).word;
        if (Covers(covered, row.reg))
            std::printf("I%-3u%-11s0x%02x  %s\n", row.reg, name.c_str(), bytes[i], Decode(row.reg, bytes[i]).c_str());
        else
            std::printf("I%-3u%-11s--    %s\n", row.reg, name.c_str(), CodecUncoveredReason().c_str());
    }
    return 0;
}

// The operations lost between two reads of the trace.
void OverwrittenBeforeRead(std::uint64_t lost)
{
    // A count past unsigned long (on i386) keeps the last digits that plural
    // rules look at. One English text for one and for more, as it has always read.
    const std::uint64_t rulesCount = lost > ULONG_MAX ? lost % 1000000 + 1000000 : lost;
    const char* format = TranslatePlural("%llu operations were overwritten before they were read",
                                         "%llu operations were overwritten before they were read",
                                         static_cast<unsigned long>(rulesCount));
    Say(Formatted(format, static_cast<unsigned long long>(lost)));
}

void PrintTrace(const TraceEntry& entry)
{
    std::printf("%" PRIu64 " %" PRIu64 " %d %d %s 0x%x 0x%02x\n", entry.seq, entry.timeNs, entry.pid, entry.tid,
                entry.isWrite ? "out" : "in", entry.port, entry.value);
}

int Trace(std::uint64_t after, bool follow)
{
    static TraceEntry batch[4096];
    const timespec poll = {0, 20'000'000};  // 20 ms
    for (;;) {
        bool answered = false;
        const std::size_t count = ReadVirtualTrace(after, batch, std::size(batch), &answered);
        if (!answered) return kExitFailure;  // the chip's lock said why
        if (count > 0 && after != 0 && batch[0].seq - 1 > after) OverwrittenBeforeRead(batch[0].seq - after - 1);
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
bool Sets(const Invocation& call) { return call.level || call.on || call.source; }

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
        if (call.level) {
            bool clamped = false;
            const unsigned value = LevelValue(level, *call.level, &clamped);
            if (clamped && !noted) {  // once for both sides
                Say(Formatted(Translate("%s is outside %s's range, %s to %s; set to %s"), call.levelText,
                              GroupOf(call.group).name, Db(TenthsDb(level, 0)).c_str(),
                              Db(TenthsDb(level, level.mask)).c_str(), Db(TenthsDb(level, value)).c_str()));
                noted = true;
            }
            wanted = WithFieldValue(level, byte, value);
        }
        if (call.on) wanted = WithChannelOn(layout, byte, *call.on);
        const RegisterField* source = FieldWithRole(layout, FieldRole::Source);
        if (call.source) wanted = WithFieldValue(*source, byte, *call.source);
        if (Sets(call)) {
            if (!CodecWrite(reg, wanted)) return kExitFailure;
            byte = wanted;
            if (call.quiet) continue;
        }
        if (call.showsSource)
            std::printf("%s source %s\n", ChannelName(reg).c_str(), AdcSourceNames[FieldValue(*source, byte)]);
        else
            std::printf("%s\n", Reading(reg, byte).c_str());
    }
    return 0;
}

// The map in use for the card at `base`, one line per field, in a fixed form:
//   I6 0-5 "PCM Playback Volume" 0 left
//   I18 0-4 none I18 on the AD1848 class: ...
int Controls(std::uint16_t base)
{
    if (const PortStatus status = AlsaOpenPair(base); !status.ok()) {
        Say(Escaped(status.reason));
        return kExitFailure;
    }
    const EnglishTexts english;  // the fields' reasons are composed for stdout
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

std::optional<std::uint16_t> BaseIfGiven(const Invocation& call)
{
    if (!call.baseGiven) return std::nullopt;
    return call.base;
}

// Whether a codec answers at the base: I12, which is only read, shows the
// family's identity. Else one line says why. Through the kernel driver's
// controls, which have none for I12, the card itself is the answer.
bool CodecAnswers(std::uint16_t base)
{
    if (!Covers(CodecCoveredRegisters(), kRegMode)) return true;
    bool answered = false;
    const std::uint8_t mode = CodecRead(kRegMode, &answered);
    if (!answered) return false;  // the port layer has said why
    if (mode == 0xFF)
        Say(Formatted(Translate("nothing answers at 0x%x"), base));
    else if ((mode & kIdentityBits) != kFamilyIdentity)
        Say(Formatted(Translate("no CS4231-family codec at 0x%x (I12 0x%02x)"), base, mode));
    return mode != 0xFF && (mode & kIdentityBits) == kFamilyIdentity;
}

// ---- The commands' rows -----------------------------------------------------------

int Status(bool done) { return done ? 0 : kExitFailure; }

int RunGet(const Invocation& call)
{
    if (!Reaches({call.reg}, "I" + std::to_string(call.reg))) return kExitFailure;
    bool answered = false;
    const std::uint8_t value = CodecRead(call.reg, &answered);
    if (!answered) return kExitFailure;
    std::printf("0x%02x\n", value);
    return 0;
}

int RunSet(const Invocation& call)
{
    if (!Reaches({call.reg}, "I" + std::to_string(call.reg))) return kExitFailure;
    return Status(CodecWrite(call.reg, call.value));
}

int RunDump(const Invocation&) { return Dump(); }
int RunProbe(const Invocation& call)
{
    const EnglishTexts english;  // the port layer's reasons are printed on stdout
    return Status(Probe(call.base));
}
int RunControls(const Invocation& call) { return Controls(call.base); }
int RunStore(const Invocation& call)
{
    return Status(StoreMixerState(call.file, BaseIfGiven(call), kVirtualCodecDefaultBase, call.driverBase));
}
int RunRestore(const Invocation& call)
{
    return Status(RestoreMixerState(call.file, BaseIfGiven(call), call.driverBase));
}
// The chip's lock says why it did not answer.
int RunPoke(const Invocation& call) { return Status(VirtualCodecPoke(call.reg, call.value)); }
int RunReset(const Invocation&) { return Status(VirtualCodecReset()); }
int RunMode(const Invocation& call) { return Status(VirtualCodecSetMode(call.mode)); }
int RunTrace(const Invocation& call) { return Trace(call.after, call.follow); }

constexpr const char* kNamedControls =
    N_("named controls (GROUP as dump names it: DAC ADC AUX1 AUX2 Line Mono Loopback):");
constexpr const char* kVirtualCodecOnly = N_("virtual codec only:");

// A command is a row: its name, how its words are taken, what it does, and
// its lines of --help, in the order --help shows them.
// clang-format off
constexpr CommandRow Commands[] = {
    {"dump", ParseRegisterOperands<0, false>, RunDump, nullptr,
     {"dump", N_("the twelve mixer registers, decoded")}, {}, false, true},
    {"get", ParseRegisterOperands<1, true>, RunGet, nullptr,
     {"get [--force] I", N_("print register I (--force: even where no codec answers)")}, {}, false, true},
    {"set", ParseRegisterOperands<2, true>, RunSet, nullptr,
     {"set [--force] I V", N_("write V to register I through the ports")}, {}, false, true},
    {"level", ParseLevelControl, RunNamedControl, kNamedControls,
     {"level GROUP [left|right] [LEVEL]", N_("print the level, or set it: -12dB, +6dB, a raw step, or 50%\n"
                                             "(nearest step; beyond the range clamped, with a note)")},
     {}, false, true},
    {"mute", ParseOnControl<false>, RunNamedControl, nullptr,
     {"mute GROUP [left|right], unmute GROUP [left|right]",
      N_("mute or unmute the group, or one side of it (Loopback:\n"
         "its enable bit; the ADC has none)")}, {}, false, true},
    {"unmute", ParseOnControl<true>, RunNamedControl, nullptr, {}, {}, false, true},
    {"source", ParseSourceControl, RunNamedControl, nullptr,
     {"source left|right [line|aux1|mic|mix]", N_("print or set an ADC side's source")}, {}, false, true},
    {"probe", ParseRegisterOperands<0, false>, RunProbe, nullptr,
     {"probe", N_("what answers, writing nothing: ALSA cards of the CS4231\n"
                  "family, each strip's control, and the codec at 530, 534,\n"
                  "604, E80, F40 (and PORT)")}, {}, false, false},
    {"controls", ParseRegisterOperands<0, false>, RunControls, nullptr,
     {"controls", N_("the map of the card at PORT: per field its register, bits,\n"
                     "control (\"NAME\" INDEX left|right|mono), or none and why")}, {}, false, false},
    // store and restore check I12 themselves.
    {"store", ParseStateFile, RunStore, nullptr,
     {"store [FILE]", N_("save the twelve registers and the base port in FILE (default\n"
                         "/var/lib/tarvik/mixer.state, in the profile's form): at PORT,\n"
                         "else at the base FILE names, else at 534")}, {}, false, false},
    {"restore", ParseStateFile, RunRestore, nullptr,
     {"restore [FILE]", N_("write back the registers FILE names, at its base (or PORT)")},
     {"store --unless-driver [FILE], restore --unless-driver [FILE]",
      N_("the same, but a base the kernel's driver holds is left alone")}, false, false},
    {"poke", ParseRegisterOperands<2, false>, RunPoke, kVirtualCodecOnly,
     {"poke I V", N_("store V in register I, past the read-only rules")}, {}, true, false},
    {"reset", ParseRegisterOperands<0, false>, RunReset, nullptr,
     {"reset", N_("power-on register values (MODE 2)")}, {}, true, false},
    {"mode", ParseMode, RunMode, nullptr,
     {"mode 1|2", N_("switch MODE 2 off or on (I12 bit 6)")}, {}, true, false},
    {"trace", ParseTrace, RunTrace, nullptr,
     {"trace [--after SEQ] [--follow]", N_("port operations: SEQ T_NS PID TID out|in 0xPORT 0xVALUE")}, {}, true, false},
};
// clang-format on

// ---- --help -----------------------------------------------------------------------

constexpr const char* kUsage =
    N_("usage: tarvik-codec [-q] [--base PORT] COMMAND\n"
       "       tarvik-codec [-q] [--base PORT] -s\n");
constexpr const char* kAbout =
    N_("Talks to the codec at PORT (index port, hex; default 534) through the port\n"
       "backend of TARVIK_PORTS: hardware (the default), virtual (the virtual codec),\n"
       "direct or alsa (the kernel driver's mixer controls; hardware takes them where\n"
       "the driver holds PORT). A register the driver has no control for is not\n"
       "reached. Through the ports, a command first reads I12: where no codec of the\n"
       "family answers at PORT, it says so and exits 1.\n"
       "I is a register number 0 to 31, V a byte; both decimal, or hex with 0x.\n");
constexpr HelpEntry kOptionsHelp[] = {
    {"-q", N_("no output for a command that sets")},
    {"-s", N_("run the commands on stdin, one a line, each as the tool's\n"
              "arguments (level DAC -6dB); stop at the first that fails")},
};
constexpr HelpEntry kHelpHelp = {"--help, -h", N_("this text; --version the version")};

// "  WORDS           TEXT": the text in its column, beside words short
// enough to leave two blanks, else on the next line.
void PrintHelpEntry(const HelpEntry& entry)
{
    constexpr std::size_t kColumn = 18;
    std::string line = std::string("  ") + entry.synopsis;
    if (entry.text) {
        if (line.size() + 2 <= kColumn)
            line.resize(kColumn, ' ');
        else
            line += "\n" + std::string(kColumn, ' ');
        for (const char* c = Translate(entry.text); *c; ++c)
            line += *c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, *c);
    }
    std::puts(line.c_str());
}

void PrintUsage()
{
    const EnglishTexts english(ConsoleLacksGlyphsOn(STDOUT_FILENO));
    std::printf("%s\n%s\n", Translate(kUsage), Translate(kAbout));
    for (const HelpEntry& entry : kOptionsHelp) PrintHelpEntry(entry);
    for (const CommandRow& row : Commands) {
        if (row.heading) std::puts(Translate(row.heading));
        if (row.help.synopsis) PrintHelpEntry(row.help);
        if (row.moreHelp.synopsis) PrintHelpEntry(row.moreHelp);
    }
    PrintHelpEntry(kHelpHelp);
}

// Whether a word anywhere is --help, -h or --version: answered before
// anything else is taken.
bool AnswersHelpOrVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tarvik-codec %s\n", TARVIK_VERSION);
            return true;
        }
    }
    return false;
}

// ---- The command line -------------------------------------------------------------

// The options before the command, then the command's row and its words.
// Fills *call; returns 0, or the exit code.
int ParseArguments(int argc, char** argv, Invocation* call)
{
    enum { kBase = 256 };
    static const option Long[] = {{"base", required_argument, nullptr, kBase}, {nullptr, 0, nullptr, 0}};
    optind = 0;  // a new argument list (each line of -s is one): getopt starts afresh
    opterr = 0;
    for (int at = 1, id; (id = getopt_long(argc, argv, "+:qs", Long, nullptr)) != -1; at = optind) {
        switch (id) {
        case 'q': call->quiet = true; break;
        case 's': call->script = true; break;
        case kBase:
            if (!ParsePort(optarg, &call->base))
                return BadArguments(Formatted(Translate("bad base port '%s' (hex, 1 to ffff)"), optarg));
            call->baseGiven = true;
            break;
        case ':': return BadArguments(Translate("--base needs a port"));
        default: return BadArguments(Formatted(Translate("unknown option '%s'"), argv[at]));
        }
    }
    const int at = optind;
    if (call->script)
        return at < argc ? BadArguments(Formatted(Translate("-s takes no command; '%s' given"), argv[at])) : 0;
    if (at >= argc) return BadArguments(Translate("no command"));
    for (const CommandRow& row : Commands)
        if (std::strcmp(argv[at], row.name) == 0) call->row = &row;
    if (!call->row) return BadArguments(Formatted(Translate("unknown command '%s'"), argv[at]));
    return call->row->parse(argc - at, argv + at, call);
}

// One command, on the backend chosen.
int RunCommand(const Invocation& call)
{
    if (call.row->virtualOnly && CurrentPortBackend() != &VirtualPorts)
        return BadArguments(
            Formatted(Translate("%s works on the virtual codec only (TARVIK_PORTS=virtual)"), call.row->name));
    PointCodecAt(call.base);
    int status = kExitFailure;
    if (!call.row->needsAnswer || call.force || CodecAnswers(call.base)) status = call.row->run(call);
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

// The options given with -s, as words to put before each line's.
std::vector<std::string> ScriptOptions(const Invocation& given)
{
    std::vector<std::string> options;
    if (given.quiet) options.emplace_back("-q");
    if (given.baseGiven) options.insert(options.end(), {"--base", Formatted("%x", given.base)});
    return options;
}

// -s: each line of stdin is a command with its own arguments, the options
// given before -s in front of them. A blank line or one that starts with #
// is skipped. Stops at the first line that fails, with its exit code.
int RunScript(const Invocation& given, char* program)
{
    const std::vector<std::string> options = ScriptOptions(given);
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
        std::vector<char*> args = {program};
        for (std::string& word : words) args.push_back(word.data());
        args.push_back(nullptr);
        Invocation call;
        status = line.find('\0') != std::string::npos
                     ? BadArguments(Translate("a line holds a NUL byte"))
                     : ParseArguments(static_cast<int>(args.size()) - 1, args.data(), &call);
        if (status == 0 && call.script) status = BadArguments(Translate("-s is not taken on a line"));
        if (status == 0) status = RunCommand(call);
        if (status != 0) Say(Formatted(Translate("line %ld failed (exit status %d)"), number, status));
    }
    const bool unread = status == 0 && std::ferror(stdin);
    std::free(buffer);
    if (unread) {
        Say(Formatted(Translate("cannot read the commands on stdin: %s"), std::strerror(errno)));
        return kExitFailure;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!OpenNullOnClosedStandardFds()) return kExitFailure;
    if (!ConsoleLacksGlyphsOn(STDERR_FILENO)) UseUserLanguageAlone();
    TranslatePortTexts(Translate);
    if (AnswersHelpOrVersion(argc, argv)) return 0;
    Invocation call;
    if (const int status = ParseArguments(argc, argv, &call)) return status;

    std::string error;
    OfferPortBackend(VirtualPorts);
    OfferDriverBackend();
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    return call.script ? RunScript(call, argv[0]) : RunCommand(call);
}
