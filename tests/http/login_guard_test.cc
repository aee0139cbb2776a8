// The failed-login guard: slowing past half the limit, blocking at the
// limit, the block running out, periods starting afresh, and the bounded
// address table.
#include "http/login_guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(LoginGuard, SlowsThenBlocksUntilTheBlockRunsOut) {
    HttpLoginGuard guard;
    HttpLoginLimits limits{6, 60, 30};
    const int delays[] = {0, 0, 0, 250, 500};  // past half of 6: 250 ms more each
    for (int delay : delays) {
        EXPECT_EQ(httpLoginBlocked(guard, "10.0.0.1"), 0);
        EXPECT_EQ(httpLoginFailed(guard, "10.0.0.1", limits), delay);
    }
    EXPECT_EQ(httpLoginFailed(guard, "10.0.0.1", limits), 0);  // the sixth blocks
    EXPECT_EQ(httpLoginBlocked(guard, "10.0.0.1"), 30);
    EXPECT_EQ(httpLoginBlocked(guard, "10.0.0.2"), 0) << "another address is not blocked";

    httpGuardShiftClock(29);
    EXPECT_EQ(httpLoginBlocked(guard, "10.0.0.1"), 1);
    httpGuardShiftClock(1);
    EXPECT_EQ(httpLoginBlocked(guard, "10.0.0.1"), 0);
    // Counting starts afresh after the block.
    EXPECT_EQ(httpLoginFailed(guard, "10.0.0.1", limits), 0);
}

TEST(LoginGuard, FailuresOfAnEarlierPeriodNoLongerCount) {
    HttpLoginGuard guard;
    HttpLoginLimits limits{4, 60, 300};
    for (int i = 0; i < 3; i++) httpLoginFailed(guard, "::1", limits);
    httpGuardShiftClock(61);
    for (int i = 0; i < 3; i++) httpLoginFailed(guard, "::1", limits);
    EXPECT_EQ(httpLoginBlocked(guard, "::1"), 0);
    httpLoginFailed(guard, "::1", limits);
    EXPECT_GT(httpLoginBlocked(guard, "::1"), 0);
}

TEST(LoginGuard, TableStaysBoundedAndKeepsBlockedAddresses) {
    HttpLoginGuard guard;
    HttpLoginLimits limits{1, 60, 600};
    httpLoginFailed(guard, "blocked", limits);  // blocked at once
    HttpLoginLimits counting{100, 60, 600};
    httpGuardShiftClock(120);  // the blocked entry's period is over, its block is not
    for (size_t i = 0; i < HTTP_GUARD_ADDRESSES + 50; i++) {
        httpLoginFailed(guard, "a" + std::to_string(i), counting);
    }
    EXPECT_LE(httpGuardAddressCount(guard), HTTP_GUARD_ADDRESSES);
    EXPECT_GT(httpLoginBlocked(guard, "blocked"), 0) << "a block was dropped for room";
}

// Workers are forked after the guard is made: a block one of them records
// holds in every other.
TEST(LoginGuard, FailuresCountedInAForkedProcessBlockInTheParent) {
    HttpLoginGuard guard;
    HttpLoginLimits limits{3, 60, 600};
    httpLoginFailed(guard, "10.1.1.1", limits);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        httpLoginFailed(guard, "10.1.1.1", limits);
        httpLoginFailed(guard, "10.1.1.1", limits);  // the third blocks
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_GT(httpLoginBlocked(guard, "10.1.1.1"), 0);
    EXPECT_EQ(httpGuardAddressCount(guard), 1u);
}
