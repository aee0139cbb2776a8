// Range matching through the exported entry point: every worked expansion
// at and beyond its bounds, the settling hyphen range, blanks kept inside a
// conjunct, the prerelease gate, the mended empty "<" bounds, hostile input,
// and the diagnostics logged at level 5.
#include "version/version_range.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quorversion.h"
#include "rux/log.h"

namespace {

struct RangeCase {
    const char *version;
    const char *expression;
    bool accepted;
};

void expectCases(const std::vector<RangeCase> &cases) {
    for (const auto &c : cases) {
        EXPECT_EQ(ruxIsVersionAcceptable(c.version, c.expression), c.accepted)
            << "version " << (c.version ? c.version : "(null)") << " expression "
            << (c.expression ? c.expression : "(null)");
    }
}

}  // namespace

TEST(VersionRange, WorkedExpansions) {
    expectCases({
        {"1.2.3", "~1.2.3", true},
        {"1.2.65534", "~1.2.3", true},
        {"1.2.65535", "~1.2.3", false},
        {"1.2.2", "~1.2.3", false},
        {"1.3.0", "~1.2.3", false},
        {"1.2.0", "~1.2", true},
        {"1.2.65534", "~1.2", true},
        {"1.2.65535", "~1.2", false},
        {"1.1.9", "~1.2", false},
        {"1.0.0", "~1", true},
        {"1.65535.65534", "~1", true},
        {"1.65535.65535", "~1", false},
        {"2.0.0", "~1", false},
        {"0.9.0", "~1", false},
        {"1.2.3-beta", "~1.2.3-beta", true},
        {"1.2.5", "~1.2.3-beta", true},
        {"1.2.3-rc", "~1.2.3-beta", false},
        {"1.3.0", "~1.2.3-beta", false},

        {"1.2.3", "^1.2.3", true},
        {"1.65535.65535", "^1.2.3", true},
        {"2.0.0", "^1.2.3", false},
        {"1.2.2", "^1.2.3", false},
        {"0.2.3", "^0.2.3", true},
        {"0.2.65535", "^0.2.3", true},
        {"0.3.0", "^0.2.3", false},
        {"0.2.2", "^0.2.3", false},
        {"0.0.3", "^0.0.3", true},
        {"0.0.4", "^0.0.3", false},
        {"0.0.2", "^0.0.3", false},
        {"0.10.0", "^0.10.0", true},
        {"0.10.65535", "^0.10.0", true},
        {"0.11.0", "^0.10.0", false},
        {"0.0.0", "^0.0.0", false},
        {"0.0.1", "^0.0.0", false},
        {"1.0.0", "^0.0.0", false},
        {"1.2.3-beta", "^1.2.3-beta", true},
        {"1.5.0", "^1.2.3-beta", true},
        {"2.0.0", "^1.2.3-beta", false},
        {"1.2.3-rc", "^1.2.3-beta", false},

        {"1.2.0", "1.2.x", true},
        {"1.2.65534", "1.2.X", true},
        {"1.2.65535", "1.2.*", false},
        {"1.3.0", "1.2", false},
        {"1.2.7", "1.2", true},
        {"1.1.65535", "1.2.x", false},
        {"0.0.0", "*", true},
        {"65535.0.0", "x", true},
        {"65535.0.1", "*", false},
        {"6.0.0", ">=6.0", true},
        {"65535.0.0", ">=6.0", true},
        {"5.65535.65535", ">=6.0", false},
        {"6.2.1", "<6.2", true},
        {"6.2.65534", "<6.2", true},
        {"6.2.65535", "<6.2", false},
        {"0.0.0", "<6.2", true},
        {"6.2.2", ">6.2.1", true},
        {"6.2.1", ">6.2.1", false},
        {"65535.0.0", ">6.2.1", true},
        {"65535.0.1", ">6.2.1", false},
        {"6.2.1", "6.2.1", true},
        {"6.2.1", "==6.2.1", true},
        {"6.2.1", "=6.2.1", true},
        {"6.2.1", "v6.2.1", true},
        {"6.2.2", "6.2.1", false},
        {"6.2.0", "==6.2.1", false},
        {"1.0.0", "1.0.0 - 2.0.0", true},
        {"2.0.0", "1.0.0 - 2.0.0", true},
        {"2.0.1", "1.0.0 - 2.0.0", false},
        {"0.9.9", "1.0.0 - 2.0.0", false},
    });
}

