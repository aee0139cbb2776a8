// The relaxed-JSON tree: what the parser accepts and the exact place of what
// it rejects, the strict text the writer gives, dotted-key access, merging,
// and saving without ever leaving a half-written file.
#include "rux/json.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "rux/files.h"

namespace {

// A text that does not parse is recorded as a failure, with the parser's message, but does not end
// the test. The caller then gets an empty default node and carries on.
Json parse(std::string_view text) {
    std::string error;
    auto tree = ruxParseJsonEx(text, &error);
    EXPECT_TRUE(tree) << text << ": " << error;
    return tree ? *tree : Json{};
}

// Equal trees, except that a list word which is not a JSON literal may have
// become the string of the same text (which is how the writer keeps output
// strict).
bool sameData(const Json &a, const Json &b) {
    // Gives the type to compare by. The literal debug counts as a string, while true or 12 stays a
    // literal, so the string "12" still differs from the number 12.
    auto kind = [](const Json &n) {
        bool word = n.type == JsonType::Literal && !ruxIsJsonLiteral(n.value);
        return word ? JsonType::String : n.type;
    };
    // Only the type is compared loosely. Names and texts must match exactly, and children are
    // compared by position, so a changed member order counts as a difference.
    if (kind(a) != kind(b) || a.name != b.name || a.value != b.value) return false;
    if (a.children.size() != b.children.size()) return false;
    for (size_t i = 0; i < a.children.size(); i++) {
        if (!sameData(a.children[i], b.children[i])) return false;
    }
    return true;
}

// A configuration written the way people write them by hand.
const char *kConfig = R"(// Application configuration
{
    name: 'blog',
    title: "Blog \"Engine\"",
    version: 1.2.3,
    http: {
        auth: { realm: 'example.com', users: {}, roles: { admin: [ edit, view ], }, },
        listen: [ 'http://127.0.0.1:4100', "https://:4443" ],
        limits: { body: 100000, debug: true, ratio: -1.5e3 },
        $ref: '#/defs', my-key: null, 9lives: cat,   /* block
        comment */
    },
    quor: { generate: { controller: 'templates/controller.c' } },
    empty: [],
}
)";

}  // namespace

// Each text is parsed and written back without indentation, so the second column shows both what
// was understood and how it is normalized. In "{a:1, b:2, a:3}" the later value wins but keeps the
// first position. A single slash belongs to a word, while two slashes end it and start a comment.
// A leading UTF-8 byte order mark is skipped.
TEST(JsonParse, AcceptsRelaxedText) {
    struct Case {
        const char *text, *strict;
    } cases[] = {
        {"{}", "{}"},
        {" \n\t[ ] \n", "[]"},
        {R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})"},
        {"{a:1,b:'x',c:\"y\"}", R"({"a":1,"b":"x","c":"y"})"},
        {"{ 'single': 'it\\'s \"so\"' }", R"({"single":"it's \"so\""})"},
        {"[ a, b ]", R"(["a","b"])"},
        {"{mode: debug}", R"({"mode":"debug"})"},
        {"{a: [1,2,], b: {c: true,},}", R"({"a":[1,2],"b":{"c":true}})"},
        {"// head\n{ /* in */ a: 1 // tail\n }\n/* end */", R"({"a":1})"},
        {"{ $ref: 1, my-key: 2, a.b: 3, 9lives: 4, café: 5 }",
         R"({"$ref":1,"my-key":2,"a.b":3,"9lives":4,"café":5})"},
        {"{a:1, b:2, a:3}", R"({"a":3,"b":2})"},
        {R"("\n\t\"\\\/\u00e9\u20ac\ud83d\ude00")", "\"\\n\\t\\\"\\\\/é€😀\""},
        {R"('\u0001\u001F')", R"("\u0001\u001f")"},
        {"42", "42"},
        {"'x'", R"("x")"},
        {"null", "null"},
        {"[-1.5e3, 0, true, false]", "[-1.5e3,0,true,false]"},
        {"[/api/v1, a/b// comment\n]", R"(["/api/v1","a/b"])"},
        {"\xef\xbb\xbf{a:1}", R"({"a":1})"},
        {R"({"a":{"b":{"c":[1,{"d":null}]}}})", R"({"a":{"b":{"c":[1,{"d":null}]}}})"},
        {"[\"tab\there\"]", R"(["tab\there"])"},
    };
    for (const auto &c : cases) {
        // Starts with some text in it, so that the check for "" below proves a successful parse
        // clears the message.
        std::string error = "unchanged";
        auto tree = ruxParseJsonEx(c.text, &error);
        ASSERT_TRUE(tree) << c.text << ": " << error;
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(ruxJsonToString(*tree, 0), c.strict) << c.text;
    }
}

