// The insertion-ordered hash: order survives replacing and removing, and
// copies and moves keep a working index.
#include "rux/hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Collects the keys in iteration order, so comparing the result with a vector checks the order and
// also that no entry is missing or extra.
template <typename V>
std::vector<std::string> keys(const RuxHash<V> &hash) {
    std::vector<std::string> out;
    for (const auto &[key, value] : hash) out.push_back(key);
    return out;
}

}  // namespace

TEST(RuxHash, KeepsInsertionOrderThroughReplaceAndRemove) {
    RuxHash<int> hash;
    EXPECT_TRUE(hash.empty());
    hash.add("/app/controllers/post.c", 0);
    hash.add("/app/dist", 0);
    hash.add("/app/views", 0);
    // add() gives back the value now stored under the key, here the new 7 and not the old 0.
    EXPECT_EQ(hash.add("/app/dist", 7), 7);  // replaced where it stands
    EXPECT_EQ(keys(hash),
              (std::vector<std::string>{"/app/controllers/post.c", "/app/dist", "/app/views"}));
    ASSERT_NE(hash.lookup("/app/dist"), nullptr);
    EXPECT_EQ(*hash.lookup("/app/dist"), 7);
    // A stored key must match as a whole: "/app" is the start of all three keys but is not an
    // entry itself.
    EXPECT_EQ(hash.lookup("/app"), nullptr);
    EXPECT_FALSE(hash.contains("/app"));

    EXPECT_TRUE(hash.remove("/app/controllers/post.c"));
    EXPECT_FALSE(hash.remove("/app/controllers/post.c"));
    EXPECT_FALSE(hash.contains("/app/controllers/post.c"));
    hash.add("/app/controllers/post.c", 1);  // a removed key comes back at the end
    EXPECT_EQ(keys(hash),
              (std::vector<std::string>{"/app/dist", "/app/views", "/app/controllers/post.c"}));
    EXPECT_EQ(hash.size(), 3u);

    // Values change in place while iterating (as match marks do).
    for (auto &[key, mark] : hash) mark = static_cast<int>(key.size());
    // The loop above stored each key's length through the reference, and "/app/views" has 10
    // characters.
    EXPECT_EQ(*hash.lookup("/app/views"), 10);

    hash.clear();
    EXPECT_TRUE(hash.empty());
    EXPECT_EQ(hash.lookup("/app/views"), nullptr);
}

TEST(RuxHash, LargeTableLooksUpEveryKey) {
    RuxHash<std::string> hash;
    for (int i = 0; i < 2000; i++) hash.add("key" + std::to_string(i), std::to_string(i));
    // Taking out every even key leaves 1000 odd ones with gaps throughout the insertion order, so
    // lookups must still find entries whose neighbours are gone.
    for (int i = 0; i < 2000; i += 2) ASSERT_TRUE(hash.remove("key" + std::to_string(i)));
    ASSERT_EQ(hash.size(), 1000u);
    // The survivors must come out as key1, key3, key5 and so on, each still paired with its own
    // value.
    int expected = 1;
    for (const auto &[key, value] : hash) {
        EXPECT_EQ(key, "key" + std::to_string(expected));
        EXPECT_EQ(value, std::to_string(expected));
        expected += 2;
    }
    // Removed keys must stay absent just as the remaining ones must be found, so both halves are
    // probed.
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(hash.contains("key" + std::to_string(i)), i % 2 == 1) << i;
    }
}

TEST(RuxHash, CopiesAndMovesKeepWorkingIndex) {
    RuxHash<std::string> copy;
    RuxHash<std::string> moved;
    {
        RuxHash<std::string> source;
        source.add("a", "1");
        source.add("b", "2");
        copy = source;
        RuxHash<std::string> constructed(source);
        // Changing the source after both copies were taken shows that they share no entries with
        // it: they still hold "1" for "a" and still have "b".
        source.add("a", "changed");
        source.remove("b");
        EXPECT_EQ(*constructed.lookup("a"), "1");
        moved = std::move(constructed);
    }
    // The sources are gone: the index must not refer to their keys.
    for (auto *hash : {&copy, &moved}) {
        ASSERT_NE(hash->lookup("a"), nullptr);
        EXPECT_EQ(*hash->lookup("a"), "1");
        ASSERT_NE(hash->lookup("b"), nullptr);
        // Lookups alone would not show that the index can still be updated. Removing "a" and
        // adding "c" must leave b, c in that order.
        EXPECT_TRUE(hash->remove("a"));
        hash->add("c", "3");
        EXPECT_EQ(keys(*hash), (std::vector<std::string>{"b", "c"}));
    }
    // A const reference makes this call use the const form of lookup().
    const RuxHash<std::string> &constant = copy;
    ASSERT_NE(constant.lookup("c"), nullptr);
    EXPECT_EQ(*constant.lookup("c"), "3");
}
