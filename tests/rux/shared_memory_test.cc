// Shared memory is seen by a forked child: what it writes, the parent reads.
#include "rux/shared_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

TEST(SharedMemory, AForkedChildWritesWhatTheParentReads) {
    std::string error;
    auto *counter = static_cast<std::atomic<int> *>(ruxSharedAlloc(sizeof(std::atomic<int>), &error));
    ASSERT_NE(counter, nullptr) << error;
    EXPECT_EQ(counter->load(), 0);  // zeroed
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        counter->fetch_add(41);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    counter->fetch_add(1);
    EXPECT_EQ(counter->load(), 42);
}
