// Log settings: destination and level, the levels' range, and the
// texts that are refused rather than taken for a file name.
#include "rux/log.h"

#include <gtest/gtest.h>

// The text splits at its last colon: "/tmp/a:b.log:4" gives "/tmp/a:b.log" and 4, while
// "/tmp/a:b.log" is refused because "b.log" is no number. A refused text comes back whole as the
// destination, with level 0.
TEST(LogSpec, SplitsDestinationAndLevel) {
    struct Case {
        const char *text;
        bool ok;
        const char *destination;
        int level;
    } cases[] = {
        {"stdout:2", true, "stdout", 2},
        {"stderr", true, "stderr", 0},
        {"/tmp/app.log:", true, "/tmp/app.log", 0},
        {"/tmp/a:b.log:4", true, "/tmp/a:b.log", 4},
        {"stdout:99999999999", true, "stdout", RUX_LOG_LEVEL_MAX},
        {"stdout:-5", true, "stdout", RUX_LOG_LEVEL_MIN},
        {"stdout:abc", false, "stdout:abc", 0},
        {"/tmp/a:b.log", false, "/tmp/a:b.log", 0},
        {"stdout:4x", false, "stdout:4x", 0},
    };
    for (const Case &c : cases) {
        std::string destination;
        // No case expects -7, so a level left unset fails the check, on refused texts too.
        int level = -7;
        EXPECT_EQ(ruxParseLogSpec(c.text, &destination, &level), c.ok) << c.text;
        EXPECT_EQ(destination, c.destination) << c.text;
        EXPECT_EQ(level, c.level) << c.text;
    }
}

TEST(LogSpec, LevelsSaturateInsteadOfWrapping) {
    EXPECT_EQ(ruxLogLevelOf("3"), 3);
    EXPECT_EQ(ruxLogLevelOf("3abc"), 3);  // the leading number, as for -3x
    EXPECT_EQ(ruxLogLevelOf(""), 0);
    EXPECT_EQ(ruxLogLevelOf("18446744073709551617"), RUX_LOG_LEVEL_MAX);  // wraps to 1 in 64 bits
    // Wrapped to 64 bits this would be -1.
    EXPECT_EQ(ruxLogLevelOf("-18446744073709551617"), RUX_LOG_LEVEL_MIN);
}

// The level outlives each call, so the order of these steps matters.
TEST(LogSpec, StartingRefusesWhatItCannotUseAndKeepsTheDefault) {
    EXPECT_EQ(ruxStartLogging(std::string("stdout:abc"), 0), RUX_LOG_BAD_LEVEL);
    EXPECT_EQ(ruxGetLogLevel(), 0);
    // The 5 is a valid level, but it must not take effect when the file cannot be opened.
    EXPECT_EQ(ruxStartLogging(std::string("/no/such/dir/x.log:5"), 0), RUX_LOG_CANNOT_OPEN);
    EXPECT_EQ(ruxGetLogLevel(), 0);
    EXPECT_EQ(ruxStartLogging(std::string("stderr:3"), 0), 0);
    EXPECT_EQ(ruxGetLogLevel(), 3);
    // With no spec the level drops from 3 back to 0.
    EXPECT_EQ(ruxStartLogging(std::nullopt, 0), 0);
    EXPECT_EQ(ruxGetLogLevel(), 0);
}
