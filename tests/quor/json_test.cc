// JSON in and out of actions, over a real endpoint: bodies of a JSON type
// parsed, every body that cannot be taken refused with its status and a
// JSON reason, trees and records written typed with the JSON content type,
// and the Accept header's choice between JSON and a page.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "action_fixture.h"
#include "qel/database.h"
#include "quor/handler.h"
#include "quor/request.h"
#include "quor/route.h"
#include "support/raw_http.h"

namespace {

// Echoes what it read: the title, the number of tags and the nested author.
extern "C" void echoJson(QuorRequest *rq) {
    // Without a query parameter the limit is 0, and the cases that send none are still read, so 0
    // does not mean that every body is too large. With ?limit=64 a 113-byte body is refused.
    const char *limit = quorGetParam(rq, "limit", "0");
    const QuorJson *body = quorReadJson(rq, static_cast<size_t>(atoi(limit)));
    // Null means that the body was refused. The action writes nothing itself, yet the refusal
    // tests receive a status and a JSON reason, so quorReadJson has already set the reply by then.
    if (!body) return;
    // Read twice: the same tree, not a second parse.
    if (quorReadJson(rq, 0) != body) quorSetStatus(rq, 500);
    QuorJson *reply = quorNewJson(rq, QUOR_JSON_OBJECT);
    quorSetJsonText(reply, "title", quorGetJson(body, "title"));
    // The count is passed as digits and quorSetJson turns them into a JSON number. A body without
    // tags gives a null node, which counts as 0, so the reply holds "tags":0 and not null.
    quorSetJson(reply, "tags", std::to_string(quorGetJsonCount(quorGetJsonNode(body, "tags"))).c_str());
    // The dotted name creates the author object on the way to its member. It does so for a missing
    // author too, which is why the expected replies hold {"name":null} and not a null author.
    quorSetJsonText(reply, "author.name", quorGetJson(body, "author.name"));
    // quorGetJson hands over text and quorSetJson picks the type again from its spelling: 7 comes
    // back as a number, x as a string, and a missing first tag as null.
    quorSetJson(reply, "first", quorGetJson(body, "tags.0"));
    quorWriteJson(rq, reply);
}

class JsonHttpTest : public ActionHttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        serveActions({{"/api/echo", echoJson}});
    }

    // Sends one request over a connection of its own. An empty type leaves the Content-Type header
    // out altogether, which is a case of its own in the refusal test, and Content-Length counts
    // the bytes of the body, so an empty body announces 0.
    std::optional<RawHttpReply> post(const std::string &target, const std::string &type,
                                     const std::string &body) {
        std::string head = "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
        if (!type.empty()) head += "Content-Type: " + type + "\r\n";
        return rawHttpExchange(port, head + "Content-Length: " + std::to_string(body.size()) +
                                         "\r\n\r\n" + body);
    }
};

// The type is matched without regard to case, its parameters are ignored, and a +json suffix
// counts as JSON. Replies are compared byte for byte, so the members must keep the order in which
// echoJson sets them.
TEST_F(JsonHttpTest, BodiesOfAJsonTypeAreReadAndAnsweredAsJson) {
    const struct {
        const char *type;
        std::string body;
        const char *expected;
    } cases[] = {
        {"application/json",
         R"({"title": "Caf\u00e9 <b>", "tags": ["x", 2], "author": {"name": "Ada"}})",
         R"({"title":"Café <b>","tags":2,"author":{"name":"Ada"},"first":"x"})"},
        {"Application/JSON; charset=utf-8", R"({"tags": [7]})",
         R"({"title":null,"tags":1,"author":{"name":null},"first":7})"},
        {"application/merge-patch+json", R"({"title": "t"})",
         R"({"title":"t","tags":0,"author":{"name":null},"first":null})"},
        // The runtime's relaxed dialect is taken too.
        {"application/json", "{title: 'one', /* note */ tags: [1,],}",
         R"({"title":"one","tags":1,"author":{"name":null},"first":1})"},
    };
    for (const auto &c : cases) {
        auto reply = post("/api/echo", c.type, c.body);
        // The assertion ends the test when no reply came, because the lines after it dereference
        // the optional.
        ASSERT_TRUE(reply) << c.body;
        EXPECT_EQ(reply->status, 200) << c.body;
        EXPECT_EQ(reply->headers["content-type"], "application/json") << c.body;
        EXPECT_EQ(reply->body, c.expected) << c.body;
    }
}

