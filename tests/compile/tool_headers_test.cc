// A new version of the tool whose headers read differently makes every
// module stale, even when it installs them with times older than the
// modules (as copies that keep their times do), with the real compiler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "quor/command.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "support/quor_run.h"

namespace {

/// The tool installed on its own: the executable with its headers beside it
/// in ../include, where the default compile command finds them.
struct InstalledTool {
    InstalledTool() {
        namespace fs = std::filesystem;
        fs::create_directories(dir.join("bin"));
        std::error_code linked;
        fs::create_hard_link(quorBinary(), binary(), linked);
        if (linked) fs::copy_file(quorBinary(), binary());
        for (const char *header : {"quor.h", "quorversion.h"}) {
            dir.write(std::string("include/") + header,
                      *ruxReadPathContents(ruxJoinPath(quorGetIncludeDir(), header)));
        }
    }
    std::string binary() const { return dir.join("bin/quor"); }
    /// A header of the next version: other text, stamped long ago.
    void upgrade(const std::string &header) const {
        std::string path = dir.join("include/" + header);
        dir.write("include/" + header, dir.read("include/" + header) + "\n/* the next version */\n");
        struct timeval old[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000
        ASSERT_EQ(utimes(path.c_str(), old), 0);
    }
    TempDir dir;
};

TEST(ToolHeaders, ANewVersionsHeadersRebuildEveryModuleAndWhyNamesThem) {
    for (const char *header : {"quor.h", "quorversion.h"}) {
        SCOPED_TRACE(header);
        InstalledTool tool;
        TempDir app, home;
        app.write("quor.json", "{ name: 'up' }\n");
        app.write("package.json", "{ name: 'up', version: '1.0.0' }\n");
        app.write("controllers/c1.c",
                  "#include \"quor.h\"\n"
                  "static void show(QuorRequest *rq) { quorWrite(rq, \"c1\"); }\n"
                  "QUOR_EXPORT int quor_controller_up_c1(HttpRoute *route, RuxModule *module) {\n"
                  "    (void) module;\n    quorDefineAction(route, \"/c1/show\", show);\n    return 0;\n}\n");
        app.write("dist/page.quor", "<p>page</p>\n");
        auto run = [&](std::vector<std::string> args) {
            return runQuorWith(tool.binary(), app.path, args, home.path, {}, "", [] { return true; });
        };
        QuorResult first = run({"compile"});
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        QuorResult settled = run({"--why", "compile"});
        EXPECT_EQ(settled.out.find("has been modified"), std::string::npos) << settled.out;

        tool.upgrade(header);
        QuorResult after = run({"--why", "compile"});
        ASSERT_EQ(after.status, 0) << after.out << after.err;
        std::string reason = ": its header " + tool.dir.join(std::string("include/") + header) +
                             " has been modified\n";
        for (const char *source : {"controllers/c1.c", "dist/page.quor"}) {
            EXPECT_NE(after.out.find(app.join(source) + reason), std::string::npos) << after.out;
        }
        QuorResult again = run({"--why", "compile"});
        EXPECT_EQ(again.out.find("has been modified"), std::string::npos) << again.out;
        EXPECT_NE(again.out.find(app.join("controllers/c1.c") + ": is up to date\n"), std::string::npos)
            << again.out;
    }
}

}  // namespace
