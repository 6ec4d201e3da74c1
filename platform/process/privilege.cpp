#include "platform/process/privilege.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

bool RunsWithRaisedPrivilege(std::string* what)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    if (euid != ruid || suid != ruid || egid != rgid || sgid != rgid) {
        *what = "set-uid or set-gid";
        return true;
    }
    // The loader sets AT_SECURE for a program that gained rights at exec,
    // file capabilities included; for root that is not a gain.
    if (getauxval(AT_SECURE) != 0 && ruid != 0) {
        *what = "file capabilities";
        return true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const bool any = (data[0].effective | data[1].effective | data[0].permitted | data[1].permitted) != 0;
    if (any && ruid != 0) {
        *what = "capabilities";
        return true;
    }
    return false;
}