TEST_F(JsonHttpTest, BodiesThatCannotBeTakenAreRefusedWithAReason) {
    // The body is 11 + 100 + 2 = 113 bytes long: above the limit of 64 in the table and below the
    // limit of 200 used after the loop.
    std::string large = R"({"title": ")" + std::string(100, 'x') + R"("})";
    // Positions in a parse error count from 1. In the first case the second line is two spaces,
    // then "tags": [1 2]}, so the bracket stands in column 11, the 1 in column 12 and the
    // unexpected 2 in column 14.
    const struct {
        const char *target;
        const char *type;
        std::string body;
        int status;
        const char *error;
    } cases[] = {
        {"/api/echo", "application/json", "{\"title\": \"a\",\n  \"tags\": [1 2]}", 400,
         R"({"error":"bad JSON: line 2, column 14: expected ',' or ']' but found '2'"})"},
        {"/api/echo", "application/json", R"({"title": "unended)", 400, nullptr},
        {"/api/echo", "application/json", "", 400,
         R"({"error":"the request has no JSON body"})"},
        {"/api/echo", "application/json", "  \r\n", 400,
         R"({"error":"the request has no JSON body"})"},
        {"/api/echo", "text/plain", R"({"title": "a"})", 415,
         R"({"error":"the request body must have the type application/json"})"},
        {"/api/echo", "", R"({"title": "a"})", 415, nullptr},
        {"/api/echo", "application/jsonx", R"({"title": "a"})", 415, nullptr},
        {"/api/echo", "application/x-www-form-urlencoded", "title=a", 415, nullptr},
        {"/api/echo?limit=64", "application/json", large, 413,
         R"({"error":"the JSON body is larger than 64 bytes"})"},
    };
    for (const auto &c : cases) {
        auto reply = post(c.target, c.type, c.body);
        ASSERT_TRUE(reply) << c.body;
        EXPECT_EQ(reply->status, c.status) << c.body;
        EXPECT_EQ(reply->headers["content-type"], "application/json") << c.body;
        if (c.error) {
            EXPECT_EQ(reply->body, c.error) << c.body;
        } else {
            // A case with a null error fixes only the status and the shape of the reply, so the
            // wording of that reason can change without breaking the test.
            EXPECT_NE(reply->body.find(R"({"error":")"), std::string::npos) << reply->body;
        }
    }
    // The same body within the limit is taken.
    auto reply = post("/api/echo?limit=200", "application/json", large);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
}

TEST(Json, AcceptHeaderChoosesBetweenJsonAndAPage) {
    const struct {
        const char *accept;
        int json;
    } cases[] = {
        {nullptr, 0},
        {"application/json", 1},
        {"application/json, text/plain, */*", 1},
        {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", 0},
        {"*/*", 0},
        {"text/html, application/json", 0},
        {"application/json, text/html", 1},
        {"text/html;q=0.5, application/json", 1},
        {"application/json;q=0.4, text/html;q=0.9", 0},
        {"application/json;q=0", 0},
        {"application/*", 1},
        {"text/*, application/json;q=0.9", 0},
    };
    for (const auto &c : cases) {
        QuorRequest rq;
        // The key is written in lower case because the test fills the map directly, with no server
        // in between. A null case leaves the header absent, which is not the same as an empty one.
        if (c.accept) rq.headers["accept"] = c.accept;
        EXPECT_EQ(quorWantsJson(&rq), c.json) << (c.accept ? c.accept : "(none)");
    }
}

TEST(Json, TreesAreBuiltAndReadFromC) {
    QuorRequest rq;
    QuorJson *tree = quorNewJson(&rq, QUOR_JSON_OBJECT);
    ASSERT_NE(tree, nullptr);
    // quorSetJson chooses the type by spelling, and a number keeps the spelling it was given: the
    // output below holds -1.5e3, not -1500. quorSetJsonText always makes a string, so the same
    // word "true" ends up quoted there.
    EXPECT_EQ(quorSetJson(tree, "n", "-1.5e3"), 0);
    EXPECT_EQ(quorSetJson(tree, "word", "007"), 0);  // no JSON number: a string
    EXPECT_EQ(quorSetJson(tree, "yes", "true"), 0);
    EXPECT_EQ(quorSetJson(tree, "none", nullptr), 0);
    EXPECT_EQ(quorSetJsonText(tree, "text", "true"), 0);
    EXPECT_EQ(quorSetJsonText(tree, "deep.er", "\"q\"\n"), 0);
    QuorJson *list = quorNewJson(&rq, QUOR_JSON_ARRAY);
    EXPECT_EQ(quorAddJson(list, tree), 0);
    EXPECT_EQ(quorAddJson(list, list), 0);  // a copy of the list as it was
    // Members with names belong to objects and appended elements to arrays. Each call on the wrong
    // kind returns a negative value and leaves the tree alone, as the exact output below confirms.
    EXPECT_LT(quorSetJson(list, "x", "1"), 0);
    EXPECT_LT(quorAddJson(tree, list), 0);
    EXPECT_EQ(quorNewJson(&rq, QUOR_JSON_STRING), nullptr);
    quorWriteJson(&rq, list);
    EXPECT_EQ(rq.body,
              R"([{"n":-1.5e3,"word":"007","yes":true,"none":null,"text":"true","deep":{"er":"\"q\"\n"}},)"
              R"([{"n":-1.5e3,"word":"007","yes":true,"none":null,"text":"true","deep":{"er":"\"q\"\n"}}]])");

    EXPECT_EQ(quorGetJsonType(list), QUOR_JSON_ARRAY);
    EXPECT_EQ(quorGetJsonCount(list), 2);
    const QuorJson *first = quorGetJsonAt(list, 0);
    // The list holds two elements, so 2 is the first index past the end. Both it and a negative
    // index give null.
    EXPECT_EQ(quorGetJsonAt(list, 2), nullptr);
    EXPECT_EQ(quorGetJsonAt(list, -1), nullptr);
    EXPECT_STREQ(quorGetJsonName(quorGetJsonAt(first, 1)), "word");
    EXPECT_STREQ(quorGetJson(first, "n"), "-1.5e3");
    EXPECT_STREQ(quorGetJson(first, "yes"), "true");
    // A null result covers a JSON null as well as an object, so a caller who must tell them apart
    // has to ask for the node and its type.
    EXPECT_EQ(quorGetJson(first, "none"), nullptr);
    EXPECT_EQ(quorGetJson(first, "deep"), nullptr);  // an object: read it as a node
    EXPECT_STREQ(quorGetJson(quorGetJsonNode(first, "deep"), "er"), "\"q\"\n");
    // The path goes to element 1 of the list, which is the copied list, then to its element 0 and
    // that object's "text". The type is a string although the content reads "true".
    EXPECT_EQ(quorGetJsonType(quorGetJsonNode(list, "1.0.text")), QUOR_JSON_STRING);
    EXPECT_EQ(quorGetJsonNode(first, "missing"), nullptr);
    EXPECT_EQ(quorGetJsonType(nullptr), -1);
    bool typed = false;
    for (const auto &[name, value] : rq.responseHeaders) {
        typed = typed || (name == "Content-Type" && value == "application/json");
    }
    EXPECT_TRUE(typed);
}

