// Build commands run in-process: how failures are reported, what a
// successful command's output leaves in the log, and that file names stay
// single arguments whatever they hold.
#include "compile/run_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/app_state.h"
#include "http/route.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "support/quor_run.h"

namespace {

// Runs command templates through runBuildCommand on a route whose home is a temporary directory,
// and gathers what they report in one string. SetUp sends the log to standard error, run()
// captures it and adds the message of a failure, and the tests compare the status and that text.
// The ModuleOutput tests need no route: they write to the temporary path an output hands out, then
// either install it under the module's name or let the object go out of scope, and look at what is
// left in the directory.
class RunBuildCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        createAppState();
        // Logging must go to standard error, because run() captures that stream to see what a
        // successful command logged.
        ruxStartLogging(std::string("stderr:1"), 0);
        route.home = dir.path;
        route.dirs = {{"CACHE", dir.join("cache")}};
        route.quorRoute = std::make_shared<QuorRoute>();
    }
    void TearDown() override { ruxStartLogging(std::nullopt, 0); }

    /// Runs the template and gives the status; the message of a failure is
    /// left in `err`, what the command logged on success too.
    int run(const Text &templ, const std::string &source, const std::string &module) {
        testing::internal::CaptureStderr();
        std::string error;
        int status = runBuildCommand(&route, templ, source, module, settings, &error);
        // Failure codes are negative, and their message comes back in error instead of the log.
        // Since the two are joined here, a message that was logged as well would appear twice and
        // break the exact comparisons.
        err = testing::internal::GetCapturedStderr() + (status < 0 ? error + "\n" : "");
        return status;
    }

    TempDir dir;
    HttpRoute route;
    BuildSettings settings;
    std::string err;
};

