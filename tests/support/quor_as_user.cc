// Running the tool without privileges.
#include "support/quor_as_user.h"

#include <grp.h>
#include <unistd.h>

QuorResult runQuorUnprivileged(const std::string &dir, const std::vector<std::string> &args,
                               const std::string &home) {
    return runQuorWith(dir, args, home, {}, "", [] {
        if (geteuid() != 0) return true;
        gid_t gid = kUnprivilegedId;
        return setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(kUnprivilegedId) == 0;
    });
}
