// The compiled version patterns: group rules of the matcher, compilation
// failures, the life cycle across the runtime's end, and inputs that make
// the matcher backtrack deeply.
#include "version/version_patterns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "quorversion.h"
#include "rux/log.h"
#include "rux/runtime.h"

using version::Capture;
using version::matchVersionPattern;

namespace {

class VersionPatterns : public ::testing::Test {
  protected:
    void SetUp() override { version::compileVersionPatterns(); }
};

}  // namespace

TEST_F(VersionPatterns, GroupsFillDestinationsInOrder) {
    Capture whole, base, prerelease, extra;
    EXPECT_EQ(matchVersionPattern("x1.2.3-rc.1", version::strictVersionPattern(),
                                  {&whole, &base, &prerelease, &extra}),
              1);
    EXPECT_EQ(whole, "1.2.3-rc.1");
    EXPECT_EQ(base, "1.2.3");
    EXPECT_EQ(prerelease, "-rc.1");
    EXPECT_EQ(extra, std::nullopt);  // past the reported groups

    // Without a suffix the matcher reports one group fewer: its destination is null.
    EXPECT_EQ(matchVersionPattern("1.2.3", version::strictVersionPattern(),
                                  {nullptr, &base, &prerelease}),
              1);
    EXPECT_EQ(base, "1.2.3");
    EXPECT_EQ(prerelease, std::nullopt);
}

TEST_F(VersionPatterns, UnsetGroupBelowCountIsEmpty) {
    // No operator: group 1 takes no part while group 2 does.
    Capture op, rest;
    EXPECT_EQ(matchVersionPattern("1.2.3", version::comparatorPattern(), {nullptr, &op, &rest}), 1);
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(*op, "");
    EXPECT_EQ(rest, "1.2.3");

    // A repeated operator group keeps its last repetition.
    EXPECT_EQ(matchVersionPattern(">>=1", version::comparatorPattern(), {nullptr, &op, &rest}), 1);
    EXPECT_EQ(op, ">=");
    EXPECT_EQ(rest, "1");

    // The range pattern's lone "*" alternative leaves core and suffix empty.
    Capture core, suffix, star;
    EXPECT_GT(
        matchVersionPattern("*", version::rangeVersionPattern(), {nullptr, &core, &suffix, &star}),
        0);
    EXPECT_EQ(core, "");
    EXPECT_EQ(suffix, "");
    EXPECT_EQ(star, "*");
}

TEST_F(VersionPatterns, NoMatchOrNoPatternGivesNothing) {
    Capture base = std::string_view("stale");
    EXPECT_LE(matchVersionPattern("1.2", version::strictVersionPattern(), {nullptr, &base}), 0);
    EXPECT_EQ(base, std::nullopt);
    EXPECT_LE(matchVersionPattern("", version::comparatorPattern(), {nullptr, &base}), 0);
    EXPECT_LE(matchVersionPattern("1.2.3", nullptr, {nullptr, &base}), 0);
    EXPECT_EQ(base, std::nullopt);
    Capture core;
    EXPECT_LE(matchVersionPattern("garbage.x.x", version::rangeVersionPattern(), {nullptr, &core}),
              0);
}

