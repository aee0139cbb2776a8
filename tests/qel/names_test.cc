// Type names as generated migrations spell them, and database URLs as the
// application configuration gives them.
#include "qel/qel_fixture.h"
#include "rux/strings.h"

namespace {

TEST(QelTypes, NamesAndCodesMatchTheHeaderConstants) {
    struct Case {
        int code;
        const char *constant;  // the name after QEL_TYPE_ in quor.h
    } cases[] = {
        {QEL_TYPE_BLOB, "BLOB"},   {QEL_TYPE_BOOL, "BOOL"}, {QEL_TYPE_DATE, "DATE"},
        {QEL_TYPE_FLOAT, "FLOAT"}, {QEL_TYPE_INT, "INT"},   {QEL_TYPE_STRING, "STRING"},
        {QEL_TYPE_TEXT, "TEXT"},
    };
    for (const Case &c : cases) {
        const char *name = qelGetTypeString(c.code);
        ASSERT_NE(name, nullptr) << c.constant;
        EXPECT_EQ(supper(name), c.constant);
        EXPECT_EQ(slower(name), name);
        EXPECT_EQ(qelParseTypeString(name), c.code);
        EXPECT_EQ(qelParseTypeString(c.constant), c.code);
        EXPECT_EQ(qelParseTypeString(stitle(name).c_str()), c.code);
    }
    EXPECT_EQ(QEL_TYPE_INT, 5);
    EXPECT_EQ(QEL_AUTO_INC | QEL_INDEX | QEL_KEY, 7);
}

TEST(QelTypes, TextsThatNameNoType) {
    for (const char *text :
         {"", "integer", "str", "int ", " int", "varchar", "QEL_TYPE_INT", "5"}) {
        EXPECT_LT(qelParseTypeString(text), 0) << text;
    }
    EXPECT_LT(qelParseTypeString(nullptr), 0);
    for (int code : {0, -1, 9, 100}) EXPECT_EQ(qelGetTypeString(code), nullptr) << code;
}

TEST(QelUrl, Parse) {
    struct Case {
        const char *url;
        bool ok;
        const char *provider, *path;
    } cases[] = {
        {"mdb://db/app.mdb", true, "mdb", "db/app.mdb"},
        {"sdb://db/app.sdb", true, "sdb", "db/app.sdb"},
        {"sdb:///var/lib/app.sdb", true, "sdb", "/var/lib/app.sdb"},
        {"mdb://with space/a://b", true, "mdb", "with space/a://b"},
        {"xdb://a", true, "xdb", "a"},  // the provider is checked when opening
        {"mdb://", false, "", ""},
        {"://db/app.mdb", false, "", ""},
        {"mdb:/db/app.mdb", false, "", ""},
        {"db/app.mdb", false, "", ""},
        {"m b://x", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        std::string provider, path;
        EXPECT_EQ(qelParseUrl(c.url, &provider, &path), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(provider, c.provider) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(QelUrl, OpenTakesRelativePathsBelowTheHome) {
    TempDir home, elsewhere;
    QelDatabase *db = qelOpenUrl("mdb://db/app.mdb", home.path, QEL_CREATE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(std::string(db->path), home.join("db/app.mdb"));
    EXPECT_STREQ(db->provider, "mdb");
    qelClose(db);
    EXPECT_TRUE(home.exists("db/app.mdb"));

    db = qelOpenUrl("sdb://" + elsewhere.join("app.sdb"), home.path, QEL_CREATE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(std::string(db->path), elsewhere.join("app.sdb"));
    qelClose(db);
    EXPECT_TRUE(elsewhere.exists("app.sdb"));

    EXPECT_EQ(qelOpenUrl("xdb://app.x", home.path, QEL_CREATE), nullptr);
    EXPECT_EQ(qelOpenUrl("db/app.mdb", home.path, QEL_CREATE), nullptr);
    EXPECT_EQ(qelOpenUrl("mdb://missing.mdb", home.path, 0), nullptr);
}

}  // namespace
