#pragma once

// tarvik-codec run as a program of its own, its output caught in pipes, on
// a virtual chip that the test process has open too.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/codec_support.h"

// Variables to set, or (nullopt) to unset, in the child.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A running tarvik-codec with its output in pipes.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// `input`, where given, is the child's stdin: a file in memory, read to its end.
inline Child Spawn(const std::vector<std::string>& args, const Env& env,
                   const std::optional<std::string>& input = std::nullopt)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    const int in = input ? memfd_create("stdin", MFD_CLOEXEC) : -1;
    if (input && (in < 0 || write(in, input->data(), input->size()) != static_cast<ssize_t>(input->size()) ||
                  lseek(in, 0, SEEK_SET) != 0))
        return {};
    std::vector<char*> argv = {const_cast<char*>(TARVIK_CODEC_TOOL)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (input) dup2(in, STDIN_FILENO);
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (input) close(in);
    return {pid, out[0], err[0]};
}

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
    pid_t pid = -1;
};

// Reads a spawned tool's output to its end and waits for it.
inline Result Finish(const Child& child)
{
    Result result;
    result.pid = child.pid;
    pollfd fds[] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[] = {&result.out, &result.err};
    for (int open = 2; open > 0;) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(child.pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Runs the tool to its end, with `input` as its stdin where given.
inline Result RunTool(const std::vector<std::string>& args, const Env& env = {},
                      const std::optional<std::string>& input = std::nullopt)
{
    return Finish(Spawn(args, env, input));
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(statePath, kBase, &error)) << error;
    }

    ScratchFolder scratch;
    const std::string statePath = scratch / "chip.state";
    ScopedEnv chipFile{"TARVIK_VIRTUAL_CODEC", statePath};
    ScopedEnv chipBase{"TARVIK_VIRTUAL_BASE", std::nullopt};
    ScopedEnv ports{"TARVIK_PORTS", "virtual"};
};
