// Running the tool without privileges.
#include "support/quor_as_user.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The checkout may lie below a directory that only its owner can enter (a
// private temporary directory, a home directory), so the unprivileged user
// runs a copy of the tool from a directory that everyone can reach, laid out
// as the build is: bin/quor with the parts (lib/quor), the shared files (share)
// and the headers
// (include) that migrations compile against beside it.
struct ReachableCopy {
    ReachableCopy() {
        std::string made = (fs::temp_directory_path() / "quor-bin-XXXXXX").string();
        if (!mkdtemp(made.data())) return;
        dir = made;
        std::error_code ec;
        fs::permissions(dir, fs::perms(0755), ec);
        fs::path built = fs::path(quorBinary()).parent_path().parent_path();
        fs::create_directories(fs::path(dir) / "bin", ec);
        for (const char *sub : {"lib", "include", "share"}) {
            std::error_code ignored;  // a build without one still runs the rest
            fs::copy(built / sub, fs::path(dir) / sub, fs::copy_options::recursive, ignored);
        }
        fs::path copy = fs::path(dir) / "bin" / "quor";
        fs::copy_file(quorBinary(), copy, ec);
        if (ec) return;
        for (const auto &entry : fs::recursive_directory_iterator(dir)) {
            fs::permissions(entry.path(), fs::perms(0755), ec);
        }
        path = copy.string();
    }
    ~ReachableCopy() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string dir, path;
};

std::string reachableBinary() {
    static const ReachableCopy copy;
    return copy.path.empty() ? quorBinary() : copy.path;
}

}  // namespace

QuorResult runQuorUnprivileged(const std::string &dir, const std::vector<std::string> &args,
                               const std::string &home) {
    bool drop = geteuid() == 0;
    return runQuorWith(drop ? reachableBinary() : quorBinary(), dir, args, home, {}, "", [drop] {
        if (!drop) return true;
        gid_t gid = kUnprivilegedId;
        return setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(kUnprivilegedId) == 0;
    });
}
