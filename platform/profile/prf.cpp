#include "platform/profile/prf.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile/ini.h"
#include "platform/profile/owned_file.h"
#include "platform/text/utf8.h"

namespace {

constexpr const char* kFolderName = "tarvik";
constexpr const char* kInMemory = "; the settings stay in memory";  // after a refusal

struct PendingWrite {
    std::string app;
    std::string key;
    std::string value;
};

struct ProfileState {
    bool loaded = false;
    std::string folder;                 // empty when no home folder is known
    IniFile file;                       // as last read or written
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
    if (ReadWholeFile(FilePath(), &text, &error) == FileRead::Failed)
        std::fprintf(stderr, "tarvik: %s; the profile reads as empty\n", error.c_str());
    Profile.file = ParseIni(text);
}

// Root makes folders only in its own. Another user may also make one in a
// folder of root's or a sticky one (a missing XDG_CONFIG_HOME under /tmp):
// its own rights are all it can misuse there, and the folder is checked once
// made.
bool MayCreateIn(const std::string& parent, std::string* error)
{
    struct stat status;
    if (geteuid() != 0 && stat(parent.c_str(), &status) == 0 && (status.st_uid == 0 || (status.st_mode & S_ISVTX)))
        return true;
    return OwnedByUs(parent, kInMemory, error);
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
        *error = folder + (S_ISLNK(status.st_mode) ? " is a symbolic link" : " is not a folder") + kInMemory;
        return false;
    }
    return OwnedByUs(folder, kInMemory, error);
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
        if (slash == std::string::npos) return OwnedByUs(folder, kInMemory, error);
    }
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
    if (ReadWholeFile(path, &text, error) == FileRead::Failed) return false;

    IniFile file = ParseIni(text);
    for (const PendingWrite& write : Profile.pending) SetIniValue(file, write.app, write.key, write.value);
    const std::string newText = IniText(file);
    // A close writes every state key, mostly with the values already stored.
    if (newText != text && !ReplaceOwnedFile(path, newText, kInMemory, error)) return false;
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

ULONG PrfQueryProfileString(HINI ini, const char* app, const char* key, const char* defaultText, char* buffer,
                            ULONG cchMax)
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
    if (ini != HINI_USERPROFILE || !app || !key || !value || !IsIniSectionName(app) || !IsIniKey(key)) return FALSE;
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
