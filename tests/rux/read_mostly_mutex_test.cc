// The read-mostly mutex: readers hold it together, a writer waits for the
// readers inside and keeps new ones out until it is done, and no reader ever
// sees a write half made, with more threads than the mutex has slots.
#include "rux/read_mostly_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ReadMostlyMutex, ReadersShareAndAWriterWaitsForThemAndKeepsThemOut) {
    RuxReadMostlyMutex mutex;
    std::shared_lock first(mutex);
    auto second = std::async(std::launch::async, [&] { std::shared_lock lock(mutex); });
    EXPECT_EQ(second.wait_for(5s), std::future_status::ready) << "a reader waited for a reader";

    std::atomic<bool> writing{false};
    auto writer = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        writing = true;
        std::this_thread::sleep_for(100ms);
        writing = false;
    });
    EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout) << "the writer did not wait";
    first.unlock();
    while (!writing && writer.wait_for(0s) != std::future_status::ready) std::this_thread::yield();
    auto late = std::async(std::launch::async, [&] {
        std::shared_lock lock(mutex);
        return writing.load();
    });
    EXPECT_FALSE(late.get()) << "a reader came in while the writer was inside";
    writer.get();
}

// Writers keep two counts equal; readers, more of them than there are slots,
// must always find them equal.
TEST(ReadMostlyMutex, ReadersNeverSeeAHalfMadeWrite) {
    RuxReadMostlyMutex mutex;
    long a = 0, b = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; i++) {
        threads.emplace_back([&] {
            while (!stop) {
                std::shared_lock lock(mutex);
                if (a != b) torn++;
                reads++;
            }
        });
    }
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&] {
            for (int n = 0; n < 2000; n++) {
                std::unique_lock lock(mutex);
                a++;
                std::this_thread::yield();
                b++;
            }
        });
    }
    threads[20].join();
    threads[21].join();
    stop = true;
    for (int i = 0; i < 20; i++) threads[i].join();
    EXPECT_EQ(a, 4000);
    EXPECT_EQ(b, 4000);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