TEST_F(RunBuildCommand, FailuresAreReportedWithTheCommandAndItsOutput) {
    struct Case {
        std::string templ;
        std::string errorText;  // after "Error: "
    } cases[] = {
        {"sh -c \"echo compiler says no >&2; exit 3\"", "compiler says no\n"},
        // With nothing on standard error the standard output is shown.
        {"sh -c \"echo only on stdout; exit 1\"", "only on stdout\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.templ, "/app/a.c", "/app/a.so"), BUILD_COMMAND_FAILED);
        BuildCommand formed;
        std::string ignored;
        // The expected line is formed by the same function the run uses, so the check does not
        // depend on how the arguments are quoted in it.
        ASSERT_EQ(formBuildCommand(&route, c.templ, "/app/a.c", "/app/a.so", false, &formed,
                                   &ignored),
                  0);
        // The echo's own line end is part of errorText and run() adds another, so the text ends in
        // two.
        EXPECT_EQ(err, "Cannot run command: \n" + formed.line + "\nError: " + c.errorText + "\n");
    }
}

TEST_F(RunBuildCommand, MissingProgramIsACommandThatCannotRun) {
    EXPECT_EQ(run("no-such-compiler-here ${SRC}", "/app/a.c", "/app/a.so"), BUILD_COMMAND_FAILED);
    EXPECT_TRUE(err.starts_with("Cannot run command: \nno-such-compiler-here /app/a.c\nError: "))
        << err;
    // The reason after "Error: " is the system's and its wording is not fixed, so only its
    // presence is checked: the text must be longer than the same message with an empty reason.
    EXPECT_GT(
        err.size(),
        std::string("Cannot run command: \nno-such-compiler-here /app/a.c\nError: \n").size());
}

TEST_F(RunBuildCommand, TemplatesThatFormNoCommand) {
    EXPECT_EQ(run("", "/app/a.c", "/app/a.so"), BUILD_NO_COMMAND);
    EXPECT_EQ(err, "Missing QuorCompile directive for /app/a.c\n");
    EXPECT_EQ(run(std::nullopt, "/app/a.c", "/app/a.so"), BUILD_NO_COMMAND);
    EXPECT_EQ(err, "Missing QuorCompile directive for /app/a.c\n");
    // An unknown token stops the expansion, so nothing is run: the status is BUILD_NO_COMMAND, not
    // BUILD_COMMAND_FAILED, and the message names the token.
    EXPECT_EQ(run("cc ${NOSUCHTOKEN} ${SRC}", "/app/a.c", "/app/a.so"), BUILD_NO_COMMAND);
    EXPECT_TRUE(err.starts_with("Cannot expand command for /app/a.c, error ")) << err;
    EXPECT_NE(err.find("NOSUCHTOKEN"), std::string::npos) << err;
}

TEST_F(RunBuildCommand, FileNamesWithShellCharactersStayOneArgument) {
    std::string module = dir.join("it's \"a\" $(touch pwned); touch pwned2 `touch pwned3`.so");
    EXPECT_EQ(run("touch ${MOD}", "/app/a.c", module), 0) << err;
    EXPECT_TRUE(ruxPathExists(module, RUX_PATH_EXISTS));
    auto entries = ruxGetPathFiles(dir.path, RUX_FILES_RELATIVE);
    // The whole listing is compared: had the name been split at its blanks, touch would have made
    // several files instead of this one.
    EXPECT_EQ(entries, std::vector<std::string>{ruxGetPathBase(module)});
    EXPECT_FALSE(ruxPathExists("pwned", RUX_PATH_EXISTS));
    EXPECT_FALSE(ruxPathExists("pwned2", RUX_PATH_EXISTS));
}

TEST_F(RunBuildCommand, EnvironmentAndSearchPathOfTheRoute) {
    std::string bin = dir.join("tools");
    ruxMakeDir(bin, 0755, true);
    std::string tool = ruxJoinPath(bin, "my-cc");
    // The script writes its argument only if QUOR_FLAVOUR is plain, so a status of 0 shows both
    // that the bare name my-cc was found through searchPath and that the environment reached it.
    ASSERT_EQ(ruxWritePathContents(
                  tool, "#!/bin/sh\ntest \"$QUOR_FLAVOUR\" = plain && touch \"$1\"\n", 0755),
              0);
    // The umask can take bits from the mode given at creation; chmod sets the execute bits
    // regardless.
    chmod(tool.c_str(), 0755);
    route.quorRoute->environment = {{"QUOR_FLAVOUR", "plain"}};
    route.quorRoute->searchPath = bin;
    std::string module = dir.join("m.so");
    EXPECT_EQ(run("my-cc ${MOD}", "/app/a.c", module), 0) << err;
    EXPECT_TRUE(ruxPathExists(module, RUX_PATH_EXISTS));
    route.quorRoute->environment = {{"QUOR_FLAVOUR", "other"}};
    // The tool is still found, but its test fails and the script ends with a status other than 0.
    EXPECT_EQ(run("my-cc ${MOD}", "/app/a.c", dir.join("n.so")), BUILD_COMMAND_FAILED);
}

TEST_F(RunBuildCommand, OutputOfASuccessfulCommandIsLoggedUnlessItIsTheEcho) {
    struct Case {
        std::string templ;
        std::string logged;
    } cases[] = {
        {"sh -c \"echo '  a.c  '\"", ""},
        {"sh -c \"echo Creating library a.lib\"", ""},
        {"sh -c \"echo warning: unused\"", "warning: unused\n"},
        {"sh -c \"echo a.c; echo note >&2\"", "note\n"},
    };
    // The source is /app/a.c, so a line holding just a.c, with or without blanks around it, is the
    // echo and is dropped. In the last case only the echo goes, and the note from standard error
    // stays.
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.templ, "/app/a.c", "/app/a.so"), 0);
        EXPECT_EQ(err, c.logged) << c.templ;
    }
}

