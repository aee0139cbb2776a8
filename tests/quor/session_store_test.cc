// The session store on every provider: sessions found by their id only
// (the table holds its SHA-256, never the id), their values and user kept,
// the lifetimes applied, expired rows swept, and two handles on one
// database (two servers) seeing each other's sessions. Also SHA-256
// against the crypto library.
#include <openssl/sha.h>

#include <set>

#include "qel/qel_fixture.h"
#include "quor/session_hash.h"
#include "quor/session_store.h"

namespace {

class SessionStoreTest : public QelProviderTest {
  protected:
    void TearDown() override {
        quorSessionShiftClock(-shifted);
        QelProviderTest::TearDown();
    }
    void shift(int64_t seconds) {
        quorSessionShiftClock(seconds);
        shifted += seconds;
    }
    QuorSessionRow fresh(const std::string &user = "") const {
        QuorSessionRow row;
        row.user = user;
        row.created = row.seen = quorSessionNow();
        return row;
    }
    int64_t shifted = 0;
    QuorSessionSettings settings;
};

TEST_P(SessionStoreTest, SessionsAreFoundByTheirIdWhichIsStoredOnlyAsAHash) {
    QuorSessionRow row = fresh("alice");
    row.values = {{"cart", "3 apples"}, {"quote", "say \"hi\"\n<b>"}};
    std::string id;
    ASSERT_EQ(quorAddSession(db, &row, &id), 0);
    EXPECT_TRUE(quorIsSessionId(id)) << id;
    EXPECT_FALSE(row.rowId.empty());

    QuorSessionRow found;
    ASSERT_EQ(quorFindSession(db, id, settings, &found), 1);
    EXPECT_EQ(found.rowId, row.rowId);
    EXPECT_EQ(found.user, "alice");
    EXPECT_EQ(found.values, row.values);
    EXPECT_FALSE(found.remember);

    // The table has the id's digest and not the id.
    bool hashed = false;
    for (const auto &cellsOfRow : cells(db, kQuorSessionTable)) {
        for (const std::string &cell : cellsOfRow) {
            EXPECT_EQ(cell.find(id), std::string::npos) << "the session id is stored in the clear";
            if (cell == quorSha256Hex(id)) hashed = true;
        }
    }
    EXPECT_TRUE(hashed);

    // Another id, one letter off, a malformed or an empty one finds nothing.
    std::string other = id;
    other[10] = other[10] == 'a' ? 'b' : 'a';
    for (const std::string &wrong : {other, id.substr(1), id + "0", std::string("' OR 1=1 --"),
                                     std::string()}) {
        QuorSessionRow none;
        EXPECT_EQ(quorFindSession(db, wrong, settings, &none), 0) << wrong;
    }

    // Changed and saved, then removed.
    found.values["cart"] = "4 apples";
    found.user = "bob";
    ASSERT_EQ(quorSaveSession(db, found), 0);
    QuorSessionRow again;
    ASSERT_EQ(quorFindSession(db, id, settings, &again), 1);
    EXPECT_EQ(again.values.at("cart"), "4 apples");
    EXPECT_EQ(again.user, "bob");
    ASSERT_EQ(quorRemoveSession(db, found.rowId), 0);
    EXPECT_EQ(quorFindSession(db, id, settings, &again), 0);
    EXPECT_EQ(quorRemoveSession(db, found.rowId), 0);  // gone already
    EXPECT_EQ(quorSaveSession(db, found), QEL_ERR_NOT_FOUND);  // a save does not bring it back
}

TEST_P(SessionStoreTest, NoTableIsNoSessionAndIdsAreNeverReused) {
    QuorSessionRow none;
    EXPECT_EQ(quorFindSession(db, quorNewSessionId(), settings, &none), 0);
    EXPECT_EQ(columnNames(db, kQuorSessionTable), std::vector<std::string>{"(absent)"});
    std::set<std::string> ids;
    for (int i = 0; i < 20; i++) {
        QuorSessionRow row = fresh();
        std::string id;
        ASSERT_EQ(quorAddSession(db, &row, &id), 0);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(qelCountRecs(db, kQuorSessionTable), 20);
}

TEST_P(SessionStoreTest, LifetimesEndSessionsAndTheSweepRemovesThem) {
    settings.idle = 100;
    settings.lifetime = 1000;
    settings.remember = 5000;
    std::string busy, idle, remembered;
    QuorSessionRow busyRow = fresh("a"), idleRow = fresh("b"), rememberedRow = fresh("c");
    rememberedRow.remember = true;
    ASSERT_EQ(quorAddSession(db, &busyRow, &busy), 0);
    ASSERT_EQ(quorAddSession(db, &idleRow, &idle), 0);
    ASSERT_EQ(quorAddSession(db, &rememberedRow, &remembered), 0);

    // Used every 90 s: alive while younger than its lifetime.
    QuorSessionRow row;
    for (int step = 0; step < 10; step++) {
        shift(90);
        ASSERT_EQ(quorFindSession(db, busy, settings, &row), 1) << step;
        row.seen = quorSessionNow();
        ASSERT_EQ(quorSaveSession(db, row), 0);
    }
    // 900 s on: the idle one is over, found by nobody, and removed.
    EXPECT_EQ(quorFindSession(db, idle, settings, &row), 0);
    EXPECT_EQ(qelCountRecs(db, kQuorSessionTable), 2);
    ASSERT_EQ(quorFindSession(db, remembered, settings, &row), 1);  // unused, but remembered
    shift(100);  // 1000 s: past the lifetime however busy
    EXPECT_EQ(quorFindSession(db, busy, settings, &row), 0);
    ASSERT_EQ(quorFindSession(db, remembered, settings, &row), 1);

    // The sweep removes what nobody asks for any more.
    QuorSessionRow stale = fresh("d");
    std::string staleId, currentId;
    ASSERT_EQ(quorAddSession(db, &stale, &staleId), 0);
    shift(4100);  // 5100 s: past the remembered one's lifetime too
    QuorSessionRow current = fresh("e");
    ASSERT_EQ(quorAddSession(db, &current, &currentId), 0);
    EXPECT_EQ(quorSweepSessions(db, settings, 100), 2);
    EXPECT_EQ(qelCountRecs(db, kQuorSessionTable), 1);
    EXPECT_EQ(quorFindSession(db, currentId, settings, &row), 1);
}

// An mdb file belongs to one handle, so sharing is for the other providers.
class SharedSessionStoreTest : public SessionStoreTest {};

TEST_P(SharedSessionStoreTest, TwoHandlesOnOneDatabaseShareSessions) {
    QelDatabase *second = open(0);
    ASSERT_NE(second, nullptr);
    QuorSessionRow row = fresh("alice");
    std::string id;
    ASSERT_EQ(quorAddSession(db, &row, &id), 0);
    QuorSessionRow seen;
    EXPECT_EQ(quorFindSession(second, id, settings, &seen), 1);
    EXPECT_EQ(seen.user, "alice");
    seen.values["step"] = "2";
    EXPECT_EQ(quorSaveSession(second, seen), 0);
    EXPECT_EQ(quorFindSession(db, id, settings, &seen), 1);
    EXPECT_EQ(seen.values["step"], "2");
    qelClose(second);
}

INSTANTIATE_TEST_SUITE_P(Providers, SessionStoreTest, allProviders(), providerName);
INSTANTIATE_TEST_SUITE_P(Providers, SharedSessionStoreTest, testing::Values("sdb", "pdb"), providerName);

TEST(SessionHash, Sha256MatchesTheCryptoLibrary) {
    std::string text;
    // Lengths around the one- and two-block edges of the padding.
    for (size_t length : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 200, 1000}) {
        text.assign(length, '\0');
        for (size_t i = 0; i < length; i++) text[i] = static_cast<char>('a' + i * 7 % 26);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
        char hex[2 * SHA256_DIGEST_LENGTH + 1];
        for (int i = 0; i < SHA256_DIGEST_LENGTH; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(quorSha256Hex(text), hex) << length;
    }
    EXPECT_EQ(quorSha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
