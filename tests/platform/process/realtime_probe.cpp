// Asks real-time priority for a new thread as StartLockThread does, from the
// thread that made it, and prints what the thread got ("fifo PRIORITY" or
// "other"), then "raised" or "not raised".

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/process/realtime.h"

int main()
{
    std::atomic<long> tid{0};
    std::atomic<bool> asked{false};
    std::thread worker([&] {
        tid = gettid();
        while (!asked) sched_yield();
        sched_param param{};
        int policy = 0;
        pthread_getschedparam(pthread_self(), &policy, &param);
        if (policy == SCHED_FIFO)
            std::printf("fifo %d\n", param.sched_priority);
        else
            std::printf("other\n");
    });
    while (tid == 0) sched_yield();
    const bool raised = RaiseThreadPriority(worker.native_handle(), tid);
    asked = true;
    worker.join();
    std::printf("%s\n", raised ? "raised" : "not raised");
}
