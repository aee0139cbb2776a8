// The command line end to end: the built binary in a temporary directory.
#include <gtest/gtest.h>

#include "cli/usage_text.h"
#include "rux/strings.h"
#include "support/quor_run.h"

namespace {

std::string usageFor(const std::string &program) { return sfmt(kUsageText, program.c_str()); }

TEST(CliEndToEnd, VersionIgnoresTheRest) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"--version", "anything", "--bogus"}, home.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "6.2.0\n");
    EXPECT_EQ(r.err, "");
    r = runQuor(dir.path, {"-V"}, home.path);
    EXPECT_EQ(r.out, "6.2.0\n");
}

TEST(CliEndToEnd, UnknownSwitchShowsUsageWithoutPackageList) {
    TempDir dir, home;
    home.write(".dorvs/x/quor-blog#1.0.0/1.0.0/package.json", "{name: 'quor-blog', description: 'Blog'}");
    QuorResult r = runQuor(dir.path, {"--bogus"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown switch \"bogus\"\n" + usageFor("quor"));
}

TEST(CliEndToEnd, UnknownCommandHasNoUsage) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"bogus"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown command \"bogus\"\n");
}

TEST(CliEndToEnd, ValueOptionAsLastWord) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"--log"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(usageFor("quor"))) << r.err;
}

TEST(CliEndToEnd, HomeThatDoesNotExist) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"--home", "/no/such/dir", "compile"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot change directory to /no/such/dir\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, UnknownDatabaseShowsUsage) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"--database", "pg"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Unknown database \"pg\"\n" + usageFor("quor"))) << r.err;
}

}  // namespace
