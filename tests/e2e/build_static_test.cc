// quor --static compile: the blog example linked into one executable, which,
// copied with only its documents, configuration and database into a folder
// where no compiler can be found, serves the blog as quor serve does (its
// page, its list, a login and a post), also built for ARM boards and run
// under qemu-user; what it cannot hold it takes from the target; only a
// changed application is linked again; and what a link lacks is named
// before anything is compiled.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "compile/platform_file.h"
#include "rux/paths.h"
#include "rux/strings.h"
#include "support/form_client.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

std::string line(const char *tag, const std::string &text) {
    return sfmt("%12s %s\n", sfmt("[%s]", tag).c_str(), text.c_str());
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

// What a command prints on standard output.
std::string commandOutput(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// The whole of a file, "" when it cannot be read.
std::string readFile(const std::string &path) {
    std::string out;
    if (FILE *file = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, got);
        fclose(file);
    }
    return out;
}

void appendTo(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "a");
    ASSERT_NE(file, nullptr) << path;
    fputs(text.c_str(), file);
    fclose(file);
}

// The blog example, migrated and given the user "demo" with the ability to post.
std::string blogApp(const TempDir &dir, const TempDir &home) {
    std::string app = dir.join("blog");
    std::filesystem::copy(std::string(QUOR_SOURCE_DIR) + "/examples/blog", app,
                          std::filesystem::copy_options::recursive);
    QuorResult generated = runQuor(app, {"generate", "auth"}, home.path);
    EXPECT_EQ(generated.status, 0) << generated.out << generated.err;
    QuorResult migrated = runQuor(app, {"migrate"}, home.path);
    EXPECT_EQ(migrated.status, 0) << migrated.out << migrated.err;
    QuorResult user = runQuor(app, {"user", "add", "demo", "-", "author"}, home.path, {},
                              "demo-pw\ndemo-pw\n");
    EXPECT_EQ(user.status, 0) << user.out << user.err;
    return app;
}

// What goes onto the target: the executable and the files it serves from.
std::string shipped(const TempDir &dir, const std::string &app, const std::string &executable) {
    std::string target = dir.join("target");
    std::filesystem::create_directories(target);
    std::filesystem::copy_file(executable, target + "/blog");
    for (const char *part : {"dist", "db"}) {
        std::filesystem::copy(app + "/" + part, target + "/" + part,
                              std::filesystem::copy_options::recursive);
    }
    std::filesystem::copy_file(app + "/quor.json", target + "/quor.json");
    return target;
}

// The executable serves the blog: its page, its list, a login and a post.
void servesTheBlog(const std::string &target, const TempDir &home, const std::string &logDir,
                   const std::vector<std::string> &command) {
    TempDir nothing;  // the PATH: no compiler, no tool
    int port = freeLoopbackPorts(1)[0];
    std::vector<std::string> args(command.begin() + 1, command.end());
    args.push_back("127.0.0.1:" + std::to_string(port));
    ServeProcess server(target, home.path, logDir, args, command[0], {{"PATH", nothing.path}});
    ASSERT_TRUE(server.ready(port, "/style.css")) << server.out() << server.err();

    auto index = rawHttpGet(port, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<span id=\"post-count\">2</span> posts so far"), std::string::npos)
        << index->body;
    // Writing needs the login page's session, and the form's token.
    std::string form = "title=From+the+board&body=Tom%27s+post";
    auto anonymous = httpSend(port, "POST", "/post/create", "", form);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 303);
    EXPECT_EQ(anonymous->headers["location"], "/login?next=%2F");
    Visitor demo;
    auto in = logIn(port, demo, "demo", "demo-pw");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 303);
    auto page = httpSend(port, "GET", "/post/create", demo.cookie);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    auto created = httpSend(port, "POST", "/post/create", demo.cookie,
                            form + "&_token=" + formToken(page->body));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 303);
    EXPECT_EQ(created->headers["location"], "/post/list");
    auto listed = rawHttpGet(port, "/post/list");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(occurrences(listed->body, "<li>"), 3u) << listed->body;
    EXPECT_NE(listed->body.find("<h2>From the board</h2><p>Tom&#39;s post</p>"), std::string::npos)
        << listed->body;
    // A page that was not there when it was linked is not built here.
    std::filesystem::copy_file(std::string(QUOR_SOURCE_DIR) + "/examples/blog/dist/index.quor",
                               target + "/dist/later.quor");
    auto later = rawHttpGet(port, "/later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 500);
    EXPECT_EQ(server.interrupt(), 0) << server.out() << server.err();
    std::string log = server.out() + server.err();
    EXPECT_NE(log.find("dist/later.quor is not linked into this executable"), std::string::npos) << log;
}

