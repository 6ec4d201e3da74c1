// Runs as root inside the test VM, on real port instructions against two
// emulated CS4231A chips (0x534 and 0xE80, both in MODE 2) and an empty pair
// at 0x530. The lock thread rewrites DAC and Line every millisecond while this
// thread writes the other registers and moves basePort from chip to empty pair
// to chip and back; after every write each register must hold the value meant
// for it. Prints one "PASS name" or "FAIL name: detail" line per check.

#include <sched.h>

#include <cstdarg>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "platform/ports/ports.h"
#include "codec/mixer_settings.h"

namespace {

struct Chip {
    std::uint16_t base;
    bool ready;                 // set up: all twelve registers written
    std::uint8_t expected[32];  // by register number; only managed ones are used
};

Chip Chips[] = {{0x534, false, {}}, {0xE80, false, {}}};
constexpr std::uint16_t kEmptyBase = 0x530;

constexpr ChannelGroup kLockedGroups[] = {ChannelGroup::Dac, ChannelGroup::Line};

// Bytes are chosen so that one in the wrong register shows: locked registers
// hold 0x80 | register, the main thread writes bytes below 0x80, and what it
// writes to the empty pair has bit 7 set and matches no locked byte.
constexpr std::uint8_t LockedByte(std::uint8_t reg) { return static_cast<std::uint8_t>(0x80 | reg); }
constexpr std::uint8_t kEmptyPairByte = 0xA5;
constexpr std::uint8_t kForeignByte = 0x55;  // another program's write to a locked register

constexpr int kRounds = 200;
constexpr int kWritesPerVisit = 240;
constexpr std::int64_t kEmptyPairDwellNs = 5'000'000;  // several lock periods
constexpr std::int64_t kRewriteDeadlineNs = 5'000'000'000;

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

bool IsLocked(const ManagedRegister& managed) { return LockFlag(managed.group) != 0; }

// The register that a round's rewrite check overwrites: each locked one in turn.
std::uint8_t LockedRegisterOfRound(int round)
{
    constexpr int kGroups = static_cast<int>(std::size(kLockedGroups));
    const GroupInfo& info = GroupOf(kLockedGroups[round % kGroups]);
    return info.registers[round / kGroups % info.registerCount];
}

// A check keeps its first failure; Report prints its one line.
struct Check {
    const char* name;
    bool failed;
    char detail[160];
};

__attribute__((format(printf, 2, 3))) void Fail(Check& check, const char* format, ...)
{
    if (check.failed) return;
    check.failed = true;
    va_list args;
    va_start(args, format);
    std::vsnprintf(check.detail, sizeof check.detail, format, args);
    va_end(args);
}

bool Report(const Check& check)
{
    if (check.failed)
        std::printf("FAIL %s: %s\n", check.name, check.detail);
    else
        std::printf("PASS %s\n", check.name);
    return !check.failed;
}

// Every managed register of the chip at basePort holds its expected byte.
bool VerifyChip(Check& check, const Chip& chip, const char* when)
{
    for (const ManagedRegister& managed : ManagedRegisters) {
        const std::uint8_t got = CodecRead(managed.reg);
        if (got != chip.expected[managed.reg]) {
            Fail(check, "%s at 0x%x: I%d holds 0x%02x, wanted 0x%02x", when, chip.base, managed.reg, got,
                 chip.expected[managed.reg]);
            return false;
        }
    }
    return true;
}

void WriteExpected(Chip& chip, std::uint8_t reg, std::uint8_t value)
{
    chip.expected[reg] = value;
    RegisterShadow[reg] = value;
    CodecWrite(reg, value);
}

int CheckedWrites = 0;

std::uint8_t NextMainByte()
{
    static std::uint8_t last = 0;
    last = static_cast<std::uint8_t>((last + 1) & 0x7F);
    return last;
}

// Writes all twelve registers of the chip at basePort and reads them back.
bool SetUpChip(Check& check, Chip& chip)
{
    for (const ManagedRegister& managed : ManagedRegisters)
        WriteExpected(chip, managed.reg, IsLocked(managed) ? LockedByte(managed.reg) : NextMainByte());
    chip.ready = true;
    return VerifyChip(check, chip, "after setup");
}

// Another program overwrites one locked register; the lock thread must put
// the program's byte back. After a first failure the check is not repeated,
// so that a thread that stopped rewriting costs one deadline only.
void VerifyRewrite(Check& check, const Chip& chip, std::uint8_t reg)
{
    if (check.failed) return;
    CodecWrite(reg, kForeignByte);
    const std::int64_t deadline = NowNs() + kRewriteDeadlineNs;
    while (CodecRead(reg) != chip.expected[reg]) {
        if (NowNs() > deadline) {
            Fail(check, "I%d at 0x%x not rewritten within 5 s", reg, chip.base);
            CodecWrite(reg, chip.expected[reg]);  // so that later checks see only their own faults
            return;
        }
        sched_yield();
    }
}

void VisitEmptyPair(Check& check, int round)
{
    Settings.basePort = kEmptyBase;
    const std::int64_t until = NowNs() + kEmptyPairDwellNs;
    while (NowNs() < until) {
        for (const ManagedRegister& managed : ManagedRegisters) {
            if (IsLocked(managed)) continue;
            CodecWrite(managed.reg, kEmptyPairByte);
            const std::uint8_t got = CodecRead(managed.reg);
            if (got != 0xFF) Fail(check, "round %d: I%d at 0x%x reads 0x%02x", round, managed.reg, kEmptyBase, got);
        }
    }
}

struct Checks {
    Check setup{"lock-probe-setup", false, {}};
    Check started{"lock-thread-starts", false, {}};
    Check stress{"lock-stress-every-register-holds-its-value", false, {}};
    Check arrival{"lock-base-change-leaves-other-pairs-alone", false, {}};
    Check emptyPair{"lock-empty-pair-reads-ff", false, {}};
    Check rewrite{"lock-rewrites-after-each-base-change", false, {}};
    Check stopped{"lock-thread-stops", false, {}};
    Check finalState{"lock-final-registers", false, {}};
};

// The second chip is first set up here, after the lock thread has started,
// so that the thread's access to it cannot come from an inherited grant.
void VisitChip(Checks& checks, Chip& chip, int round)
{
    Settings.basePort = chip.base;
    if (!chip.ready)
        SetUpChip(checks.setup, chip);
    else
        VerifyChip(checks.arrival, chip, "on arrival");
    VerifyRewrite(checks.rewrite, chip, LockedRegisterOfRound(round));
    for (int write = 0; write < kWritesPerVisit; ++write) {
        const ManagedRegister& target = ManagedRegisters[write % kManagedRegisterCount];
        if (IsLocked(target)) continue;
        WriteExpected(chip, target.reg, NextMainByte());
        if (!VerifyChip(checks.stress, chip, "after a write")) return;
        ++CheckedWrites;
    }
}

}  // namespace

