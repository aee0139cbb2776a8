// The installed tree: cmake --install puts every file in its GNUInstallDirs
// place, and the installed quor finds its header and starter templates
// beside itself, so a controller generated and compiled with it builds
// against the installed header.
#include <gtest/gtest.h>

#include <filesystem>

#include "compile/platform_file.h"
#include "support/generate_app.h"

namespace {

// Installs the build into an empty folder, then uses only the quor found there to generate,
// compile and migrate.
TEST(Install, InstalledToolGeneratesAndCompilesWithItsOwnFiles) {
    TempDir prefix;
    // runQuorWith takes the program to run as its first argument, so it can start cmake as well as
    // quor.
    QuorResult installed = runQuorWith(QUOR_CMAKE, prefix.path,
                                       {"--install", QUOR_BUILD_DIR, "--prefix", prefix.path}, "", {}, "",
                                       nullptr);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    for (const char *file : {"bin/quor", "include/quor.h", "share/quor/templates/package.json",
                             "share/man/man1/quor.1", "share/bash-completion/completions/quor",
                             "share/doc/quor/README.md", "share/doc/quor/configuration.md",
                             "lib/quor/quor-db.so", "lib/quor/quor-http.so",
                             "share/quor/platforms/linux-arm64.json", "share/quor/platforms/linux-arm.json"}) {
        EXPECT_TRUE(prefix.exists(file)) << file;
    }
    // The files for static linking lie in a folder named after the system and processor of this
    // build.
    for (const char *file : {"libquor.a", "runtime.json", "sdb_absent.cc.o", "pdb_absent.cc.o"}) {
        EXPECT_TRUE(prefix.exists("lib/quor/static/" + nativeOsArch() + "/" + file)) << file;
    }

    GenerateApp app;
    std::string quor = prefix.join("bin/quor");
    QuorResult generated = runQuorWith(quor, app.path(), {"generate", "controller", "hello", "index"},
                                       app.home.path, {}, "", nullptr);
    ASSERT_EQ(generated.status, 0) << generated.err;
    ASSERT_TRUE(app.exists("controllers/hello.c"));
    // --show makes the compile command part of the output, where the include path can be checked.
    QuorResult compiled =
        runQuorWith(quor, app.path(), {"--show", "compile"}, app.home.path, {}, "", nullptr);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    // This shows that the header comes from the installed tree and not from the source tree.
    EXPECT_NE(compiled.out.find("-I" + prefix.join("include")), std::string::npos) << compiled.out;
    bool built = false;
    // The name of the compiled module is not fixed here, so one file ending in .so is enough.
    for (const auto &entry : std::filesystem::directory_iterator(app.path("cache"))) {
        built = built || entry.path().extension() == ".so";
    }
    EXPECT_TRUE(built);

    // The database part loads from the installed tree.
    app.write("quor.json", "{ quor: { database: 'sdb://db/app.sdb' } }");
    // There are no migrations to apply, yet opening the database creates its file, which is
    // checked below.
    QuorResult migrated = runQuorWith(quor, app.path(), {"migrate"}, app.home.path, {}, "", nullptr);
    EXPECT_EQ(migrated.status, 0) << migrated.out << migrated.err;
    EXPECT_TRUE(app.exists("db/app.sdb"));
}

}  // namespace
