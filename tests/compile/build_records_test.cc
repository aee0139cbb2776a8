// The records of what each module was built from: what a later build reads
// back from quor.deps, what it refuses, and how two builds' records merge.
#include <gtest/gtest.h>

#include "compile/build_deps.h"
#include "compile/depfile.h"
#include "support/quor_run.h"

namespace {

// Passes records through quor.deps and back: one BuildRecords saves, or the test writes the file
// by hand, and another object on the same directory reads it. A record holds its inputs as path
// numbers that the owning object resolves, so inputsOf turns them into text and kind before they
// are compared. It gives an empty list both for a missing record and for one without inputs. The
// Depfile tests check the paths taken from a compiler's dependency output and which compiler names
// count as writing it.
std::vector<std::pair<std::string, char>> inputsOf(BuildRecords &records, const std::string &name) {
    std::vector<std::pair<std::string, char>> inputs;
    if (const ModuleRecord *record = records.find(name)) {
        for (const ModuleInput &input : record->inputs) inputs.emplace_back(records.path(input.path), input.kind);
    }
    return inputs;
}

TEST(BuildRecords, ReadsBackWhatWasRecordedAndSkipsWhatDoesNotReadWhole) {
    TempDir dir;
    {
        BuildRecords records(dir.path);
        records.record("view_b", {10, 5, "d1", {}},
                       {{"/app/include/quor.h", 'h'}, {"/app/layouts/x y.quor", 'l'}});
        // Recorded second but saved first: controller_a takes path numbers 0 and 1, then view_b
        // reuses 0 for quor.h and gets 2 for its own layout.
        records.record("controller_a", {20, 15, "d2", {}},
                       {{"/app/include/quor.h", 'h'}, {"/app/layouts/default.quor", 'a'}});
        ASSERT_TRUE(records.save());
    }
    // Paths are listed once, numbered as the records (in name order) use them.
    EXPECT_EQ(dir.read("quor.deps"),
              "quor.deps 2\n"
              "p /app/include/quor.h\n"
              "p /app/layouts/default.quor\n"
              "p /app/layouts/x y.quor\n"
              "m controller_a 20 15 d2 h0 a1\n"
              "m view_b 10 5 d1 h0 l2\n");

    // Lines that do not read whole are skipped, the others kept.
    dir.write("quor.deps", dir.read("quor.deps") +
                               "m view_c 1 2 d3 h7\n"     // a path that is not listed
                               "m view_d 1 x d3\n"        // not a number
                               "m view_e 1 2 d3 q0\n"     // an unknown kind
                               "m view_f 3 4 d4\n");      // no inputs: fine
    // Three paths are listed, 0 to 2, so h7 points past the end, and the x of view_d stands where
    // the start time is read.
    BuildRecords again(dir.path);
    ASSERT_NE(again.find("view_b"), nullptr);
    EXPECT_EQ(again.find("view_b")->moduleTime, 10);
    EXPECT_EQ(again.find("view_b")->started, 5);
    EXPECT_EQ(again.find("view_b")->digest, "d1");
    EXPECT_EQ(inputsOf(again, "view_b"),
              (std::vector<std::pair<std::string, char>>{{"/app/include/quor.h", 'h'},
                                                         {"/app/layouts/x y.quor", 'l'}}));
    EXPECT_EQ(inputsOf(again, "controller_a").size(), 2u);
    for (const char *name : {"view_c", "view_d", "view_e"}) EXPECT_EQ(again.find(name), nullptr) << name;
    ASSERT_NE(again.find("view_f"), nullptr);
}

TEST(BuildRecords, AnOlderFileIsIgnoredSoItsModulesAreRebuilt) {
    TempDir dir;
    // The file does not begin with "quor.deps 2", so neither name may be found, although each line
    // starts with a module name.
    dir.write("quor.deps", "view_b /app/layouts/default.quor\nview_a \n");
    BuildRecords records(dir.path);
    EXPECT_EQ(records.find("view_b"), nullptr);
    EXPECT_EQ(records.find("view_a"), nullptr);
}

TEST(BuildRecords, SavingKeepsWhatAnotherBuildRecordedMeanwhile) {
    TempDir dir;
    BuildRecords first(dir.path);
    BuildRecords second(dir.path);
    EXPECT_EQ(first.find("view_a"), nullptr);  // both have read the (absent) file
    EXPECT_EQ(second.find("view_a"), nullptr);
    second.record("view_b", {2, 1, "d", {}}, {{"/b.h", 'h'}});
    ASSERT_TRUE(second.save());
    // The first object looked before the second saved, so it has not seen view_b; a save that
    // wrote only its own records would lose that one.
    first.record("view_a", {4, 3, "d", {}}, {{"/a.h", 'h'}});
    ASSERT_TRUE(first.save());
    BuildRecords merged(dir.path);
    EXPECT_EQ(inputsOf(merged, "view_a"), (std::vector<std::pair<std::string, char>>{{"/a.h", 'h'}}));
    EXPECT_EQ(inputsOf(merged, "view_b"), (std::vector<std::pair<std::string, char>>{{"/b.h", 'h'}}));

    // Nothing recorded: the file is left alone.
    dir.write("quor.deps", "kept");
    BuildRecords idle(dir.path);
    // A lookup reads without recording. The text "kept" is no record, so a save that rewrote the
    // file would show.
    idle.find("view_a");
    ASSERT_TRUE(idle.save());
    EXPECT_EQ(dir.read("quor.deps"), "kept");
}

TEST(Depfile, ListsThePrerequisitesOfEveryCompilersForm) {
    struct Case {
        const char *name;
        const char *text;
        std::vector<std::string> listed;
    } cases[] = {
        {"gcc", "/c/x.tmp-1-0.so: /c/x.c /usr/include/stdio.h \\\n /app/include/quor.h\n",
         {"/c/x.c", "/usr/include/stdio.h", "/app/include/quor.h"}},
        {"tcc, one a line", "x.so: \\\n  /c/x.c \\\n  h.h\n", {"/c/x.c", "/work/h.h"}},
        {"escaped blank, hash and dollar", "x.so: /a\\ b.h /c\\#d.h /e$$f.h\n",
         {"/a b.h", "/c#d.h", "/e$f.h"}},
        {"phony targets of -MP, repeats once", "x.so: /a.h /b.h\n/a.h:\n/b.h:\n", {"/a.h", "/b.h"}},
        {"relative parts normalized", "x.so: ../dist/ph.h\n", {"/dist/ph.h"}},
        {"empty", "", {}},
    };
    // Relative names are joined to /work and then normalized: h.h becomes /work/h.h, and
    // ../dist/ph.h climbs out to /dist/ph.h. The target before the colon is not listed.
    for (const Case &c : cases) EXPECT_EQ(parseDepfile(c.text, "/work"), c.listed) << c.name;
}

TEST(Depfile, OnlyCompilersThatWriteThemAreAskedTo) {
    for (const char *yes : {"cc", "gcc", "/usr/bin/clang", "tcc", "gcc-12", "clang-16",
                            "x86_64-linux-gnu-gcc", "x86_64-linux-gnu-gcc-12"}) {
        EXPECT_TRUE(compilerWritesDepfiles(yes)) << yes;
    }
    // A name that merely contains cc, as my-cc-wrapper and fakecc do, is not enough, while a
    // target prefix or a version number around gcc is accepted above.
    for (const char *no : {"my-cc-wrapper", "sh", "cl.exe", "fakecc", "true", ""}) {
        EXPECT_FALSE(compilerWritesDepfiles(no)) << no;
    }
}

}  // namespace
