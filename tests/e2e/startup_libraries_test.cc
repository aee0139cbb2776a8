// The libraries a command loads: commands that never serve start without
// the HTTP server's libraries (GnuTLS), which live in the
// HTTP part beside the tool; serve without that part, or with a broken one,
// fails at once with one line; serve loads the part, which runs on the
// tool's own C++ runtime when the tool carries one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/generate_app.h"
#include "support/serve_process.h"

namespace {

namespace fs = std::filesystem;

/// The libraries the dynamic loader reported opening (LD_DEBUG=files lines
/// "file=NAME [0];  needed by ..." or "...  dynamically loaded by ...").
std::vector<std::string> loadedFiles(const std::string &debugOutput) {
    std::vector<std::string> files;
    std::istringstream lines(debugOutput);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("file=");
        if (at == std::string::npos) continue;
        size_t end = line.find_first_of(" \t[", at);
        files.push_back(line.substr(at + 5, end == std::string::npos ? end : end - at - 5));
    }
    return files;
}

bool isHttpLibrary(const std::string &file) {
    return file.find("libgnutls") != std::string::npos ||
           file.find("quor-http.so") != std::string::npos;
}

TEST(StartupLibraries, CommandsThatNeverServeLoadNoHttpLibrary) {
    GenerateApp app;
    // In order: each works on what the one before made.
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"generate", "controller", "hello", "index"},
        {"compile"},
        {"compile"},  // nothing to do
        {"edit", "quor.jobs=2"},
        {"config"},
        {"migrate"},
        {"clean"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        QuorResult r = runQuor(app.path(), args, app.home.path, {{"LD_DEBUG", "files"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> files = loadedFiles(r.err);
        // The loader did report: the C library is always among the files.
        bool sawLibc = false;
        for (const std::string &file : files) {
            sawLibc = sawLibc || file.find("libc.so") != std::string::npos;
            EXPECT_FALSE(isHttpLibrary(file)) << file;
        }
        EXPECT_TRUE(sawLibc) << r.err.substr(0, 2000);
    }
}

TEST(StartupLibraries, ServeLoadsTheHttpPartOnTheToolsOwnCxxRuntime) {
    GenerateApp app;
    TempDir logs;
    int port = freeLoopbackPorts(1)[0];
    // The server inherits the environment it is started with.
    setenv("LD_DEBUG", "files", 1);
    ServeProcess server(app.path(), app.home.path, logs.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    unsetenv("LD_DEBUG");
    ASSERT_TRUE(server.ready(port, "/")) << server.err().substr(0, 2000);
    EXPECT_EQ(server.interrupt(), 0);
    std::vector<std::string> files = loadedFiles(server.err());
    auto loaded = [&](const char *name) {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string &file) { return file.find(name) != std::string::npos; });
    };
    EXPECT_TRUE(loaded("quor-http.so"));
    EXPECT_TRUE(loaded("libgnutls"));
    // With the runtime in the executable, the part runs on it rather than
    // loading a second one.
    if (QUOR_STATIC_RUNTIME) {
        EXPECT_FALSE(loaded("libstdc++"));
    }
}

/// The built tool copied into a tree of its own (bin/, lib/quor/, and the
/// build's include/ and share/), so that its HTTP part can be taken away.
struct ToolCopy {
    ToolCopy() {
        fs::path build(QUOR_BUILD_DIR);
        fs::create_directories(root.join("bin"));
        fs::create_directories(root.join("lib/quor"));
        fs::copy_file(QUOR_BINARY, root.join("bin/quor"));
        fs::copy_file(build / "lib/quor/quor-db.so", root.join("lib/quor/quor-db.so"));
        fs::create_directory_symlink(build / "include", root.join("include"));
        fs::create_directory_symlink(build / "share", root.join("share"));
    }
    TempDir root;
};

TEST(StartupLibraries, ServeWithoutAWorkingHttpPartFailsWithOneLine) {
    struct Case {
        const char *name;
        const char *part;  // the part's contents; null for no part
        const char *why;   // in the error line
    };
    const Case cases[] = {
        {"missing", nullptr, "No such file"},
        {"broken", "not a shared library\n", "quor-http.so"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolCopy tool;
        if (c.part) tool.root.write("lib/quor/quor-http.so", c.part);
        GenerateApp app;
        app.write("controllers/hello.c", "this is not C; serving must stop before building it\n");
        std::string address = "127.0.0.1:" + std::to_string(freeLoopbackPorts(1)[0]);
        // A server that started anyway would never end: the alarm ends it.
        QuorResult r = runQuorWith(tool.root.join("bin/quor"), app.path(), {"serve", address},
                                   app.home.path, {}, "", [] {
                                       alarm(60);
                                       return true;
                                   });
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::string line = tool.root.join("lib/quor/quor-http.so");
        EXPECT_NE(r.err.find("Cannot load the HTTP part " + line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
