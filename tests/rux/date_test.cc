// Dates: formats of a fixed time, and the current local time.
#include "rux/date.h"

#include <gtest/gtest.h>

// Formats one fixed time in UTC, then checks local time under a zone set through TZ, which the
// second test must put back because it belongs to the whole process.
TEST(Date, FormatsAGivenTime) {
    const time_t when = 1451316600;  // 2015-12-28 15:30:00 UTC
    struct Case {
        const char *format;
        const char *text;
    } cases[] = {
        {"%Y%m%d%H%M%S", "20151228153000"}, {"%Y-%m-%d", "2015-12-28"},
        {nullptr, "2015-12-28 15:30:00"},   {"", ""},
        {"literal %%", "literal %"},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxFormatDate(c.format, when, true), c.text) << c.format;
    std::string wide(500, 'x');
    EXPECT_EQ(ruxFormatDate((wide + "%Y").c_str(), when, true), wide + "2015");
}

TEST(Date, LocalTimeFollowsTheTimeZone) {
    const char *saved = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string previous = saved ? saved : "";
    setenv("TZ", "QRX+5", 1);  // five hours west of UTC, no zone files needed
    tzset();
    EXPECT_EQ(ruxFormatDate("%Y%m%d%H%M%S", 1451316600), "20151228103000");
    // The second may change during the call, so the stamp may match the time before or after it,
    // each shifted five hours to imitate the zone.
    time_t before = time(nullptr);
    std::string stamp = ruxGetDate("%Y%m%d%H%M%S");
    time_t after = time(nullptr);
    EXPECT_TRUE(stamp == ruxFormatDate("%Y%m%d%H%M%S", before - 5 * 3600, true) ||
                stamp == ruxFormatDate("%Y%m%d%H%M%S", after - 5 * 3600, true))
        << stamp;
    if (saved) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