TEST(VersionRange, EmptyExpressionsAndInvalidVersions) {
    expectCases({
        {"1.2.3", "", true},
        {"1.2.3", nullptr, true},
        {"junk", "", false},  // an invalid version is never acceptable
        {"", nullptr, false},
        {"1.2.3", " ", false},  // empty only after normalization
        {"1.2.3", "v", false},
        {nullptr, "0.0.0", true},  // a null version reads as 0
        {"1.2.3", "garbage", false},
        {"1.2.3", "1.2.3 ||", true},
        {"1.2.3", "|| 1.2.3", true},
        {"1.2.3", ">=1.0.0 &&", false},  // the empty conjunct fails
    });
    EXPECT_FALSE(ruxIsVersionObjAcceptable(nullptr, ""));
}

TEST(VersionRange, AlternativesConjunctsAndHyphenRanges) {
    expectCases({
        // A hyphen range settles the whole expression, wherever it stands.
        {"2.5.0", "1.0.0 - 2.0.0 || 2.x", false},
        {"2.5.0", "2.x || 1.0.0 - 2.0.0", true},
        {"1.0.0", "1.0.0 - 2.0.0 && 3.0.0", true},
        {"3.0.0", ">=3.0.0 && 1.0.0 - 2.0.0 || 3.x", false},
        {"1.2.3", "1.2.3 || 2.0.0", true},
        {"2.0.0", "1.2.3 || 2.0.0", true},
        {"1.2.4", "1.2.3 || 2.0.0", false},
        {"2.0.1", "1.2.3 || 2.0.0", false},
        {"1.5.0", ">=1.0.0 && <2.0.0", true},
        {"2.5.0", ">=1.0.0 && <2.0.0", false},
        {"0.5.0", ">=1.0.0 && <2.0.0", false},
        // Trailing blanks of a conjunct stay in its version: "1.x " completes
        // to "1.x .x", which no version pattern matches.
        {"1.5.0", ">=1.x && <2.0.0", false},
        {"1.5.0", ">=1.x&&<2.0.0", true},
        {"1.5.0", ">=1.2 && <2", true},
        {"1.1.0", ">=1.2 && <2", false},
        // Alternatives part at any run of "|"; conjuncts at each whole "&&",
        // so a third "&" stays in the next conjunct, whose core is 2.0.0.
        {"2.0.0", "1.2.3|2.0.0", true},
        {"2.0.0", "1.2.3 ||| 2.0.0", true},
        {"2.0.0", ">=1.0.0 &&& <2.0.0", true},
        {"1.5.0", ">=1.0.0 &&& <2.0.0", false},
        // A hyphen range splits at its first " - " only.
        {"1.5.0", "1.0.0 - 2.0.0 - 3.0.0", true},
        {"2.5.0", "1.0.0 - 2.0.0 - 3.0.0", false},
    });
}

TEST(VersionRange, ComparatorBounds) {
    expectCases({
        {"1.2.3", "<1.2.3", false},
        {"1.2.2", "<1.2.3", true},
        {"6.2.1", "<=6.2", true},
        {"6.2.1", "<6.2", true},
        {"6.2.1", ">6.2", true},  // lower bound 6.2.0 plus 1
        {"6.2.0", ">6.2", false},
        {"1.2.3", "<=1.2.3", true},
        {"1.2.4", "<=1.2.3", false},
        {"1.2.3", ">=1.2.3", true},
        {"1.2.2", ">=1.2.3", false},
        {"65535.0.1", ">=1.0.0", false},    // above the open upper bound
        {"1.5.0", "~1.2.3-beta.1", false},  // four components: an exact match
        {"1.2.3-beta.1", "~1.2.3-beta.1", true},
        {"1.5.0", "^ 1.2.3", true},
        // "<" below 0.0.0 accepts nothing rather than wrapping to everything.
        {"0.0.0", "<0.0.0", false},
        {"1.0.0", "<0.0.0", false},
        {"65535.0.0", "<0.0.0", false},
        {"0.0.0", "<0.0.0-x", false},
        {"65535.0.0", "^65535.0.0", false},  // the caret's upper bound wraps to 0.0.0
        // ">" above the largest packed number accepts nothing either.
        {"0.0.0", ">0.0.4294967295", false},
        // Blanks after an operator do not hide the major of a wildcard.
        {"5.0.0", ">= 6.x", false},
        {"6.1.0", ">= 6.x", true},
        {"6.1.0", "<= 6.x", true},
        {"7.0.0", "<= 6.x", false},
    });
}

