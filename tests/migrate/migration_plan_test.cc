// The migration runner's choice of steps: which migrations a word applies
// or reverses, in which order, for the versions a database has applied.
#include "migrate/migration_plan.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kEntries = {
    "migrations/20240101_posts.c",
    "migrations/20240202_tags.c",
    "migrations/20240303_users.c",
    "migrations/README.md",  // no migration: passed over
};

// The plan as "+version" (apply) and "-version" (reverse) words.
std::string steps(const MigrationPlan &plan) {
    std::string out;
    for (const MigrationStep &step : plan.steps) {
        if (!out.empty()) out += " ";
        out += (step.backward ? "-" : "+") + std::to_string(step.version);
    }
    return out;
}

TEST(MigrationPlan, EachWordTakesTheStepsItNames) {
    const int64_t a = 20240101, b = 20240202, c = 20240303;
    struct Case {
        const char *word;
        std::set<int64_t> applied;
        const char *steps;
        bool reportsAll;
    } cases[] = {
        {"", {}, "+20240101 +20240202 +20240303", true},
        {"", {a}, "+20240202 +20240303", true},
        {"", {a, b, c}, "", true},
        // A migration merged later with an older stamp is still applied.
        {"", {b}, "+20240101 +20240303", true},
        {"forward", {a}, "+20240202", false},
        {"forw", {a, b, c}, "", false},
        {"backward", {a, b}, "-20240202", false},
        {"back", {a, c}, "-20240303", false},
        {"backward", {}, "", false},
        // A target, by version or by file name: moved to, forward or back.
        {"20240202", {}, "+20240101 +20240202", false},
        {"20240202_tags.c", {}, "+20240101 +20240202", false},
        {"20240101", {a, b, c}, "-20240303 -20240202", false},
        {"20240303", {a, b, c}, "", false},
        {"20240303", {a}, "+20240202 +20240303", false},
    };
    for (const Case &row : cases) {
        MigrationPlan plan;
        std::string error;
        ASSERT_TRUE(planMigrations(row.word, kEntries, row.applied, &plan, &error)) << row.word << error;
        EXPECT_EQ(steps(plan), row.steps) << "word \"" << row.word << "\"";
        EXPECT_EQ(plan.reportsAll, row.reportsAll) << "word \"" << row.word << "\"";
        for (const MigrationStep &step : plan.steps) {
            EXPECT_EQ(step.entry.find("migrations/" + std::to_string(step.version) + "_"), 0u)
                << step.entry;
        }
    }
}

TEST(MigrationPlan, ATargetNoFileHasIsRefusedWithItsName) {
    for (const char *word : {"20991231", "posts", "README.md"}) {
        MigrationPlan plan;
        std::string error;
        EXPECT_FALSE(planMigrations(word, kEntries, {}, &plan, &error)) << word;
        EXPECT_EQ(error, std::string("Cannot find target migration: ") + word);
    }
}

}  // namespace
