// Module staleness: a module is rebuilt when it is missing or older than its
// source, to the nanosecond.
#include "quor/stale.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "rux/files.h"
#include "rux/paths.h"

namespace {

// Sets a file's modification time to `seconds` and `nanoseconds`.
void touchAt(const std::string &path, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

TEST(Stale, ModuleAgainstSource) {
    char dir[] = "/tmp/quor-stale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string source = std::string(dir) + "/post.c", module = std::string(dir) + "/post.so";
    ASSERT_EQ(ruxWritePathContents(source, "int x;\n", 0644), 0);

    struct Case {
        long sourceNs, moduleNs;
        bool stale;
    } cases[] = {
        {500, 499, true},   // one nanosecond newer
        {500, 500, false},  // same time
        {500, 501, false},  // module newer
    };
    bool recompile = false;
    EXPECT_TRUE(quorModuleIsStale(nullptr, source, module, &recompile)) << "missing module";
    EXPECT_TRUE(recompile);
    ASSERT_EQ(ruxWritePathContents(module, "ELF", 0644), 0);
    for (const auto &c : cases) {
        touchAt(source, 1700000000, c.sourceNs);
        touchAt(module, 1700000000, c.moduleNs);
        recompile = !c.stale;
        EXPECT_EQ(quorModuleIsStale(nullptr, source, module, &recompile), c.stale)
            << c.sourceNs << " " << c.moduleNs;
        EXPECT_EQ(recompile, c.stale);
    }
    EXPECT_FALSE(quorModuleIsStale(nullptr, std::string(dir) + "/gone.c", module, nullptr));
    ruxRemovePath(dir, true);
}
