// Flushes the profile in a loop until killed: each flush moves every key to
// the next generation, then the generation goes out on stdout.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crash_generation.h"
#include "platform/profile/prf.h"

int main()
{
    char value[TextBytes(32)];
    long generation = 0;
    if (PrfQueryProfileString(HINI_USERPROFILE, "Tarvik", CrashKey(0).c_str(), nullptr, value, 32) != 0)
        generation = std::strtol(value, nullptr, 10);
    for (;;) {
        ++generation;
        for (int key = 0; key < kCrashKeys; ++key)
            PrfWriteProfileString(HINI_USERPROFILE, "Tarvik", CrashKey(key).c_str(),
                                  CrashValue(generation, key).c_str());
        if (!PrfFlushProfile()) return 1;
        std::string line = std::to_string(generation) + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
    }
}
