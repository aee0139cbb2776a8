// The Debian package of an application (share/deb/make-deb.sh): the blog
// example packaged for this machine holds its static executable, documents,
// configuration, migrations and a freshly migrated database as the initial
// state, reached through a link into the state directory, and a systemd unit
// that runs it as its own user with the system read-only.
#include <gtest/gtest.h>

#include <filesystem>

#include "rux/files.h"
#include "rux/paths.h"
#include "rux/strings.h"
#include "support/quor_run.h"

namespace {

QuorResult run(const std::string &dir, const std::vector<std::string> &command) {
    std::vector<std::string> args(command.begin() + 1, command.end());
    return runQuorWith(command[0], dir, args, "", {}, "", nullptr);
}

TEST(PackageDeb, TheBlogPackagedWithItsUnitAndInitialDatabase) {
    TempDir dir, home;
    std::string app = dir.join("blog");
    std::filesystem::copy(std::string(QUOR_SOURCE_DIR) + "/examples/blog", app,
                          std::filesystem::copy_options::recursive);
    // The developer's own data stays out of the package.
    ASSERT_EQ(runQuor(app, {"migrate"}, home.path).status, 0);
    std::filesystem::resize_file(app + "/db/blog.sdb", 0);
    // An executable linked before and up to date is packaged as well.
    ASSERT_EQ(runQuor(app, {"--static", "compile"}, home.path).status, 0);

    QuorResult made = runQuorWith("/bin/sh", app, {std::string(QUOR_BUILD_DIR) + "/share/quor/deb/make-deb.sh"},
                                  home.path, {{"QUOR", quorBinary()}}, "", nullptr);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string arch = strim(run(app, {"/usr/bin/dpkg", "--print-architecture"}).out, "\n", STRIM_END);
    std::string deb = app + "/blog_0.1.0_" + arch + ".deb";
    EXPECT_EQ(made.out, deb + "\n");

    QuorResult fields = run(app, {"/usr/bin/dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"});
    EXPECT_EQ(fields.out, "Package: blog\nVersion: 0.1.0\nArchitecture: " + arch +
                              "\nDepends: libc6, libgnutls30, adduser\n");

    std::string tree = dir.join("tree");
    ASSERT_EQ(run(app, {"/usr/bin/dpkg-deb", "-x", deb, tree}).status, 0);
    for (const char *file : {"usr/lib/blog/blog", "usr/lib/blog/dist/index.quor", "usr/lib/blog/quor.json",
                             "usr/lib/blog/migrations/20250101000000_create_post.c",
                             "usr/share/blog/initial/db/blog.sdb", "lib/systemd/system/blog.service"}) {
        EXPECT_TRUE(ruxPathExists(tree + "/" + file, RUX_PATH_EXISTS)) << file;
    }
    EXPECT_FALSE(ruxPathExists(tree + "/usr/lib/blog/controllers", RUX_PATH_EXISTS));
    EXPECT_EQ(std::filesystem::read_symlink(tree + "/usr/lib/blog/db"), "/var/lib/blog/db");
    EXPECT_GT(std::filesystem::file_size(tree + "/usr/share/blog/initial/db/blog.sdb"), 0u)
        << "the initial database is migrated afresh";

    std::string unit = ruxReadPathContents(tree + "/lib/systemd/system/blog.service").value_or("");
    for (const char *setting : {"User=blog\n", "WorkingDirectory=/usr/lib/blog\n",
                                "ExecStart=/usr/lib/blog/blog\n", "StateDirectory=blog\n",
                                "ProtectSystem=strict\n", "NoNewPrivileges=yes\n", "ProtectHome=yes\n"}) {
        EXPECT_NE(unit.find(setting), std::string::npos) << setting << unit;
    }
    std::string control = dir.join("control");
    ASSERT_EQ(run(app, {"/usr/bin/dpkg-deb", "-e", deb, control}).status, 0);
    std::string postinst = ruxReadPathContents(control + "/postinst").value_or("");
    EXPECT_NE(postinst.find("adduser --system --group"), std::string::npos) << postinst;
    EXPECT_NE(postinst.find("chmod 0640 /usr/lib/blog/quor.json"), std::string::npos) << postinst;
}

TEST(PackageDeb, OutsideAnApplicationItSaysSo) {
    TempDir dir;
    QuorResult made = runQuorWith("/bin/sh", dir.path, {std::string(QUOR_BUILD_DIR) + "/share/quor/deb/make-deb.sh"},
                                  "", {{"QUOR", quorBinary()}}, "", nullptr);
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "make-deb.sh: run it in the application's directory (no quor.json here)\n");
}

}  // namespace
