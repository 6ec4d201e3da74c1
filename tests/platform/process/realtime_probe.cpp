// Asks real-time priority for a new thread as RaiseThreadPriority does and
// prints what the thread got: "fifo PRIORITY" or "other".

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <thread>

#include "platform/process/realtime.h"

int main()
{
    std::thread([] {
        const bool raised = RaiseThreadPriority();
        sched_param param{};
        int policy = 0;
        pthread_getschedparam(pthread_self(), &policy, &param);
        if (policy == SCHED_FIFO)
            std::printf("fifo %d\n", param.sched_priority);
        else
            std::printf("other\n");
        std::printf("%s\n", raised ? "raised" : "not raised");
    }).join();
}