TEST(StaticEndToEnd, TheBlogLinkedIntoOneExecutableServesWithoutTheTool) {
    TempDir dir, home;
    std::string app = blogApp(dir, home);
    QuorResult built = runQuor(app, {"--static", "compile"}, home.path);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    std::string catenated;
    for (const char *source : {"controllers/auth.c", "controllers/post.c", "dist/403.quor",
                               "dist/index.quor", "dist/login.quor", "dist/logout.quor"}) {
        catenated += line("Catenate", source);
    }
    EXPECT_EQ(built.out, catenated + line("Compile", "cache/blog-static.c") + line("Link", "blog"));
    EXPECT_EQ(built.err, "");
    EXPECT_FALSE(ruxPathExists(app + "/cache/blog-static.c", RUX_PATH_EXISTS));

    // The libraries it takes from the target: TLS and the C library; the
    // HTTP server, SQLite and the C++ runtime are inside, and PostgreSQL,
    // which the blog does not use, is not linked at all.
    std::string needed = commandOutput("readelf -d " + app + "/blog");
    EXPECT_NE(needed.find("[libgnutls.so.30]"), std::string::npos) << needed;
    EXPECT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
    for (const char *inside : {"libmicrohttpd", "libsqlite3", "libpq", "libpcre", "libdl"}) {
        EXPECT_EQ(needed.find(inside), std::string::npos) << inside << "\n" << needed;
    }
    if (QUOR_STATIC_RUNTIME) {
        EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
    }

    std::string target = shipped(dir, app, app + "/blog");
    servesTheBlog(target, home, dir.path, {target + "/blog"});
}

// The ELF machine of a file (e_machine): 0xb7 for AArch64; -1 when it is not ELF.
int elfMachine(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return -1;
    unsigned char head[20] = {};
    size_t got = fread(head, 1, sizeof(head), file);
    fclose(file);
    if (got < sizeof(head) || head[0] != 0x7f || head[1] != 'E') return -1;
    return head[18] | (head[19] << 8);
}

/// A board the demo is built for: its platform, its ELF machine and the
/// qemu that runs it here.
struct Board {
    const char *arch;
    int machine;
    const char *qemu;
};

void PrintTo(const Board &board, std::ostream *out) { *out << board.arch; }

class StaticBoardTest : public ::testing::TestWithParam<Board> {};

// The board's build: its platform libraries come from a cross build of their
// own (.ci/run makes them), and qemu-user runs the executable.
TEST_P(StaticBoardTest, TheBlogServesUnderQemu) {
    const Board &board = GetParam();
    std::string osArch = std::string("linux-") + board.arch;
    std::string runtime = std::string(QUOR_BUILD_DIR) + "/lib/quor/static/" + osArch + "/runtime.json";
    if (!ruxPathExists(runtime, RUX_PATH_EXISTS)) {
        if (getenv("CI")) FAIL() << runtime << " is missing: .ci/run builds it before the tests";
        GTEST_SKIP() << "the " << board.arch << " platform libraries are not built here (see .ci/run)";
    }
    TempDir dir, home;
    std::string app = blogApp(dir, home);
    std::string platform = osArch + "-release";
    QuorResult built = runQuor(app, {"--platform", platform, "--static", "compile"}, home.path);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_TRUE(built.out.ends_with(line("Compile", "cache/" + platform + "/blog-static.c") +
                                    line("Link", "cache/" + platform + "/blog")))
        << built.out;
    std::string executable = app + "/cache/" + platform + "/blog";
    EXPECT_EQ(elfMachine(executable), board.machine);
    EXPECT_FALSE(ruxPathExists(app + "/blog", RUX_PATH_EXISTS)) << "not beside the host's files";

    std::string target = shipped(dir, app, executable);
    servesTheBlog(target, home, dir.path, {std::string("/usr/bin/") + board.qemu, target + "/blog"});
}

INSTANTIATE_TEST_SUITE_P(Boards, StaticBoardTest,
                         ::testing::Values(Board{"arm64", 0xb7, "qemu-aarch64"}, Board{"arm", 0x28, "qemu-arm"}),
                         [](const ::testing::TestParamInfo<Board> &info) { return std::string(info.param.arch); });

