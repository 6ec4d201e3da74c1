#include "platform/profile/owned_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Each writer's temporary file is FILE.new.XXXXXX, locked (flock) for as
// long as it is written: two writers never share one, and a file that no
// writer holds was left by a killed one, which the next writer removes.
constexpr const char* kTempSuffix = ".new";
constexpr std::size_t kTempUniqueChars = 7;  // ".XXXXXX"

std::string Reason(int error) { return std::strerror(error); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// FILE.new (an older build's one name) or FILE.new.XXXXXX.
bool IsTemporaryOf(std::string_view entry, std::string_view prefix)
{
    if (!entry.starts_with(prefix)) return false;
    entry.remove_prefix(prefix.size());
    return entry.empty() || (entry.size() == kTempUniqueChars && entry[0] == '.');
}

// Removes the temporary files of `target` that no writer holds any more.
void RemoveStrayTemporaries(const std::string& folder, const std::string& target)
{
    const std::string prefix = target.substr(target.rfind('/') + 1) + kTempSuffix;
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    DIR* entries = fdopendir(folderFd);
    if (!entries) {
        close(folderFd);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!IsTemporaryOf(entry->d_name, prefix)) continue;
        const int fd = openat(folderFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held, named;
        // Still under its name once locked: no writer has it, nor renamed it meanwhile.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
            unlinkat(folderFd, entry->d_name, 0);
        close(fd);
    }
    closedir(entries);
}

// A new temporary file of this writer's, locked, still under its name; -1
// with errno set where none can be made.
int CreateTemporary(const std::string& target, std::string* temp)
{
    for (;;) {
        std::string name = target + kTempSuffix + ".XXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat held, named;
        // The next writer may have taken it for a stray between its creation and the lock.
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
            SameFile(held, named)) {
            *temp = name;
            return fd;
        }
        close(fd);
    }
}

// write may take only part of the text, so the loop goes on from done. On failure errno is left
// for the caller to report.
bool WriteAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool SyncFolder(const std::string& folder)
{
    // A rename is a change to the folder, so the folder needs its own fsync before the new name is
    // sure to outlast a crash.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// rename would replace a link itself, not the file it names, so the link is resolved first. A link
// that realpath cannot resolve leaves path as it is.
std::string ResolvedTarget(const std::string& path)
{
    char resolved[PATH_MAX];
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

bool ReplaceFile(const std::string& target, const std::string& text, std::string_view note, std::string* error)
{
    const std::string folder = FolderOf(target);
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!OwnedByUs(folder, note, error) || (exists && !OwnedByUs(target, note, error))) return false;
    RemoveStrayTemporaries(folder, target);
    std::string temp;
    const int fd = CreateTemporary(target, &temp);
    if (fd < 0) {
        *error = "cannot create " + target + kTempSuffix + ".XXXXXX: " + Reason(errno);
        return false;
    }
    if (exists) fchmod(fd, old.st_mode & 07777);
    // The lock is held until the file is renamed or removed: closed earlier,
    // it would look like a stray to the next writer.
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    if (!written) *error = "cannot write " + temp + ": " + Reason(errno);
    const bool replaced = written && rename(temp.c_str(), target.c_str()) == 0;
    if (written && !replaced) *error = "cannot replace " + target + ": " + Reason(errno);
    if (!replaced) unlink(temp.c_str());
    close(fd);
    if (!replaced) return false;
    if (!SyncFolder(folder)) {
        *error = "cannot sync " + folder + ": " + Reason(errno);
        return false;
    }
    return true;
}

std::string OfAnotherUser(const std::string& path, uid_t owner, std::string_view note)
{
    return path + " belongs to another user (uid " + std::to_string(owner) + ")" + std::string(note);
}

// False, with *error, where `path` is a symbolic link that neither the
// effective user nor root made. What it names is checked apart.
bool TrustedLink(const std::string& path, std::string_view note, std::string* error)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid == geteuid() || link.st_uid == 0)
        return true;
    *error = OfAnotherUser(path, link.st_uid, note);
    return false;
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, std::string* text, std::string* error)
{
    // Cleared first, so Missing hands back empty text; *error is not set then.
    text->clear();
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the file type could
    // be checked.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return FileRead::Missing;
        *error = "cannot read " + path + ": " + Reason(errno);
        return FileRead::Failed;
    }
    struct stat status {};
    // Checks the open descriptor, not the path, so the file examined is the one that is read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || std::size_t(status.st_size) > kMaxOwnedFileSize) {
        *error = "cannot read " + path + (S_ISREG(status.st_mode) ? ": larger than 1 MiB" : ": not a regular file");
        close(fd);
        return FileRead::Failed;
    }
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *error = "cannot read " + path + ": " + Reason(errno);
        if (got <= 0) {
            close(fd);
            return got == 0 ? FileRead::Read : FileRead::Failed;
        }
        text->append(chunk, static_cast<std::size_t>(got));
    }
}

bool OwnedByUs(const std::string& path, std::string_view note, std::string* error)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot check " + path + ": " + Reason(errno);
        return false;
    }
    if (status.st_uid == geteuid()) return true;
    *error = OfAnotherUser(path, status.st_uid, note);
    return false;
}

bool NoLinkToAnotherUser(const std::string& path, std::string_view note, std::string* error)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    struct stat target;
    if (stat(path.c_str(), &target) != 0 || target.st_uid == geteuid()) return true;
    *error =
        path + " is a link to a file of another user (uid " + std::to_string(target.st_uid) + ")" + std::string(note);
    return false;
}

bool ReplaceOwnedFile(const std::string& path, const std::string& text, std::string_view note, std::string* error)
{
    if (text.size() > kMaxOwnedFileSize) {
        // The next read would refuse it, and everything in it would be lost.
        *error = path + " would grow past 1 MiB, which no start reads; the old file is kept";
        return false;
    }
    // The folder the path gives must be ours too, and a link that another
    // user made, for the file or its folder, would choose the file for them.
    // Root's links (systemd's /var/lib/NAME for a dynamic user's state
    // folder) are as good as one's own.
    const std::string folder = FolderOf(path);
    if (!OwnedByUs(folder, note, error) || !TrustedLink(folder, note, error) || !TrustedLink(path, note, error))
        return false;
    return ReplaceFile(ResolvedTarget(path), text, note, error);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // For "/c" the slash is at 0; max makes the length 1, so the result is "/" and not empty.
    return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}
