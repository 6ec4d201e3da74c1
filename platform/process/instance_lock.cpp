// Named event semaphores as exclusive file locks in the runtime folder: the
// open descriptor holds the lock, so the kernel drops it however the process
// ends, and a crash never blocks the next start.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/process/dos.h"
#include "platform/process/runtime_dir.h"

namespace {

constexpr char kPrefix[] = "\\SEM32\\";

// "\SEM32\NAME" gives "name.lock"; "" for any other form.
std::string LockFileName(const char* name)
{
    const std::size_t prefixLength = sizeof kPrefix - 1;
    if (!name || strncasecmp(name, kPrefix, prefixLength) != 0) return {};
    std::string file;
    for (const char* c = name + prefixLength; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') return {};
        file += char(std::tolower(static_cast<unsigned char>(*c)));
    }
    return file.empty() ? file : file + ".lock";
}

APIRET Refuse(const std::string& why)
{
    std::fprintf(stderr, "tarvik: %s\n", why.c_str());
    return ERROR_OPEN_FAILED;
}

}  // namespace

APIRET DosCreateEventSem(const char* name, HEV* hev, ULONG, BOOL)
{
    const std::string file = LockFileName(name);
    if (file.empty()) return ERROR_INVALID_NAME;
    std::string error;
    const std::string folder = RuntimeDirectory(&error);
    if (folder.empty()) return Refuse("no folder for the instance lock: " + error);
    const std::string path = folder + "/" + file;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Refuse("cannot open " + path + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        close(fd);
        if (why == EWOULDBLOCK) return ERROR_DUPLICATE_NAME;
        return Refuse("cannot lock " + path + ": " + std::strerror(why));
    }
    *hev = HEV(fd) + 1;  // descriptor 0 is possible; handle 0 is not
    return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev)
{
    if (hev == 0 || close(int(hev - 1)) != 0) return ERROR_INVALID_HANDLE;
    return NO_ERROR;
}
