#include "portd/log.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/text/escape.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kQueueLines = 64;
constexpr std::size_t kLineSize = 256;

struct Line {
    char text[kLineSize];
    std::size_t length;
};

std::mutex Mutex;
std::condition_variable Wake;
Line Queue[kQueueLines];  // a ring, under Mutex
std::size_t Head = 0, Count = 0;
unsigned long long Dropped = 0;     // lines the full queue had no room for
unsigned long long Suppressed = 0;  // lines about clients past the rate
Clock::time_point WindowEnd;        // of the current second of lines about clients
int WindowLines = 0;
bool Started = false, Stopping = false, WriterDone = false;

void WriteAll(const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t done = write(STDERR_FILENO, text, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // nowhere to write: the line is lost, the service goes on
        text += done;
        length -= static_cast<std::size_t>(done);
    }
}

void Format(Line& line, const char* format, va_list args)
{
    char raw[kLineSize];
    std::vsnprintf(raw, sizeof raw, format, args);
    const std::string shown = "tarvik-portd: " + Escaped(raw);
    line.length = std::min(shown.size(), kLineSize - 1);
    std::memcpy(line.text, shown.data(), line.length);
    line.text[line.length++] = '\n';
}

// Under Mutex. False when the queue is full.
bool Push(const char* format, va_list args)
{
    if (Count == kQueueLines) return false;
    Format(Queue[(Head + Count) % kQueueLines], format, args);
    ++Count;
    Wake.notify_all();
    return true;
}

__attribute__((format(printf, 1, 2))) bool PushNote(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool pushed = Push(format, args);
    va_end(args);
    return pushed;
}

// Under Mutex: the counts of lines not logged become lines, in their place
// in the order of events; the count past the rate once its second is over
// (or the service stops).
void PushCounts(Clock::time_point now)
{
    if (Dropped > 0 && PushNote("%llu lines not logged: the log was not being read", Dropped)) Dropped = 0;
    if (now < WindowEnd && !Stopping) return;
    if (Suppressed > 0 &&
        PushNote("%llu lines about clients not logged (at most %d a second)", Suppressed, kClientLinesPerSecond))
        Suppressed = 0;
    if (Suppressed == 0) {
        WindowEnd = now + std::chrono::seconds(1);
        WindowLines = 0;
    }
}

void Enqueue(bool aboutClient, const char* format, va_list args)
{
    std::lock_guard hold(Mutex);
    if (!Started) {  // starting up: nothing to hold up yet
        Line line;
        Format(line, format, args);
        WriteAll(line.text, line.length);
        return;
    }
    PushCounts(Clock::now());
    if (aboutClient && ++WindowLines > kClientLinesPerSecond) {
        if (Suppressed++ == 0) Wake.notify_all();  // the writer logs the count when the second is over
    } else if (Dropped > 0 || !Push(format, args))
        ++Dropped;
}

void WriteLines()
{
    // Below the service's real-time priority: writing the log never takes
    // the CPU from serving.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    std::unique_lock hold(Mutex);
    for (;;) {
        PushCounts(Clock::now());
        if (Count > 0) {
            Line line = Queue[Head];
            Head = (Head + 1) % kQueueLines;
            --Count;
            hold.unlock();
            WriteAll(line.text, line.length);
            hold.lock();
            continue;
        }
        if (Stopping) {
            WriterDone = true;
            Wake.notify_all();
            return;
        }
        if (Suppressed > 0)
            Wake.wait_until(hold, WindowEnd);
        else
            Wake.wait(hold);
    }
}

}  // namespace

void LogStart()
{
    std::lock_guard hold(Mutex);
    Started = true;
    // The writer takes no signal: the stop signals must reach the serving thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(WriteLines).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void LogStop(std::chrono::milliseconds deadline)
{
    std::unique_lock hold(Mutex);
    if (!Started) return;
    Stopping = true;
    Wake.notify_all();
    // A writer blocked on a log nobody reads is left behind: the process ends with it.
    Wake.wait_for(hold, deadline, [] { return WriterDone; });
}

void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Enqueue(false, format, args);
    va_end(args);
}

void LogAboutClient(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Enqueue(true, format, args);
    va_end(args);
}
