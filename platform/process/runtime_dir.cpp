#include "platform/process/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/escape.h"

namespace {

// The path may come from the environment: it is quoted escaped.
std::string Refuse(std::string* error, const char* what, const std::string& path, const std::string& why)
{
    *error = std::string(what) + " " + Escaped(path) + ": " + why;
    return {};
}

bool IsPrivateFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::string WhyNotPrivate(const struct stat& info)
{
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "is not a directory";
    char text[80];
    std::snprintf(text, sizeof text, "is not private to this user (owner %u, mode %04o)",
                  static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

}  // namespace

std::string RuntimeDirectory(std::string* error)
{
    struct stat info;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        const std::string path = xdg;
        if (path.front() != '/') return Refuse(error, "XDG_RUNTIME_DIR", path, "is not an absolute path");
        // The user's own setting: a link to a private folder is fine.
        if (stat(path.c_str(), &info) != 0) return Refuse(error, "XDG_RUNTIME_DIR", path, std::strerror(errno));
        if (!IsPrivateFolder(info)) return Refuse(error, "XDG_RUNTIME_DIR", path, WhyNotPrivate(info));
        return path;
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tarvik-" + std::to_string(getuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Refuse(error, "runtime folder", path, std::strerror(errno));
    // Anyone may have made it first in a shared folder: use it only if it is
    // ours alone and not a link.
    if (lstat(path.c_str(), &info) != 0) return Refuse(error, "runtime folder", path, std::strerror(errno));
    if (!IsPrivateFolder(info)) return Refuse(error, "runtime folder", path, WhyNotPrivate(info));
    return path;
}
