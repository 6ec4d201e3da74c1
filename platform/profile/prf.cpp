#include "platform/profile/prf.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile/ini.h"
#include "platform/text/utf8.h"

namespace {

constexpr const char* kFolderName = "tarvik";
constexpr const char* kTempSuffix = ".new";  // one name, so a killed write leaves at most one stray file
constexpr off_t kMaxFileSize = 1 << 20;      // a profile is a few hundred bytes

struct PendingWrite {
    std::string app;
    std::string key;
    std::string value;
};

struct ProfileState {
    bool loaded = false;
    std::string folder;  // empty when no home folder is known
    IniFile file;        // as last read or written
    std::vector<PendingWrite> pending;  // not yet on disk, in write order
    bool unreported = false;            // pending holds changes that no error line has named yet
};

ProfileState Profile;
std::string FileName = "tarvik.ini";
PrfObserver Observer = nullptr;

std::string Reason(int error) { return std::strerror(error); }

std::string AbsoluteOrEmpty(const char* path) { return path && path[0] == '/' ? path : ""; }

std::string FindFolder()
{
    std::string config = AbsoluteOrEmpty(std::getenv("XDG_CONFIG_HOME"));
    if (config.empty()) {
        std::string home = AbsoluteOrEmpty(std::getenv("HOME"));
        if (home.empty())
            if (const passwd* user = getpwuid(getuid())) home = AbsoluteOrEmpty(user->pw_dir);
        if (home.empty()) return "";
        config = home + "/.config";
    }
    return config + "/" + kFolderName;
}

std::string FilePath() { return Profile.folder + "/" + FileName; }

enum class ReadResult { Read, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string* text, std::string* error)
{
    text->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        *error = "cannot read " + path + ": " + Reason(errno);
        return ReadResult::Failed;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxFileSize) {
        *error = "cannot read " + path + (S_ISREG(status.st_mode) ? ": larger than 1 MiB" : ": not a regular file");
        close(fd);
        return ReadResult::Failed;
    }
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *error = "cannot read " + path + ": " + Reason(errno);
        if (got <= 0) {
            close(fd);
            return got == 0 ? ReadResult::Read : ReadResult::Failed;
        }
        text->append(chunk, static_cast<std::size_t>(got));
    }
}

void LoadOnce()
{
    if (Profile.loaded) return;
    Profile.loaded = true;
    Profile.folder = FindFolder();
    if (Profile.folder.empty()) {
        std::fprintf(stderr, "tarvik: no home folder for the profile (set HOME); it reads as empty\n");
        return;
    }
    std::string text, error;
    if (ReadWholeFile(FilePath(), &text, &error) == ReadResult::Failed)
        std::fprintf(stderr, "tarvik: %s; the profile reads as empty\n", error.c_str());
    Profile.file = ParseIni(text);
}

// A save never writes a file, nor creates one in a folder, that the
// effective user does not own: run as root, a link or folder planted by
// someone else would otherwise turn it into a write to their file.
bool OwnedByUs(const std::string& path, std::string* error)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot check " + path + ": " + Reason(errno);
        return false;
    }
    if (status.st_uid == geteuid()) return true;
    *error = path + " belongs to another user (uid " + std::to_string(status.st_uid) + "); the settings stay in memory";
    return false;
}

std::string FolderOf(const std::string& path) { return path.substr(0, std::max<std::size_t>(path.rfind('/'), 1)); }

// Root makes folders only in its own. Another user may also make one in a
// folder of root's or a sticky one (a missing XDG_CONFIG_HOME under /tmp):
// its own rights are all it can misuse there, and the folder is checked once
// made.
bool MayCreateIn(const std::string& parent, std::string* error)
{
    struct stat status;
    if (geteuid() != 0 && stat(parent.c_str(), &status) == 0 && (status.st_uid == 0 || (status.st_mode & S_ISVTX)))
        return true;
    return OwnedByUs(parent, error);
}

// What stands at the name once mkdir has run: our own folder, not one or a
// link that someone else put there first.
bool MadeByUs(const std::string& folder, std::string* error)
{
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0) {
        *error = "cannot check " + folder + ": " + Reason(errno);
        return false;
    }
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
        *error = folder + (S_ISLNK(status.st_mode) ? " is a symbolic link" : " is not a folder") +
                 "; the settings stay in memory";
        return false;
    }
    return OwnedByUs(folder, error);
}

