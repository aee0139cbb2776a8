// Loadable modules, built from tiny C sources with the system compiler at test
// time: entry calls with data and module, entry failures, missing entries and
// symbols, symbols of the executable, and modules kept apart from each other.
#include "rux/module.h"

#include <gtest/gtest.h>

#include "rux/files.h"
#include "rux/process.h"
#include "support/quor_run.h"

// Exported by the test executable like the tool's C interface, for modules
// to call back into.
extern "C" int ruxModuleTestHostCall(int value) {
    return value * 2;
}

namespace {

/// What the test modules' entry functions write into their data.
struct Seen {
    // Holds the module address passed to the entry, to compare with the object the test created.
    void *module;
    int calls;
    int value;
};

// Put in front of each source by build(). Fields need the same types and order as in Seen above,
// because the C code writes through a void pointer and no compiler compares the two declarations.
const char *kSeen = "struct RuxModule;\nstruct Seen { void *module; int calls; int value; };\n";

class ModuleTest : public ::testing::Test {
  protected:
    TempDir tmp;

    /// Compiles `source` into a module; the path of the shared object.
    std::string build(const std::string &name, const std::string &source) {
        std::string c = tmp.join(name + ".c"), so = tmp.join(name + ".so");
        EXPECT_EQ(ruxReplacePathContents(c, std::string(kSeen) + source, 0644), 0);
        RuxCmd cmd;
        std::string out, err;
        // Both paths are quoted because the runner splits the line at blanks. A shared object may
        // be linked with undefined symbols by default, which the host call and the unresolved case
        // rely on.
        std::string line = "cc -shared -fPIC -o " + ruxQuoteArg(so) + " " + ruxQuoteArg(c);
        // EXPECT does not end the test: a failed compile shows the compiler's errors here, and the
        // path is returned all the same.
        EXPECT_EQ(ruxRunCmd(cmd, line, nullptr, std::nullopt, &out, &err, -1, 0), 0) << err;
        return so;
    }
};

}  // namespace

TEST_F(ModuleTest, EntryGetsDataAndModuleAndMayCallTheExecutable) {
    std::string so = build("good",
                           "int ruxModuleTestHostCall(int);\n"
                           "int good_entry(void *data, struct RuxModule *m) {\n"
                           "    struct Seen *s = data; s->module = m; s->calls++;\n"
                           "    s->value = ruxModuleTestHostCall(21); return 0; }\n");
    Seen seen{nullptr, 0, 0};
    auto module = ruxCreateModule("controllers/good.c", so, "good_entry", &seen);
    std::string error;
    ASSERT_EQ(ruxLoadModule(*module, &error), 0) << error;
    EXPECT_EQ(seen.module, module.get());
    EXPECT_EQ(seen.calls, 1);
    // The entry passed 21 to the executable's function, which doubles it, so the call left the
    // module and came back.
    EXPECT_EQ(seen.value, 42);
    EXPECT_NE(module->handle, nullptr);

    EXPECT_EQ(ruxLoadModule(*module, &error), 0);  // loaded already: entry not run again
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(ruxUnloadModule(*module), 0);
    EXPECT_EQ(module->handle, nullptr);
    EXPECT_EQ(ruxUnloadModule(*module), 0);
    // Unloading cleared the handle, so this loads afresh and runs the entry again: calls goes from
    // 1 to 2.
    ASSERT_EQ(ruxLoadModule(*module, &error), 0) << error;
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(ruxUnloadModule(*module), 0);
}

// Holds each way of failing to the same facts: a negative result, the start of the error text, and
// whether the handle stays set. Only the start is compared where the loader's own words follow the
// colon.
TEST_F(ModuleTest, FailuresAreNegativeWithAReason) {
    std::string failing =
        build("failing", "int fail_entry(void *d, struct RuxModule *m) { return -1; }\n");
    std::string noEntry = build("noentry", "int other_function(void) { return 0; }\n");
    // The entry would count its call before it reached the undefined function. That calls stays 0
    // shows that loading itself failed: symbols are resolved at load time, not at the first use.
    std::string unresolved =
        build("unresolved",
              "int rux_test_nobody_defines_this(void);\n"
              "int use_entry(void *d, struct RuxModule *m) {\n"
              "    ((struct Seen *)d)->calls++; return rux_test_nobody_defines_this(); }\n");
    ASSERT_EQ(ruxReplacePathContents(tmp.join("garbage.so"), "not a shared object", 0644), 0);
    struct Case {
        std::string path, entry, error;
        // True only where the entry ran and returned -1: the shared object then stays open until
        // it is unloaded.
        bool staysLoaded;
    } cases[] = {
        {failing, "fail_entry", "Module m entry \"fail_entry\" returned -1", true},
        {noEntry, "module_entry", "Cannot find entry \"module_entry\" in module m: ", false},
        {unresolved, "use_entry", "Cannot load module m: ", false},
        {tmp.join("missing.so"), "module_entry", "Cannot load module m: ", false},
        {tmp.join("garbage.so"), "module_entry", "Cannot load module m: ", false},
        {failing, "", "Module m has no entry function", false},
    };
    for (const auto &c : cases) {
        Seen seen{nullptr, 0, 0};
        auto module = ruxCreateModule("m", c.path, c.entry, &seen);
        std::string error;
        EXPECT_LT(ruxLoadModule(*module, &error), 0) << c.path;
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_EQ(module->handle != nullptr, c.staysLoaded) << c.path;
        EXPECT_EQ(seen.calls, 0) << c.path;
        // Must succeed whether or not the handle is set, so a caller can unload after a failed
        // load without asking how far it got.
        EXPECT_EQ(ruxUnloadModule(*module), 0);
    }
    // The loader's text names what is missing.
    auto module = ruxCreateModule("m", unresolved, "use_entry", nullptr);
    std::string error;
    EXPECT_LT(ruxLoadModule(*module, &error), 0);
    EXPECT_NE(error.find("rux_test_nobody_defines_this"), std::string::npos) << error;
}

TEST_F(ModuleTest, ModulesKeepTheirOwnSymbols) {
    // Both modules define helper(); each entry must reach its own.
    std::string one = build("one",
                            "int helper(void) { return 1; }\n"
                            "int one_entry(void *d, struct RuxModule *m) {\n"
                            "    ((struct Seen *)d)->value = helper(); return 0; }\n");
    std::string two = build("two",
                            "int helper(void) { return 2; }\n"
                            "int two_entry(void *d, struct RuxModule *m) {\n"
                            "    ((struct Seen *)d)->value = helper(); return 0; }\n");
    Seen first{nullptr, 0, 0}, second{nullptr, 0, 0};
    auto a = ruxCreateModule("one", one, "one_entry", &first);
    auto b = ruxCreateModule("two", two, "two_entry", &second);
    std::string error;
    ASSERT_EQ(ruxLoadModule(*a, &error), 0) << error;
    ASSERT_EQ(ruxLoadModule(*b, &error), 0) << error;
    EXPECT_EQ(first.value, 1);
    // If the first module's symbols were global, this helper() call could bind to the one loaded
    // earlier and give 1.
    EXPECT_EQ(second.value, 2);
    EXPECT_EQ(ruxUnloadModule(*b), 0);
    EXPECT_EQ(ruxUnloadModule(*a), 0);
}