// An unchanged application links nothing; whatever changes what the
// executable holds or is linked from links it again, and then it is up to
// date once more.
TEST(StaticEndToEnd, OnlyAChangedApplicationIsLinkedAgain) {
    TempDir dir, home, platforms;
    std::string app = dir.join("blog");
    std::filesystem::copy(std::string(QUOR_SOURCE_DIR) + "/examples/blog", app,
                          std::filesystem::copy_options::recursive);
    // This machine's platform libraries in a copy, which a new tool would replace.
    std::string osArch = nativeOsArch();
    std::string runtime = dir.join("runtime");
    std::filesystem::copy(std::string(QUOR_BUILD_DIR) + "/lib/quor/static/" + osArch, runtime);
    platforms.write(osArch + ".json", "{ runtime: '" + runtime + "' }");
    std::string executable = app + "/blog";
    auto build = [&](std::vector<std::string> options) {
        options.insert(options.end(), {"--static", "compile"});
        return runQuor(app, options, home.path, {{"QUOR_PLATFORMS", platforms.path}});
    };
    auto touch = [](const std::string &path) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    };
    QuorResult first = build({});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_TRUE(first.out.ends_with(line("Link", "blog"))) << first.out;
    auto linkedAt = std::filesystem::last_write_time(executable);
    QuorResult again = build({});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(std::filesystem::last_write_time(executable), linkedAt);

    struct Change {
        const char *what;
        std::function<void()> make;
        std::vector<std::string> options;
        const char *held;  // text the executable holds afterwards; null: nothing to look for
    };
    const Change changes[] = {
        {"a page edited", [&] { appendTo(app + "/dist/index.quor", "<p>Edited on the PC</p>\n"); },
         {}, "Edited on the PC"},
        // Older than the executable, as a file moved in from elsewhere.
        {"a page added",
         [&] {
             std::string page = app + "/dist/about.quor";
             std::filesystem::copy_file(app + "/dist/index.quor", page);
             std::filesystem::last_write_time(page, linkedAt - std::chrono::hours(1));
         },
         {}, "about.quor"},
        {"the layout edited", [&] { appendTo(app + "/layouts/default.quor", "<!-- layout mark -->\n"); },
         {}, "layout mark"},
        {"optimized", [] {}, {"--optimize"}, nullptr},
        {"the platform archive replaced", [&] { touch(runtime + "/libquor.a"); }, {"--optimize"}, nullptr},
        {"the executable removed", [&] { std::filesystem::remove(executable); }, {"--optimize"}, nullptr},
    };
    for (const Change &change : changes) {
        change.make();
        QuorResult relinked = build(change.options);
        ASSERT_EQ(relinked.status, 0) << change.what << "\n" << relinked.out << relinked.err;
        EXPECT_TRUE(relinked.out.ends_with(line("Link", "blog"))) << change.what << "\n" << relinked.out;
        if (change.held) {
            std::string bytes = readFile(executable);
            EXPECT_NE(bytes.find(change.held), std::string::npos) << change.what;
        }
        QuorResult unchanged = build(change.options);
        EXPECT_EQ(unchanged.out, "") << change.what;
    }
}

TEST(StaticEndToEnd, WhatALinkLacksIsNamedBeforeCompiling) {
    TempDir dir, home, nowhere, platforms;
    std::string app = blogApp(dir, home);
    // This machine's platform with its libraries looked for where there are none.
    std::string osArch = nativeOsArch();
    platforms.write(osArch + ".json", "{ libraries: ['" + nowhere.path + "'] }");
    QuorResult lacking = runQuor(app, {"--static", "compile"}, home.path,
                                 {{"QUOR_PLATFORMS", platforms.path}});
    EXPECT_EQ(lacking.status, 1);
    EXPECT_EQ(lacking.err,
              sfmt("Cannot link blog for %s-debug: "
                   "libpcre.a (from libpcre3-dev), libcrypt.a (from libcrypt-dev), libgnutls.so.30 "
                   "(from libgnutls30), libsqlite3.a (from libsqlite3-dev) are not installed for "
                   "%s-debug (looked in %s)\n",
                   osArch.c_str(), osArch.c_str(), nowhere.path.c_str()));
    EXPECT_EQ(lacking.out, "");

    // A PostgreSQL application needs the client library too.
    QuorResult edited = runQuor(app, {"edit", "quor.database=pdb://localhost/blog"}, home.path);
    ASSERT_EQ(edited.status, 0) << edited.err;
    QuorResult server = runQuor(app, {"--static", "compile"}, home.path,
                                {{"QUOR_PLATFORMS", platforms.path}});
    EXPECT_EQ(server.status, 1);
    EXPECT_NE(server.err.find("libpq.so.5 (from libpq5) are not installed"), std::string::npos)
        << server.err;
    EXPECT_EQ(server.err.find("libsqlite3"), std::string::npos) << server.err;

    // A platform whose libraries were never built for it.
    platforms.write("linux-mips.json", "{ cc: 'cc', runtime: '" + nowhere.path + "' }");
    QuorResult unbuilt = runQuor(app, {"--platform", "linux-mips-release", "--static", "compile"}, home.path,
                                 {{"QUOR_PLATFORMS", platforms.path}});
    EXPECT_EQ(unbuilt.status, 1);
    EXPECT_EQ(unbuilt.err, "Cannot link blog for linux-mips-release: the platform libraries of linux-mips "
                           "are not built: " + nowhere.join("runtime.json") + " is missing\n");
    EXPECT_FALSE(ruxPathExists(app + "/cache/blog-static.c", RUX_PATH_EXISTS));
    EXPECT_FALSE(ruxPathExists(app + "/blog", RUX_PATH_EXISTS));
}

}  // namespace