bool MakeFolders(const std::string& folder, std::string* error)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string prefix = folder.substr(0, slash);
        struct stat status;
        if (stat(prefix.c_str(), &status) != 0) {
            if (!MayCreateIn(FolderOf(prefix), error)) return false;
            if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
                *error = "cannot create " + prefix + ": " + Reason(errno);
                return false;
            }
            if (!MadeByUs(prefix, error)) return false;
        }
        if (slash == std::string::npos) return OwnedByUs(folder, error);
    }
}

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
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Temporary file in the same folder, written and synced, renamed over the
// target, then the folder synced: the target is always the old or the new file.
bool ReplaceFile(const std::string& target, const std::string& text, std::string* error)
{
    const std::string folder = FolderOf(target);
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!OwnedByUs(folder, error) || (exists && !OwnedByUs(target, error))) return false;
    std::string temp = target + kTempSuffix;
    unlink(temp.c_str());  // left by a killed write; never written through
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot create " + temp + ": " + Reason(errno);
        return false;
    }
    if (exists) fchmod(fd, old.st_mode & 07777);
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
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
    if (rename(temp.c_str(), target.c_str()) != 0) {
        *error = "cannot replace " + target + ": " + Reason(errno);
        unlink(temp.c_str());
        return false;
    }
    if (!SyncFolder(folder)) {
        *error = "cannot sync " + folder + ": " + Reason(errno);
        return false;
    }
    return true;
}

// Writes through a symbolic link (a profile kept with other dotfiles) rather
// than replacing the link.
std::string ResolvedTarget(const std::string& path)
{
    char resolved[PATH_MAX];
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// The file is read again first, so hand edits made while the program runs are
// kept; a file that exists but cannot be read is never overwritten.
bool SavePending(std::string* error)
{
    if (Profile.folder.empty()) {
        *error = "no home folder (set HOME)";
        return false;
    }
    if (!MakeFolders(Profile.folder, error)) return false;
    std::string path = FilePath();
    std::string text;
    if (ReadWholeFile(path, &text, error) == ReadResult::Failed) return false;

    IniFile file = ParseIni(text);
    for (const PendingWrite& write : Profile.pending) SetIniValue(file, write.app, write.key, write.value);
    const std::string newText = IniText(file);
    if (newText.size() > std::size_t(kMaxFileSize)) {
        // The next start would refuse it and lose every setting.
        *error = path + " would grow past 1 MiB, which no start reads; the old file is kept";
        return false;
    }
    // A close writes every state key, mostly with the values already stored.
    if (newText != text && !ReplaceFile(ResolvedTarget(path), newText, error)) return false;
    Profile.file = std::move(file);
    return true;
}

const std::string* FindValue(const char* app, const char* key)
{
    for (const PendingWrite& write : Profile.pending)
        if (write.app == app && write.key == key) return &write.value;
    return FindIniValue(Profile.file, app, key);
}

}  // namespace

void PrfUseProfileFile(const char* fileName) { FileName = fileName; }

ULONG PrfQueryProfileString(HINI ini, const char* app, const char* key, const char* defaultText,
                            char* buffer, ULONG cchMax)
{
    if (ini != HINI_USERPROFILE || !app || !key) return 0;
    LoadOnce();
    const std::string* found = FindValue(app, key);
    if (Observer) Observer(PrfCall::Query, app, key, found ? found->c_str() : nullptr);

    std::string fallback;
    if (!found && defaultText) found = &(fallback = defaultText);
    if (!found || !buffer || cchMax == 0) return 0;

    std::size_t chars = 0;
    const std::size_t bytes = Utf8PrefixBytes(*found, cchMax - 1, &chars);
    std::memcpy(buffer, found->data(), bytes);
    buffer[bytes] = '\0';
    return ULONG(chars + 1);
}

BOOL PrfWriteProfileString(HINI ini, const char* app, const char* key, const char* value)
{
    if (ini != HINI_USERPROFILE || !app || !key || !value || !IsIniSectionName(app) || !IsIniKey(key))
        return FALSE;
    if (Observer) Observer(PrfCall::Write, app, key, value);
    LoadOnce();
    Profile.unreported = true;
    for (PendingWrite& write : Profile.pending) {
        if (write.app == app && write.key == key) {
            write.value = value;
            return TRUE;
        }
    }
    Profile.pending.push_back({app, key, value});
    return TRUE;
}

BOOL PrfFlushProfile()
{
    if (Profile.pending.empty()) return TRUE;
    std::string error;
    if (!SavePending(&error)) {
        // Retried at every flush, but said once for each batch of changes.
        if (Profile.unreported) std::fprintf(stderr, "tarvik: settings not saved: %s\n", error.c_str());
        Profile.unreported = false;
        return FALSE;
    }
    Profile.pending.clear();
    Profile.unreported = false;
    return TRUE;
}

void PrfDiscardProfileState() { Profile = ProfileState{}; }

void SetPrfObserver(PrfObserver observer) { Observer = observer; }
