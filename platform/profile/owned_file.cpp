/*
 * Reads small files whole and replaces them through a temporary file, with checks on who owns what
 * is touched. ReplaceOwnedFile tests the size, follows a symbolic link to its target and leaves
 * the rest to ReplaceFile, which checks ownership before it creates anything. Failures come back
 * as a return value with one line in *error. Ownership is measured against the effective user id.
 */
#include "platform/profile/owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTempSuffix = ".new";  // one name, so a killed write leaves at most one stray file

std::string Reason(int error) { return std::strerror(error); }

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
    // A target that does not exist yet needs only the folder check.
    if (!OwnedByUs(folder, note, error) || (exists && !OwnedByUs(target, note, error))) return false;
    std::string temp = target + kTempSuffix;
    unlink(temp.c_str());  // left by a killed write; never written through
    // O_EXCL makes open fail if anything has appeared at the name since the unlink. Mode 0600
    // keeps the text private until the old file's mode is copied; a new file keeps it.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot create " + temp + ": " + Reason(errno);
        return false;
    }
    if (exists) fchmod(fd, old.st_mode & 07777);
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    // Saved at once, as close may overwrite errno. An error from close counts only when the write
    // succeeded, so the first failure is the one reported.
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        *error = "cannot write " + temp + ": " + Reason(writeError);
        unlink(temp.c_str());
        return false;
    }
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        *error = "cannot replace " + target + ": " + Reason(errno);
        unlink(temp.c_str());
        return false;
    }
    // The new file is already in place here. False says only that it may not survive a crash.
    if (!SyncFolder(folder)) {
        *error = "cannot sync " + folder + ": " + Reason(errno);
        return false;
    }
    return true;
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
    *error = path + " belongs to another user (uid " + std::to_string(status.st_uid) + ")" + std::string(note);
    return false;
}

bool NoLinkToAnotherUser(const std::string& path, std::string_view note, std::string* error)
{
    struct stat link;
    // Only a link whose target is seen to belong to someone else gives false. A missing path, an
    // ordinary file and a dangling link pass.
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    struct stat target;
    if (stat(path.c_str(), &target) != 0 || target.st_uid == geteuid()) return true;
    *error = path + " is a link to a file of another user (uid " + std::to_string(target.st_uid) + ")" +
             std::string(note);
    return false;
}

bool ReplaceOwnedFile(const std::string& path, const std::string& text, std::string_view note, std::string* error)
{
    if (text.size() > kMaxOwnedFileSize) {
        // The next read would refuse it, and everything in it would be lost.
        *error = path + " would grow past 1 MiB, which no start reads; the old file is kept";
        return false;
    }
    return ReplaceFile(ResolvedTarget(path), text, note, error);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // For "/c" the slash is at 0; max makes the length 1, so the result is "/" and not empty.
    return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}