// Quoting decides the type: 'debug' is a string, while the bare debug is a literal with the same
// text. Containers have an empty value and keep their content in children.
TEST(JsonParse, GivesNodeTypes) {
    Json tree = parse("{s: 'debug', w: debug, n: 12, o: {}, a: [x]}");
    ASSERT_EQ(tree.children.size(), 5u);
    struct Want {
        const char *name;
        JsonType type;
        const char *value;
    } want[] = {
        {"s", JsonType::String, "debug"}, {"w", JsonType::Literal, "debug"},
        {"n", JsonType::Literal, "12"},   {"o", JsonType::Object, ""},
        {"a", JsonType::Array, ""},
    };
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(tree.children[i].name, want[i].name);
        EXPECT_EQ(tree.children[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(tree.children[i].value, want[i].value) << want[i].name;
    }
    // Array items carry no name; only object members do.
    EXPECT_EQ(tree.children[4].children[0].name, "");
    EXPECT_EQ(parse("'x'").type, JsonType::String);
}

TEST(JsonParse, LaterDuplicateReplacesInFirstPlace) {
    // Large enough that the parser indexes the members.
    std::string text = "{";
    for (int i = 0; i < 40; i++) text += sfmt("k%d: %d, ", i, i);
    // Both repeated keys must land on their existing entries, k3 at index 3 and k39 at index 39,
    // so the count stays at 40. The new value may be of another type: k39 turns from a number into
    // an object.
    text += "k3: 'last', k39: {x: 1} }";
    Json tree = parse(text);
    ASSERT_EQ(tree.children.size(), 40u);
    EXPECT_EQ(tree.children[3].name, "k3");
    EXPECT_EQ(tree.children[3].value, "last");
    EXPECT_EQ(tree.children[3].type, JsonType::String);
    EXPECT_EQ(tree.children[39].type, JsonType::Object);
    // The neighbour of a replaced member is untouched.
    EXPECT_EQ(tree.children[4].value, "4");
}

TEST(JsonParse, RejectsBadTextWithItsPosition) {
    struct Case {
        std::string text;
        const char *error;
    } cases[] = {
        {"", "line 1, column 1: unexpected end of input"},
        {"  \n", "line 2, column 1: unexpected end of input"},
        {"{\n  a: 1,\nb: [1]]\n}", "line 3, column 7: expected ',' or '}' but found ']'"},
        {"{ \"title\": \"Blog", "line 1, column 12: unterminated string"},
        {"{a:\n  'x\n'}", "line 2, column 3: unterminated string"},
        {"'ends \\", "line 1, column 1: unterminated string"},
        {"{a 1}", "line 1, column 4: expected ':' but found '1'"},
        {"{a:1 b:2}", "line 1, column 6: expected ',' or '}' but found 'b'"},
        {"[1 2]", "line 1, column 4: expected ',' or ']' but found '2'"},
        {"{,}", "line 1, column 2: expected a key or '}' but found ','"},
        {"{a:1,,}", "line 1, column 6: expected a key or '}' but found ','"},
        {"[,]", "line 1, column 2: expected a value but found ','"},
        {"[1,,2]", "line 1, column 4: expected a value but found ','"},
        {"{a:}", "line 1, column 4: expected a value but found '}'"},
        {"{:1}", "line 1, column 2: expected a key or '}' but found ':'"},
        {"{\"a\"", "line 1, column 5: unexpected end of input"},
        {"[1,", "line 1, column 4: unexpected end of input"},
        {"{} x", "line 1, column 4: expected end of input but found 'x'"},
        {"{}}", "line 1, column 3: expected end of input but found '}'"},
        {"[1] // c\n]", "line 2, column 1: expected end of input but found ']'"},
        {std::string("{}\0", 3), "line 1, column 3: expected end of input but found byte 0x00"},
        {"[\x01]", "line 1, column 2: expected a value but found byte 0x01"},
        {"/* open", "line 1, column 1: unterminated comment"},
        {"{a: 1 /* x", "line 1, column 7: unterminated comment"},
        {"'bad \\q'", "line 1, column 6: invalid escape '\\q'"},
        {"'\\u12'", "line 1, column 2: invalid \\u escape"},
        {"'\\u12", "line 1, column 2: invalid \\u escape"},
        {"'\\ud800'", "line 1, column 2: unpaired surrogate in \\u escape"},
        {"'\\udc00'", "line 1, column 2: unpaired surrogate in \\u escape"},
        {"'\\ud800\\u0041'", "line 1, column 2: unpaired surrogate in \\u escape"},
        {"\"mixed'", "line 1, column 1: unterminated string"},
        {std::string(513, '['), "line 1, column 513: nesting deeper than 512 levels"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(ruxParseJsonEx(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // The form without an error argument must reject the same texts.
        EXPECT_FALSE(ruxParseJson(c.text)) << c.text;
    }
    // 512 levels are the most the parser takes. The last case above has one more and fails at the
    // 513th bracket.
    std::string deepest = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(ruxParseJson(deepest));
}

TEST(JsonParse, SurvivesTruncatedAndMangledText) {
    // Every proper prefix of an object text is incomplete (but for "/", a
    // list word).
    std::string text = kConfig;
    // The loop stops short of this last brace, so the outer object is still open in each prefix it
    // tries.
    size_t close = text.rfind('}');
    // One character leaves just "/", which parses as a word. Two leave "//", a comment with no
    // value after it, and from there on parsing must fail.
    EXPECT_TRUE(ruxParseJson(text.substr(0, 1)));
    for (size_t n = 2; n < close; n++) {
        std::string error;
        EXPECT_FALSE(ruxParseJsonEx(text.substr(0, n), &error)) << n;
        EXPECT_TRUE(error.starts_with("line ")) << n << ": " << error;
    }
    // Whatever a mangled text parses to must serialize to text that parses
    // back to the same data.
    uint32_t seed = 12345;
    // A small linear congruential generator. The unsigned product wraps at 32 bits, and the upper
    // 16 bits are returned. With the fixed seed the same mangled texts come up on each run, so a
    // failure can be repeated.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    // Mostly characters that mean something to the parser, so that overwriting with them tends to
    // change the structure rather than just a word.
    const char bytes[] = "{}[],:'\"\\/*\n ax1u";
    for (int round = 0; round < 2000; round++) {
        std::string mangled = text;
        for (int k = 0; k < 3; k++) {
            // Overwrites a byte and never changes the length. The three positions may coincide,
            // and the -1 keeps the array's terminating NUL from being picked.
            mangled[next() % mangled.size()] = bytes[next() % (sizeof(bytes) - 1)];
        }
        auto tree = ruxParseJson(mangled);
        // Rejecting a mangled text is a fine outcome; only what the parser accepts has to survive
        // being written and read again.
        if (!tree) continue;
        auto again = ruxParseJson(ruxJsonToString(*tree, JSON_PRETTY));
        ASSERT_TRUE(again) << mangled;
        EXPECT_TRUE(sameData(*tree, *again)) << mangled;
    }
}

// The strict text must parse to the same data, and writing that result must give the identical
// text, so a second pass changes nothing. sameData() is needed because bare words such as edit and
// view come back as strings.
TEST(JsonWrite, RoundTripKeepsData) {
    Json tree = parse(kConfig);
    for (int flags : std::initializer_list<int>{0, JSON_PRETTY}) {
        std::string strict = ruxJsonToString(tree, flags);
        Json again = parse(strict);
        EXPECT_TRUE(sameData(tree, again)) << strict;
        EXPECT_EQ(ruxJsonToString(again, flags), strict);
    }
    // Strings are given without quotes and with their escapes resolved. The 1 in
    // "http.auth.roles.admin.1" picks the second item of the array.
    EXPECT_EQ(ruxGetJson(tree, "title"), "Blog \"Engine\"");
    EXPECT_EQ(ruxGetJson(tree, "version"), "1.2.3");
    EXPECT_EQ(ruxGetJson(tree, "http.auth.roles.admin.1"), "view");
    EXPECT_EQ(ruxGetJson(tree, "http.9lives"), "cat");
}

// The tree is built by hand, so it can hold literals such as an empty one that no text would parse
// to.
TEST(JsonWrite, OutputIsStrict) {
    Json tree = jsonObject();
    // Takes the value by copy, names it and moves it into the tree, in the order of the calls. The
    // output below depends on that order.
    auto member = [&tree](const char *name, Json value) {
        value.name = name;
        tree.children.push_back(std::move(value));
    };
    member("say \"hi\"\n", jsonString("a\\b\"c\x01\x1f\t\r\b\f/é"));
    // Words that are not JSON literals are quoted, and an empty literal becomes "", since writing
    // nothing would leave a gap between commas.
    member("words", jsonArray({jsonLiteral("debug"), jsonLiteral("1.2.3"), jsonLiteral("")}));
    // All of these fit the JSON grammar and are written bare with their spelling kept: -0 and
    // -2.5E-3 are not reformatted.
    member("numbers",
           jsonArray({jsonLiteral("0"), jsonLiteral("-0"), jsonLiteral("1e5"),
                      jsonLiteral("-2.5E-3"), jsonLiteral("true"), jsonLiteral("null")}));
    // Each of these looks like a number or keyword but breaks the JSON grammar: a plus sign, a
    // leading zero, no digit before or after the point, an empty exponent or the wrong case. They
    // must come out quoted.
    member("not numbers", jsonArray({jsonLiteral("+1"), jsonLiteral("01"), jsonLiteral(".5"),
                                     jsonLiteral("1."), jsonLiteral("0x10"), jsonLiteral("NaN"),
                                     jsonLiteral("1e"), jsonLiteral("True"), jsonLiteral("-")}));
    EXPECT_EQ(ruxJsonToString(tree, 0),
              R"({"say \"hi\"\n":"a\\b\"c\u0001\u001f\t\r\b\f/é",)"
              R"("words":["debug","1.2.3",""],)"
              R"("numbers":[0,-0,1e5,-2.5E-3,true,null],)"
              R"("not numbers":["+1","01",".5","1.","0x10","NaN","1e","True","-"]})");
    // Object children keep their names only inside objects.
    EXPECT_EQ(ruxJsonToString(jsonArray({tree.children[1]}), 0), R"([["debug","1.2.3",""]])");
}

// Empty containers stay on one line at any depth, and no newline follows the last brace;
// ruxSaveJson() output has one.
TEST(JsonWrite, PrettyIndentsFourSpaces) {
    Json tree = parse("{a: 1, b: [x, {}], c: {d: [], e: {f: null}}}");
    EXPECT_EQ(ruxJsonToString(tree, JSON_PRETTY),
              "{\n"
              "    \"a\": 1,\n"
              "    \"b\": [\n"
              "        \"x\",\n"
              "        {}\n"
              "    ],\n"
              "    \"c\": {\n"
              "        \"d\": [],\n"
              "        \"e\": {\n"
              "            \"f\": null\n"
              "        }\n"
              "    }\n"
              "}");
    EXPECT_EQ(ruxJsonToString(jsonObject(), JSON_PRETTY), "{}");
    EXPECT_EQ(ruxJsonToString(tree, 0), R"({"a":1,"b":["x",{}],"c":{"d":[],"e":{"f":null}}})");
}

// A scalar gives its text and a container its strict JSON without indentation. A member holding
// null gives the text "null", which differs from the nullopt of a key that leads nowhere. Array
// items need an index within range, and an empty part, as in "http..auth" or "name.", matches
// nothing.
TEST(JsonPath, GetsByDottedKey) {
    Json tree = parse(kConfig);
    struct Case {
        const char *key;
        Text value;
    } cases[] = {
        {"name", "blog"},
        {"http.auth.realm", "example.com"},
        {"http.listen.0", "http://127.0.0.1:4100"},
        {"http.listen.1", "https://:4443"},
        {"http.limits.debug", "true"},
        {"http.my-key", "null"},
        {"http.auth.roles", R"({"admin":["edit","view"]})"},
        {"empty", "[]"},
        {"http.listen.2", std::nullopt},
        {"http.listen.x", std::nullopt},
        {"http.listen.-1", std::nullopt},
        {"name.sub", std::nullopt},
        {"missing", std::nullopt},
        {"http..auth", std::nullopt},
        {".name", std::nullopt},
        {"name.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxGetJson(tree, c.key), c.value) << c.key;

    // The cast selects the overload for const trees; the call for realm below uses the other one.
    const Json *listen = ruxGetJsonObj(static_cast<const Json &>(tree), "http.listen");
    ASSERT_NE(listen, nullptr);
    EXPECT_EQ(listen->type, JsonType::Array);
    EXPECT_EQ(listen->children.size(), 2u);
    Json *realm = ruxGetJsonObj(tree, "http.auth.realm");
    ASSERT_NE(realm, nullptr);
    // The pointer refers to the node inside the tree, so the change must be visible to the next
    // lookup.
    realm->value = "changed";
    EXPECT_EQ(ruxGetJson(tree, "http.auth.realm"), "changed");
    EXPECT_EQ(ruxGetJsonObj(tree, "http.nothing"), nullptr);
}

// The text decides the type. A valid JSON literal stays one, and text starting with a bracket or
// brace becomes a container if it parses. Anything else is kept as a string, so "[oops" and "007"
// are not errors, and the space in " [1]" makes it a string too.
TEST(JsonPath, SetInfersTypeFromText) {
    struct Case {
        const char *value;
        JsonType type;
        const char *strict;
    } cases[] = {
        {"true", JsonType::Literal, "true"},
        {"null", JsonType::Literal, "null"},
        {"12", JsonType::Literal, "12"},
        {"-1.5e2", JsonType::Literal, "-1.5e2"},
        {"debug", JsonType::String, R"("debug")"},
        {"1.2.3", JsonType::String, R"("1.2.3")"},
        {"007", JsonType::String, R"("007")"},
        {"", JsonType::String, R"("")"},
        {"[a, 2]", JsonType::Array, R"(["a",2])"},
        {"{x: {y: 1}}", JsonType::Object, R"({"x":{"y":1}})"},
        {"[oops", JsonType::String, R"("[oops")"},
        {"{", JsonType::String, R"("{")"},
        {" [1]", JsonType::String, R"(" [1]")"},
    };
    for (const auto &c : cases) {
        Json tree = parse("{keep: 1}");
        // There is no member a yet, so the call must also create the object that holds b.
        ASSERT_EQ(ruxSetJson(tree, "a.b", c.value, 0), 0) << c.value;
        const Json *node = ruxGetJsonObj(tree, "a.b");
        ASSERT_NE(node, nullptr) << c.value;
        EXPECT_EQ(node->type, c.type) << c.value;
        EXPECT_EQ(node->name, "b");
        EXPECT_EQ(ruxJsonToString(tree, 0), sfmt(R"({"keep":1,"a":{"b":%s}})", c.strict))
            << c.value;
    }
}

// A replaced member keeps its position: b stays second although it was set last. The list has two
// items, so index 2 appends, while "list.1.deep" would have to go through the string y and fails.
TEST(JsonPath, SetReplacesInPlaceAndAddressesItems) {
    Json tree = parse("{a: 1, b: 2, list: [x, y], c: 3}");
    EXPECT_EQ(ruxSetJson(tree, "b", "9", 0), 0);
    EXPECT_EQ(ruxSetJson(tree, "list.0", "z", 0), 0);
    EXPECT_EQ(ruxSetJson(tree, "list.2", "w", 0), 0);  // one past the end appends
    EXPECT_EQ(ruxSetJson(tree, "list.1.deep", "v", 0), -1);
    EXPECT_EQ(ruxJsonToString(tree, 0), R"({"a":1,"b":9,"list":["z","y","w"],"c":3})");
}

// A failed call must leave no trace, not even objects made along the way, hence the comparison
// with the text taken before. Index 5 is refused because it would leave a gap after the two items.
TEST(JsonPath, SetFailsThroughNonObjectsAndBadKeys) {
    Json tree = parse("{name: 'blog', list: [1, 2], n: null}");
    const std::string before = ruxJsonToString(tree, 0);
    for (const char *key : {"name.x", "name.x.y", "n.x", "list.x", "list.5", "list.3.x", "list.-1",
                            "a..b", ".a", "a.", "", "."}) {
        EXPECT_LT(ruxSetJson(tree, key, "1", 0), 0) << key;
        // The form that takes a ready node must refuse the same keys.
        EXPECT_LT(ruxSetJsonObj(tree, key, jsonObject()), 0) << key;
        EXPECT_EQ(ruxJsonToString(tree, 0), before) << key;
    }
    // A root that is itself a scalar cannot take members and must not be turned into an object.
    Json scalar = jsonString("x");
    EXPECT_LT(ruxSetJson(scalar, "a", "1", 0), 0);
    EXPECT_EQ(scalar, jsonString("x"));
}

TEST(JsonPath, SetObjMakesPathsAndReplaces) {
    Json config = parse("{ http: { auth: { realm: 'r' } } }");
    auto user = ruxParseJson("{password:'h1',roles:[admin,user]}");
    ASSERT_TRUE(user);
    // Only realm exists under auth, so users is created on the way to alice.
    ASSERT_EQ(ruxSetJsonObj(config, "http.auth.users.alice", *user), 0);
    EXPECT_EQ(ruxGetJson(config, "http.auth.users.alice.password"), "h1");
    EXPECT_EQ(ruxGetJson(config, "http.auth.users.alice.roles.1"), "user");
    // The whole object is replaced by a string; none of its former members may remain.
    ASSERT_EQ(ruxSetJsonObj(config, "http.auth.users.alice", jsonString("gone")), 0);
    ASSERT_EQ(ruxSetJsonObj(config, "http.auth.roles.admin", jsonArray({jsonLiteral("edit")})), 0);
    EXPECT_EQ(
        ruxJsonToString(config, 0),
        R"({"http":{"auth":{"realm":"r","users":{"alice":"gone"},"roles":{"admin":["edit"]}}}})");
}

// Later items move down to close the gap: once y is gone, z has index 1.
TEST(JsonPath, RemovesMembersAndItems) {
    Json tree = parse("{a: 1, b: {c: 2, d: 3}, list: [x, y, z], e: 4}");
    EXPECT_EQ(ruxRemoveJson(tree, "b.c"), 0);
    EXPECT_EQ(ruxRemoveJson(tree, "list.1"), 0);
    EXPECT_EQ(ruxRemoveJson(tree, "a"), 0);
    EXPECT_EQ(ruxJsonToString(tree, 0), R"({"b":{"d":3},"list":["x","z"],"e":4})");
    // The first two were removed above, and "list.2" is now past the end. The others pass through
    // a scalar, a missing member or an empty part. None of them may change the tree.
    for (const char *key : {"a", "b.c", "list.2", "e.x", "x.y", "b..d", "", "b."}) {
        EXPECT_LT(ruxRemoveJson(tree, key), 0) << key;
    }
    EXPECT_EQ(ruxJsonToString(tree, 0), R"({"b":{"d":3},"list":["x","z"],"e":4})");
}

// Where both sides hold an object the merge goes deeper, so y ends up with keep and add. Arrays
// are replaced, not joined: [1, 2] becomes [9]. Members found only in the source, such as b, go to
// the end.
TEST(JsonPath, BlendMergesObjectsAndReplacesTheRest) {
    Json dest = parse("{a: 1, o: {x: 1, y: {keep: 1}}, arr: [1, 2], s: {deep: 1}}");
    Json src = parse("{o: {y: {add: 2}, z: 4}, arr: [9], b: true, s: 'flat'}");
    ruxBlendJson(dest, src);
    EXPECT_EQ(ruxJsonToString(dest, 0),
              R"({"a":1,"o":{"x":1,"y":{"keep":1,"add":2},"z":4},"arr":[9],"s":"flat","b":true})");
    // A member keeps its name when its value is replaced by a different kind.
    EXPECT_EQ(dest.children[3].name, "s");

    // With a destination that is not an object there is nothing to merge into, so it becomes a
    // copy of the source.
    Json scalar = jsonString("x");
    ruxBlendJson(scalar, src);
    EXPECT_EQ(ruxJsonToString(scalar, 0), ruxJsonToString(src, 0));
}

// Strings come without quotes, even the empty one, and containers as strict JSON text, so the bare
// a in the list gains quotes. The result is a std::map, sorted by key, so the member order of the
// text is not kept.
TEST(JsonPath, DeserializeGivesTopLevelTexts) {
    auto tokens = ruxDeserialize("{ NAME: 'blog', TITLE: 'Blog', ACTIONS: '' }");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, (std::map<std::string, std::string>{
                           {"NAME", "blog"}, {"TITLE", "Blog"}, {"ACTIONS", ""}}));
    auto nested = ruxDeserialize("{ list: [a, 1], o: {k: v}, n: 5 }");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->at("list"), R"(["a",1])");
    EXPECT_EQ(nested->at("o"), R"({"k":"v"})");
    EXPECT_EQ(nested->at("n"), "5");
    // Only an object has names to use as keys, so other valid JSON is refused.
    EXPECT_FALSE(ruxDeserialize("[1, 2]"));
    EXPECT_FALSE(ruxDeserialize("'text'"));
    // The string ends at the second quote, and the s after it is neither a comma nor a closing
    // brace.
    EXPECT_FALSE(ruxDeserialize("{ NAME: 'it's' }"));
}

namespace {

/// A scratch directory removed at the end of a test.
struct TempDir {
    std::string path;
    TempDir() {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char name[] = "/tmp/quor-json-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken away write permission on the directory, without which its entries
        // could not be removed. Errors go to the ignored code so that the destructor does not
        // throw.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    // Counts hidden names too, as a directory_iterator leaves out only "." and "..", so a leftover
    // temporary file shows up whatever it is called.
    size_t entries() const {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(path);
             it != std::filesystem::directory_iterator(); ++it)
            n++;
        return n;
    }
};

}  // namespace

TEST(JsonSave, WritesStrictTextWithNewline) {
    TempDir dir;
    std::string path = dir.path + "/quor.json";
    // The file exists beforehand with mode 0600, so the check below can tell a kept mode from a
    // default one.
    ASSERT_EQ(ruxWritePathContents(path, "old", 0600), 0);
    Json tree = parse("{name: blog, list: [a]}");
    ASSERT_EQ(ruxSaveJson(tree, path, JSON_PRETTY), 0);
    EXPECT_EQ(ruxReadPathContents(path),
              "{\n    \"name\": \"blog\",\n    \"list\": [\n        \"a\"\n    ]\n}\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);  // the saved file keeps its mode
    EXPECT_EQ(dir.entries(), 1u);  // no temporary file left behind
    // The flags change only the layout; the newline at the end is there without indentation as
    // well.
    ASSERT_EQ(ruxSaveJson(tree, path, 0), 0);
    EXPECT_EQ(ruxReadPathContents(path), "{\"name\":\"blog\",\"list\":[\"a\"]}\n");
}

// Three ways to fail, each followed by a check that the old text is still there. That text is
// relaxed JSON, so it could not be mistaken for the writer's strict output.
TEST(JsonSave, FailureKeepsOldFile) {
    TempDir dir;
    std::string path = dir.path + "/quor.json";
    ASSERT_EQ(ruxWritePathContents(path, "{old: 1}", 0644), 0);
    Json tree = parse(kConfig);

    // A write that fails part way (the file-size limit binds root too).
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Starting from the saved values lowers only the soft limit. The hard limit stays, so the old
    // soft limit can be put back.
    struct rlimit small = saved;
    // 16 bytes are far fewer than the configuration needs, so the write fails after it has begun.
    small.rlim_cur = 16;
    // By default SIGXFSZ ends the process. When it is ignored, the write returns an error that the
    // save can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and checked after the limit is lifted, because the limit
    // applies to the whole process, including any file the test output goes to.
    int result = ruxSaveJson(tree, path, JSON_PRETTY);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_LT(result, 0);
    EXPECT_EQ(ruxReadPathContents(path), "{old: 1}");
    EXPECT_EQ(dir.entries(), 1u);

    // A directory that cannot be written (permissions do not bind root).
    if (geteuid() != 0) {
        // With no write permission on the directory, no new file can be created beside the old one
        // and no rename can replace it.
        ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
        EXPECT_LT(ruxSaveJson(tree, path, JSON_PRETTY), 0);
        EXPECT_EQ(ruxReadPathContents(path), "{old: 1}");
        chmod(dir.path.c_str(), 0755);
    }

    // A parent that is a regular file.
    EXPECT_LT(ruxSaveJson(tree, path + "/inner.json", JSON_PRETTY), 0);
    // The path used as a parent is the old file itself, so it must come through the attempt
    // unchanged.
    EXPECT_EQ(ruxReadPathContents(path), "{old: 1}");
}
