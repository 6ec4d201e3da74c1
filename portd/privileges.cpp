/*
 * Gives up root and every capability except, on request, CAP_SYS_RAWIO. SettleIntoServiceUser
 * switches user if the effective uid is 0, then sets the capabilities, clears the ambient set,
 * sets no_new_privs and checks that root is gone. A failure stops the sequence with earlier steps
 * already done, so the process should not go on serving after false.
 */
#include "portd/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kServiceUser = "tarvik-portd";
constexpr const char* kFallbackUser = "nobody";

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int LastCapability()
{
    // The running kernel may know other capabilities than the headers built against; the constant
    // is only the fallback.
    int last = CAP_LAST_CAP;
    if (FILE* file = std::fopen("/proc/sys/kernel/cap_last_cap", "re")) {
        if (std::fscanf(file, "%d", &last) != 1) last = CAP_LAST_CAP;
        std::fclose(file);
    }
    return last;
}

// Effective and permitted hold `caps` (CAP_SYS_RAWIO or nothing), inheritable none.
bool SetCapabilities(bool keepRawio)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (keepRawio) data[0].effective = data[0].permitted = 1u << CAP_SYS_RAWIO;
    return syscall(SYS_capset, &header, data) == 0;
}

bool SwitchUser(std::string* error)
{
    const passwd* user = getpwnam(kServiceUser);
    if (!user) user = getpwnam(kFallbackUser);
    if (!user || user->pw_uid == 0) {
        *error = std::string("no unprivileged user to run as (") + kServiceUser + " or " + kFallbackUser + ")";
        return false;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    // Dropping from the bounding set needs CAP_SETPCAP, so it precedes the user switch. EINVAL,
    // for a capability the kernel does not know, is passed over.
    for (int cap = 0; cap <= LastCapability(); ++cap)
        if (cap != CAP_SYS_RAWIO && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) {
            *error = Failed("PR_CAPBSET_DROP");
            return false;
        }
    // Without KEEPCAPS, leaving uid 0 would empty the permitted set that SetCapabilities draws on
    // later. Groups change before the uid, while the process still has the privilege to do so.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        *error = Failed("PR_SET_KEEPCAPS");
    else if (setgroups(0, nullptr) != 0)
        *error = Failed("setgroups");
    else if (setresgid(gid, gid, gid) != 0)
        *error = Failed("setresgid");
    else if (setresuid(uid, uid, uid) != 0)
        *error = Failed("setresuid");
    else
        return prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) == 0 || (*error = Failed("PR_SET_KEEPCAPS"), false);
    return false;
}

}  // namespace

bool SettleIntoServiceUser(bool keepRawio, std::string* error)
{
    if (geteuid() == 0 && !SwitchUser(error)) return false;
    if (!SetCapabilities(keepRawio)) {
        *error = Failed("capset");
        return false;
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        *error = Failed("PR_CAP_AMBIENT_CLEAR_ALL");
        return false;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = Failed("PR_SET_NO_NEW_PRIVS");
        return false;
    }
    if (getuid() == 0 || geteuid() == 0) {
        *error = "still root after the switch";
        return false;
    }
    return true;
}