TEST(Json, RecordsAreTypedByTheirColumns) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/quor-json-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    QelDatabase *db = qelOpen(std::string(dir) + "/app.sdb", "sdb", QEL_CREATE);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(qelAddTable(db, "post"), 0);
    ASSERT_EQ(qelAddColumn(db, "post", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY), 0);
    const struct {
        const char *name;
        int type;
    } columns[] = {{"title", QEL_TYPE_STRING}, {"views", QEL_TYPE_INT}, {"score", QEL_TYPE_FLOAT},
                   {"draft", QEL_TYPE_BOOL},    {"day", QEL_TYPE_DATE},  {"body", QEL_TYPE_TEXT}};
    for (const auto &c : columns) ASSERT_EQ(qelAddColumn(db, "post", c.name, c.type, 0), 0);
    // The values stand in the order of the columns array, since both are indexed by the same i.
    // The first row fits its types, the second holds nulls next to an empty title, and the third
    // holds texts that its typed columns cannot represent.
    const char *rows[][6] = {
        {"A \"quoted\" <title>", "12", "2.5", "1", "2026-12-31", "line\nbreak"},
        {"", nullptr, nullptr, "0", nullptr, nullptr},
        {"weird", "many", "1e", "maybe", "soon", "é"},
    };
    for (const auto &row : rows) {
        QelRecord *rec = qelCreateRec(db, "post");
        // The id is left unset. The auto-increment column supplies it, which is where the ids 1, 2
        // and 3 in the expected output come from.
        for (size_t i = 0; i < 6; i++) qelSetField(rec, columns[i].name, row[i]);
        ASSERT_GE(qelUpdateRec(db, rec), 0);
        qelFreeRec(db, rec);
    }
    QuorRequest rq;
    QuorJson *list = quorNewJson(&rq, QUOR_JSON_ARRAY);
    for (int i = 0; i < 3; i++) {
        QelRecord *rec = qelReadRecAt(db, "post", i);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(quorAddJsonRecord(&rq, list, rec), 0);
        // The record is freed before the list is written, so the test also requires that the added
        // object does not depend on the record's memory.
        qelFreeRec(db, rec);
    }
    quorWriteJson(&rq, list);
    // A value that does not fit its column is written as a string and not dropped: "many", "1e"
    // and "maybe" stay quoted, while 12, 2.5 and the bool "1" become 12, 2.5 and true. An empty
    // text stays "" and only a null field becomes null.
    EXPECT_EQ(rq.body,
              "[{\"id\":1,\"title\":\"A \\\"quoted\\\" <title>\",\"views\":12,\"score\":2.5,"
              "\"draft\":true,\"day\":\"2026-12-31\",\"body\":\"line\\nbreak\"},"
              "{\"id\":2,\"title\":\"\",\"views\":null,\"score\":null,\"draft\":false,"
              "\"day\":null,\"body\":null},"
              "{\"id\":3,\"title\":\"weird\",\"views\":\"many\",\"score\":\"1e\",\"draft\":\"maybe\","
              "\"day\":\"soon\",\"body\":\"é\"}]");

    QuorRequest one;
    // This looks the record up by its key, whereas the loop above reads by position starting at 0.
    // Key 2 is therefore the row at position 1.
    QelRecord *rec = qelReadRec(db, "post", "2");
    quorWriteJsonRecord(&one, rec);
    qelFreeRec(db, rec);
    EXPECT_EQ(one.body, R"({"id":2,"title":"","views":null,"score":null,"draft":false,"day":null,"body":null})");
    qelClose(db);
    std::filesystem::remove_all(dir);
}

}  // namespace
