// Names that generated code is made from, and the names the migration
// runner derives from migration files.
#include "generate/names.h"

#include <gtest/gtest.h>

#include "migrate/migrate.h"

namespace {

// A valid name starts with a letter or underscore and goes on with letters, digits and
// underscores. The refused ones are the empty name, a leading digit, a quote, a path, a semicolon
// and a non-ASCII letter.
TEST(GenerateNames, CIdentifiers) {
    const struct {
        const char *name;
        bool valid;
    } cases[] = {
        {"post", true},  {"_post", true},  {"Post2", true},        {"my_post", true},
        {"", false},     {"2post", false}, {"my-post", false},     {"a b", false},
        {"a\"b", false}, {"../x", false},  {"caf\xc3\xa9", false}, {"x;y", false},
    };
    for (const auto &c : cases) EXPECT_EQ(isCIdentifier(c.name), c.valid) << c.name;
}

// The type keeps later colons, so "title:string:extra" gives "string:extra"; a word without a
// colon leaves it empty.
TEST(GenerateNames, FieldWordsSplitAtTheFirstColon) {
    FieldWord field = splitFieldWord("title:string:extra");
    EXPECT_EQ(field.name, "title");
    EXPECT_EQ(field.type, "string:extra");
    field = splitFieldWord("title");
    EXPECT_EQ(field.name, "title");
    EXPECT_EQ(field.type, "");
}

// The entry name is derived even from files that are not migrations. Leading digits, their
// underscore and the extension go: "12_a_b.c" ends in "a_b", while "7.c" keeps its number.
TEST(MigrationNames, FilesAndEntryPoints) {
    const struct {
        const char *base;
        bool migration;
        const char *entry;
    } cases[] = {
        {"201512281530000_migration_add_posts.c", true, "quor_migration_migration_add_posts"},
        {"7.c", true, "quor_migration_7"},
        {"12_a_b.c", true, "quor_migration_a_b"},
        {"0_zero.c", false, "quor_migration_zero"},
        {"abc.c", false, "quor_migration_abc"},
        {"12_notes.txt", false, "quor_migration_notes"},
        {"12_x.cc", false, "quor_migration_x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isMigrationFile(c.base), c.migration) << c.base;
        EXPECT_EQ(migrationEntryName(c.base), c.entry) << c.base;
    }
}

}  // namespace
