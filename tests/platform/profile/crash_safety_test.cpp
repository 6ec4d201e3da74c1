/*
 * Kills a process that keeps rewriting the profile, at random moments, and checks that the file
 * left behind holds one complete generation of values. Each round starts a writer, reads the
 * generations it reports through a pipe, waits up to 400 microseconds and sends SIGKILL. The
 * profile is then read afresh and every key compared with what that generation wrote. The
 * generation found becomes the lower bound for the next round, whose writer carries on from the
 * same file.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "crash_generation.h"
#include "tests/support/profile_fixture.h"

extern char** environ;

namespace {

constexpr int kKills = 250;
// The [Tarvik] section comes last, so the writer's keys are added after this text and it must
// remain an unchanged prefix of the file.
const std::string kHandWritten = "; kept by hand\n[Other]\nA = 1\n\n[Tarvik]\nUnknown=keep me\n";

// The writer process, with its stdout on a pipe that says which generations
// are on disk.
struct Writer {
    pid_t pid = 0;
    int out = -1;
    // Bytes already read but not yet returned. A read that brings "5\n6\n" answers two calls.
    std::string pending;

    // Blocks until the writer reports a generation; -1 when it has ended.
    long NextGeneration()
    {
        for (;;) {
            std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                long generation = std::stol(pending.substr(0, end));
                pending.erase(0, end + 1);
                return generation;
            }
            char chunk[256];
            ssize_t got = read(out, chunk, sizeof chunk);
            // End of file or an error; an unfinished line in pending is not reported.
            if (got <= 0) return -1;
            pending.append(chunk, static_cast<std::size_t>(got));
        }
    }
};

Writer StartWriter()
{
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: the write end becomes standard output, then the
    // unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    Writer writer;
    char* argv[] = {const_cast<char*>(CRASH_WRITER), nullptr};
    EXPECT_EQ(posix_spawn(&writer.pid, CRASH_WRITER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, NextGeneration would block after the writer's death instead of
    // returning -1.
    close(pipeEnds[1]);
    writer.out = pipeEnds[0];
    return writer;
}

TEST_F(ProfileTest, KilledWriterLeavesTheOldOrTheNewProfileWhole)
{
    WriteFile(File(), kHandWritten);
    const unsigned seed = std::random_device{}();
    // Puts the seed into each failure message, so that the same random choices can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> flushesBeforeKill(0, 3);
    std::uniform_int_distribution<int> delayMicroseconds(0, 400);

    long onDisk = 0;  // the last generation the writer reported as flushed
    for (int kill = 0; kill < kKills; ++kill) {
        Writer writer = StartWriter();
        for (int n = flushesBeforeKill(random); n > 0; --n) {
            long generation = writer.NextGeneration();
            ASSERT_GT(generation, onDisk) << "the writer stopped";
            onDisk = generation;
        }
        // The random moment: anywhere in the writer's next flush, or between two.
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(writer.pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer.pid, &status, 0), writer.pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        for (long generation; (generation = writer.NextGeneration()) >= 0;) onDisk = generation;
        close(writer.out);

        const std::string text = ReadFile(File());
        ASSERT_TRUE(text.starts_with(kHandWritten)) << "after kill " << kill << ":\n" << text;
        // Drops what this process remembers, so that the queries below see the file the writer
        // left.
        PrfDiscardProfileState();
        std::optional<std::string> first = Query(CrashKey(0).c_str());
        // stol stops at the colon, so "12:xxxx" gives 12. A missing key means that no flush has
        // succeeded yet.
        long generation = first ? std::stol(*first) : 0;
        ASSERT_GE(generation, onDisk) << "a reported flush was lost, after kill " << kill;
        // One more than reported is allowed: the writer may die after replacing the file but
        // before writing its line.
        ASSERT_LE(generation, onDisk + 1) << "after kill " << kill;
        onDisk = generation;
        for (int key = 0; key < kCrashKeys; ++key) {
            std::optional<std::string> expected;
            if (generation > 0) expected = CrashValue(generation, key);
            ASSERT_EQ(Query(CrashKey(key).c_str()), expected) << "key " << key << " after kill " << kill << ":\n"
                                                              << text;
        }
    }
    // 250 / 4 is 62, so at least 63 generations must have reached the disk.
    EXPECT_GT(onDisk, kKills / 4) << "too few flushes came between the kills to test anything";
    // The last kill may leave its writer's temporary file; each earlier one was
    // removed by the next writer.
    EXPECT_LE(Temporaries().size(), 1u);
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder()))
        EXPECT_TRUE(entry.path() == File() || entry.path().string().starts_with(File().string() + ".new."))
            << entry.path();
}

}  // namespace