TEST(VersionRange, PrereleaseGate) {
    expectCases({
        {"1.2.3-beta", "1.2.3", false},
        {"1.2.3-beta", "*", false},
        {"1.2.3-beta", "1.2.3-", true},
        {"1.2.3-beta", "1.2.3-alpha", false},
        {"1.2.3-beta", "1.2.3-rc", true},
        {"1.2.3-beta", ">=1.0.0-rc", true},
        {"1.2.3-beta", ">=1.0.0-alpha", false},
        {"1.2.3", "1.2.3-beta", true},  // no prerelease, no gate
        // Numeric prereleases compare as signed numbers, "-" included.
        {"1.2.3-1", "1.2.3-0", true},
        {"1.2.3-1", "1.2.3-2", false},
        {"1.2.3-1", "1.2.3-", true},
        // Numbers past 32 bits keep their value; past 64 bits they are the
        // most extreme value of their sign, never their wrapped low bits.
        {"1.2.3-99999999999", ">=1.2.3-1", true},
        {"1.2.3-1", ">=1.2.3-99999999999", false},
        {"1.2.3-99999999999999999999", ">=1.2.3-9223372036854775807", true},
        {"1.2.3-18446744073709551617", ">=1.2.3-2", true},  // wrapped, it would read as -1
        {"1.2.3-2", ">=1.2.3-99999999999999999999", false},
    });
}

TEST(VersionRange, TheFrameworkCheck) {
    for (const char *expression : {"~6.2.0", "^6.0.0", "6.x", ">= 6.2.1", " 6.2.1 ", "6.2.x"}) {
        EXPECT_TRUE(ruxIsVersionAcceptable("6.2.1", expression)) << expression;
    }
    for (const char *expression : {"^7.0.0", "~6.1.0", "<6.2.1", "6.2.0"}) {
        EXPECT_FALSE(ruxIsVersionAcceptable("6.2.1", expression)) << expression;
    }
}

TEST(VersionRange, HostileInput) {
    const std::string dots(10240, '.'), dashes(10240, '-'), blanks(10240, ' ');
    std::string manyAlternatives;
    while (manyAlternatives.size() < 10240) manyAlternatives += "1.2.3 || ";
    manyAlternatives += "2.0.0";
    std::string manyConjuncts;
    while (manyConjuncts.size() < 10240) manyConjuncts += ">=1.0.0&&";
    manyConjuncts += "<2.0.0";
    const std::string longSuffix = "1.2.3-" + std::string(10240, 'z');
    const std::string hyphens = std::string(5000, ' ') + "-" + std::string(5000, ' ');

    expectCases({
        {"1.2.3", dots.c_str(), false},
        {"1.2.3", dashes.c_str(), false},
        {"1.2.3", blanks.c_str(), false},
        {"1.2.3", hyphens.c_str(), false},
        {"1.2.3", "....", false},
        {"1.2.3", "----", false},
        {"1.2.3", " - ", false},
        {dots.c_str(), "", false},
        {dashes.c_str(), "*", false},
        {"2.0.0", manyAlternatives.c_str(), true},
        {"2.5.0", manyAlternatives.c_str(), false},
        {"1.5.0", manyConjuncts.c_str(), true},
        {"2.5.0", manyConjuncts.c_str(), false},
        {longSuffix.c_str(), "1.2.3-", true},
        {longSuffix.c_str(), "*", false},
        {"1.2.3", (">=" + longSuffix).c_str(), true},
        {"4294967297.0.0", "^1.0.0", true},  // components keep their low 32 bits
        {"0.0.0", ">=4294967296.0.0", true},
        {"1.2.3", "99999999999999999999.0.0", false},
        {"1.2.3", "1 .2.3", true},  // an embedded blank ends up inside a component
        {"1.2.3", "1.2. 3", false},
        {"1. 2.3", "*", false},
    });
}

TEST(VersionRange, DiagnosticsAtLevelFive) {
    char path[] = "/tmp/quor-range-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(ruxStartLogging(std::string(path) + ":4", 0), 0);
    EXPECT_FALSE(ruxIsVersionAcceptable("1.2.3", "garbage"));  // below level 5: silent
    ruxSetLogLevel(5);
    EXPECT_FALSE(ruxIsVersionAcceptable("1.2.3", "garbage"));
    EXPECT_FALSE(ruxIsVersionAcceptable("1.2.3", ">=1.0.0 &&   "));
    ruxStartLogging(std::nullopt, 0);

    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(),
              "error: Cannot match version garbage.x.x\n"
              "error: Bad version expression: \n");
    std::remove(path);
}

TEST(VersionRange, RecordsFromParseVersion) {
    const RuxVersionRecord *beta = parseVersion("1.2.3-beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_TRUE(ruxIsVersionObjAcceptable(beta, "1.2.3-rc"));
    EXPECT_FALSE(ruxIsVersionObjAcceptable(beta, "1.2.3"));
    const RuxVersionRecord *junk = parseVersion("junk");
    EXPECT_FALSE(ruxIsVersionObjAcceptable(junk, ""));

    // A record a C caller filled in by hand, with null texts.
    RuxVersionRecord handMade{};
    handMade.number = 0x100020003ULL;
    handMade.valid = true;
    EXPECT_TRUE(ruxIsVersionObjAcceptable(&handMade, "^1.0.0"));
    EXPECT_FALSE(ruxIsVersionObjAcceptable(&handMade, "<1.2.3"));
}