int main()
{
    std::string error;
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    Checks checks;
    for (ChannelGroup group : kLockedGroups) LockFlag(group) = 1;  // no effect before the thread starts
    Settings.basePort = Chips[0].base;
    if (!SetUpChip(checks.setup, Chips[0])) {
        Report(checks.setup);
        return 1;
    }

    Settings.lockRate = 1;
    StartLockThread();
    OpenLockStartGate();
    if (LockThreadId == 0) {
        Fail(checks.started, "LockThreadId is 0 after StartLockThread");
        Report(checks.started);
        return 1;
    }

    const std::int64_t start = NowNs();
    for (int round = 0; round < kRounds; ++round) {
        VisitChip(checks, Chips[0], round);
        VisitEmptyPair(checks.emptyPair, round);
        VisitChip(checks, Chips[1], round);
    }

    std::printf("INFO lock-probe: %d writes checked, %d base changes in %.1f s\n", CheckedWrites, 3 * kRounds,
                static_cast<double>(NowNs() - start) / 1e9);
    StopLockThread();
    if (LockThreadId != 0)
        Fail(checks.stopped, "LockThreadId is %lu after StopLockThread", static_cast<unsigned long>(LockThreadId));
    for (Chip& chip : Chips) {
        Settings.basePort = chip.base;
        VerifyChip(checks.finalState, chip, "after the stop");
    }

    bool passed = true;
    for (const Check* check : {&checks.setup, &checks.started, &checks.stress, &checks.arrival, &checks.emptyPair,
                               &checks.rewrite, &checks.stopped, &checks.finalState})
        passed = Report(*check) && passed;
    return passed ? 0 : 1;
}
