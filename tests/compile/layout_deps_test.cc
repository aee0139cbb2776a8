// The page layout records of a cache directory: what a later build reads
// back from the file, and when the file is written again.
#include "compile/build_deps.h"

#include <gtest/gtest.h>

#include "support/quor_run.h"

namespace {

TEST(LayoutDeps, ReadsBackEveryRecordAndKeepsTheLastOfARepeatedName) {
    TempDir dir;
    // Hand-written: a page with no layout, a repeated name, a line without
    // a blank and no line end on the last line.
    dir.write("quor.deps",
              "view_b /app/layouts/default.quor\n"
              "view_a \n"
              "broken\n"
              "view_b /app/layouts/wide.quor\n"
              "view_c /app/layouts/x y.quor");
    LayoutDeps deps(dir.path);
    struct Case {
        const char *name;
        const char *layout;  // null: nothing recorded
    } cases[] = {
        {"view_a", ""},
        {"view_b", "/app/layouts/wide.quor"},
        {"view_c", "/app/layouts/x y.quor"},
        {"broken", nullptr},
        {"view_d", nullptr},
    };
    for (const Case &c : cases) {
        const std::string *layout = deps.layoutOf(c.name);
        if (!c.layout) {
            EXPECT_EQ(layout, nullptr) << c.name;
        } else {
            ASSERT_NE(layout, nullptr) << c.name;
            EXPECT_EQ(*layout, c.layout) << c.name;
        }
    }
}

TEST(LayoutDeps, WritesInNameOrderAndOnlyWhenARecordChanged) {
    TempDir dir;
    {
        LayoutDeps deps(dir.path);
        deps.record("view_z", "/app/layouts/default.quor");
        deps.record("view_a", "");
        deps.record("view_m", "/app/layouts/wide.quor");
        ASSERT_TRUE(deps.save());
    }
    const std::string written = dir.read("quor.deps");
    EXPECT_EQ(written,
              "view_a \n"
              "view_m /app/layouts/wide.quor\n"
              "view_z /app/layouts/default.quor\n");

    // The same records again change nothing, so the file is left alone.
    dir.write("quor.deps", written + "view_q /kept\n");
    LayoutDeps same(dir.path);
    same.record("view_m", "/app/layouts/wide.quor");
    ASSERT_TRUE(same.save());
    EXPECT_EQ(dir.read("quor.deps"), written + "view_q /kept\n");

    LayoutDeps changed(dir.path);
    changed.record("view_m", "/app/layouts/default.quor");
    ASSERT_TRUE(changed.save());
    EXPECT_EQ(dir.read("quor.deps"),
              "view_a \n"
              "view_m /app/layouts/default.quor\n"
              "view_q /kept\n"
              "view_z /app/layouts/default.quor\n");
}

}  // namespace