TEST_F(RunBuildCommand, ShowPrintsTheCommandLine) {
    settings.show = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("true ${SRC}", "/app/a b.c", "/app/a.so"), 0);
    // The tag is padded on the left to 12 columns, and the path is quoted because it holds a
    // blank.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "       [Run] true \"/app/a b.c\"\n");
}

TEST(ModuleOutput, ReplacesTheModuleOnlyWhenInstalled) {
    createAppState();
    TempDir dir;
    std::string module = dir.join("m.so");
    ASSERT_EQ(ruxWritePathContents(module, "old", 0644), 0);
    {
        // The block matters: leaving it destroys the output, and the destructor does the cleaning
        // up that is checked afterwards.
        ModuleOutput output(module);
        EXPECT_NE(output.path(), module);
        EXPECT_EQ(ruxGetPathParent(output.path()), dir.path);
        EXPECT_EQ(ruxGetPathExt(output.path()), "so");
        ASSERT_EQ(ruxWritePathContents(output.path(), "half", 0644), 0);
        // Stands for the object file a compiler may leave beside the module, with the same base
        // name and the extension o; it has to go as well.
        ASSERT_EQ(ruxWritePathContents(ruxReplacePathExt(output.path(), "o"), "obj", 0644), 0);
    }
    // Dropped without install: the old module stays, the partial files go.
    EXPECT_EQ(ruxReadPathContents(module), "old");
    EXPECT_EQ(ruxGetPathFiles(dir.path, RUX_FILES_RELATIVE), std::vector<std::string>{"m.so"});
    {
        ModuleOutput output(module);
        ASSERT_EQ(ruxWritePathContents(output.path(), "new", 0644), 0);
        std::string error;
        // After a successful install the destructor must leave the module in place, and the
        // listing below shows that no temporary name remains.
        EXPECT_TRUE(output.install(&error)) << error;
    }
    EXPECT_EQ(ruxReadPathContents(module), "new");
    EXPECT_EQ(ruxGetPathFiles(dir.path, RUX_FILES_RELATIVE), std::vector<std::string>{"m.so"});
}

// The first build of a module, and a module name taken by a directory.
TEST(ModuleOutput, InstallsANewNameAndRefusesADirectory) {
    createAppState();
    TempDir dir;
    std::string error;
    {
        ModuleOutput output(dir.join("m.so"));
        ASSERT_EQ(ruxWritePathContents(output.path(), "first", 0644), 0);
        EXPECT_TRUE(output.install(&error)) << error;
    }
    EXPECT_EQ(ruxReadPathContents(dir.join("m.so")), "first");
    EXPECT_EQ(ruxGetPathFiles(dir.path, RUX_FILES_RELATIVE), std::vector<std::string>{"m.so"});

    std::string taken = dir.join("d.so");
    // The directory inside makes d.so a directory that is not empty, which a file cannot replace.
    ASSERT_EQ(ruxMakeDir(taken + "/inside", 0755, true), 0);
    {
        ModuleOutput output(taken);
        ASSERT_EQ(ruxWritePathContents(output.path(), "new", 0644), 0);
        EXPECT_FALSE(output.install(&error));
        EXPECT_EQ(error, "Cannot replace " + taken);
    }
    EXPECT_TRUE(ruxIsDir(taken + "/inside"));
    EXPECT_EQ(ruxGetPathFiles(dir.path, RUX_FILES_RELATIVE),
              (std::vector<std::string>{"d.so", "m.so"}));
}

TEST(ModuleOutput, InstallWithoutABuiltModuleIsAnError) {
    createAppState();
    TempDir dir;
    ModuleOutput output(dir.join("m.so"));
    std::string error;
    // Nothing was written to output.path(), so install has no file to move. The message names that
    // temporary path, not m.so, and no m.so may appear.
    EXPECT_FALSE(output.install(&error));
    EXPECT_EQ(error, "Cannot find " + output.path() + ": the build commands did not write the module");
    EXPECT_FALSE(ruxPathExists(dir.join("m.so"), RUX_PATH_EXISTS));
}

}  // namespace
