#pragma once

// Fixtures shared by the codec tests: scratch folders, environment
// variables, a fresh virtual chip and its trace.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "platform/ports/ports.h"
#include "platform/ports/recorded.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"
#include "virtual_codec/testing.h"
#include "codec/mixer_settings.h"

constexpr std::uint32_t kBase = 0x534;

// A folder of its own under /tmp, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char name[] = "/tmp/tarvik-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) a variable and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline void ResetCodecAccess(std::uint32_t base)
{
    Settings.basePort = static_cast<std::uint16_t>(base);
    Settings.lockRate = 0;
    PortAccessBase = 0;
    for (auto& flag : LockFlags) flag = 0;
    for (auto& flag : BothFlags) flag = 0;
    for (const ManagedRegister& row : ManagedRegisters) RegisterShadow[row.reg] = 0;
}

// The chip is a fresh one in a scratch folder, behind the port layer.
class VirtualChipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(statePath, kBase, &error)) << error;
        ASSERT_TRUE(SelectPortBackend(&VirtualPorts, &error)) << error;
        ResetCodecAccess(kBase);
    }

    ScratchFolder scratch;
    const std::string statePath = scratch / "chip.state";
    ScopedEnv chipFile{"TARVIK_VIRTUAL_CODEC", statePath};
    ScopedEnv chipBase{"TARVIK_VIRTUAL_BASE", std::nullopt};
};

inline std::vector<TraceEntry> TraceAfter(std::uint64_t after)
{
    std::vector<TraceEntry> entries(kTraceCapacity);
    entries.resize(ReadVirtualTrace(after, entries.data(), entries.size()));
    return entries;
}

// Polls for a state that has no event to wait on; false when it never came.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether this process may use I/O ports at all; tests that expect a denial
// skip where it may, so that they never write to a real machine's ports.
inline bool MayUseIoPorts()
{
    if (ioperm(0x80, 1, 1) != 0) return false;
    ioperm(0x80, 1, 0);
    return true;
}

// A child that takes the chip's lock and stops (SIGSTOP) holding it, as a
// tool stopped with Ctrl+Z inside an operation would. Returns once it is stopped.
// It keeps the lock until killed, stopping again if woken: the kernel sends a
// stopped job SIGHUP and SIGCONT when its process group is orphaned.
inline pid_t StoppedLockHolder()
{
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        VirtualCodecAbandonLock();
        for (;;) raise(SIGSTOP);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    return child;
}

inline void EndChild(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