TEST_F(VersionPatterns, LongOperatorRunsMatchWithoutOverflow) {
    // Each repetition of the operator group is one level of backtracking: ten
    // thousand of them overflowed the machine stack when interpreted.
    ASSERT_TRUE(version::comparatorPattern()->jit);
    struct Case {
        const char *op;
        bool accepted;  // the last repetition is the operator
    } cases[] = {{"<", false}, {"~", true}, {">=", true}, {"<=", true}, {"^", true}};
    for (const auto &c : cases) {
        std::string many;
        while (many.size() < 10240) many += c.op;
        many += "1.2.3";
        Capture op, rest;
        EXPECT_EQ(matchVersionPattern(many, version::comparatorPattern(), {nullptr, &op, &rest}), 1)
            << c.op;
        EXPECT_EQ(op, c.op);
        EXPECT_EQ(rest, "1.2.3");
        EXPECT_EQ(ruxIsVersionAcceptable("1.2.3", many.c_str()), c.accepted) << c.op;
    }
    // Far past any real text the compiled matcher runs out of stack and the
    // text does not match.
    std::string huge(4 << 20, '<');
    EXPECT_LE(matchVersionPattern(huge + "1", version::comparatorPattern(), {nullptr}), 0);

    // Interpreted, without study data, the recursion limit stops the match.
    std::unique_ptr<version::VersionPattern> interpreted =
        version::compileVersionPattern(version::COMPARATOR_TEXT);
    ASSERT_NE(interpreted, nullptr);
    pcre_free_study(interpreted->extra);
    interpreted->extra = nullptr;
    interpreted->jit = false;
    const std::string deep = std::string(10240, '<') + "1", shallow = std::string(50, '<') + "1";
    Capture rest;
    EXPECT_LE(matchVersionPattern(deep, interpreted.get(), {nullptr, nullptr, &rest}), 0);
    EXPECT_EQ(matchVersionPattern(shallow, interpreted.get(), {nullptr, nullptr, &rest}), 1);
    EXPECT_EQ(rest, "1");

    // A long suffix is no repetition of a group and still matches.
    std::string suffixed = "1.2.3-" + std::string(10240, '-');
    Capture prerelease;
    EXPECT_EQ(matchVersionPattern(suffixed, version::strictVersionPattern(),
                                  {nullptr, nullptr, &prerelease}),
              1);
    EXPECT_EQ(prerelease->size(), 10241u);
}

TEST(VersionPatternCompile, FailureIsLoggedAndNull) {
    char path[] = "/tmp/quor-version-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(ruxStartLogging(std::string(path) + ":0", 0), 0);
    EXPECT_EQ(version::compileVersionPattern("(1"), nullptr);
    ruxSetLogLevel(-1);
    EXPECT_EQ(version::compileVersionPattern("[x"), nullptr);  // below level 0: silent
    ruxStartLogging(std::nullopt, 0);

    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), "error vantic: Cannot compile pattern (1. Error missing ) at column 2\n");
    std::remove(path);

    EXPECT_NE(version::compileVersionPattern(version::COMPARATOR_TEXT), nullptr);
}

TEST(VersionPatternLife, CompiledOnceReleasedAtRuntimeEndThenAgain) {
    version::compileVersionPatterns();
    const version::VersionPattern *strict = version::strictVersionPattern();
    ASSERT_NE(strict, nullptr);
    ASSERT_NE(version::rangeVersionPattern(), nullptr);
    ASSERT_NE(version::comparatorPattern(), nullptr);
    version::compileVersionPatterns();
    EXPECT_EQ(version::strictVersionPattern(), strict);

    ruxDestroy();
    EXPECT_EQ(version::strictVersionPattern(), nullptr);
    EXPECT_EQ(version::rangeVersionPattern(), nullptr);
    EXPECT_EQ(version::comparatorPattern(), nullptr);

    // Parsing compiles them again, and registers their release again.
    EXPECT_TRUE(ruxIsVersionAcceptable("6.2.1", "^6.0.0"));
    EXPECT_NE(version::strictVersionPattern(), nullptr);
    ruxDestroy();
    EXPECT_EQ(version::strictVersionPattern(), nullptr);
}

TEST(VersionPatternLife, FirstUseFromManyThreads) {
    ruxDestroy();  // start with no compiled patterns
    std::vector<std::thread> threads;
    std::vector<int> accepted(8, 0);
    for (size_t t = 0; t < accepted.size(); t++) {
        threads.emplace_back([&accepted, t] {
            for (int i = 0; i < 50; i++) {
                accepted[t] += ruxIsVersionAcceptable("6.2.1", ">=6.0.0 && <7.0.0") ? 1 : 0;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (int count : accepted) EXPECT_EQ(count, 50);
}
