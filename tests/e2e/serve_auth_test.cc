// Login on served routes end to end: the built quor serves an application
// whose users are stored as `quor user` stores them; curl (--digest, -u) and
// hand-made Authorization headers log in, fail, meet a missing ability,
// a stale nonce, a replayed nonce-count, malformed credentials and the
// failed-login limit. Credentials never reach the log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rux/strings.h"
#include "support/login_app.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

// Each test builds a config text, starts the built server on it through LoginServer or
// ServeProcess, waits for ready(), sends requests and compares status, headers and body; the
// wrong-settings test instead expects quor to exit. Hand-made Digest logins first take a nonce
// from challenge() and then sign with it. A served run ends with interrupt(), which must return 0.
// kRealm goes into the password hashes and the signed headers, while the configs spell out 'shop'
// themselves, so the two must stay equal or right passwords stop matching.
const char kRealm[] = "shop";

// Digest users: alice edits, carol only reads; two further routes: /admin
// needs the edit ability, /open needs nothing.
std::string digestConfig(const std::string &extra = "") {
    // The extra text lands between two settings, so it must be empty or end with a comma, as in
    // "limits: { failures: 1000 },". No login type is named here or in basicConfig(); the tests
    // expect a Digest challenge from this config and a Basic one from the other.
    return sfmt("{ name: 'shop', http: { auth: { realm: 'shop', require: true, nonceLifetime: 2,%s\n"
                "  users: { alice: { password: '%s', roles: ['editor'] },\n"
                "           carol: { password: '%s', roles: [] } },\n"
                "  roles: { editor: ['edit'] } },\n"
                "  routes: [ { name: 'admin', prefix: '/admin', home: 'admin', auth: { require: ['edit'] } },\n"
                "            { name: 'open', prefix: '/open', home: 'open', auth: { require: false } } ] } }\n",
                extra.c_str(), md5Hash("alice", kRealm, "alice-pw").c_str(),
                md5Hash("carol", kRealm, "carol-pw").c_str());
}

// Basic: bob has a Blowfish hash, dave an md5 one; both fit Basic.
std::string basicConfig(const std::string &extra = "") {
    // Arguments must follow the order of the %s marks: extra, bob's hash, dave's hash. Dave has no
    // roles at all, so he logs in but reports can-edit=0.
    return sfmt("{ name: 'shop', http: { auth: { realm: 'shop', require: true, %s\n"
                "  users: { bob: { password: '%s', roles: ['editor'] },\n"
                "           dave: { password: '%s' } },\n"
                "  roles: { editor: ['edit'] } },\n"
                "  routes: [ { name: 'open', prefix: '/open', home: 'open', auth: { require: false } } ] } }\n",
                extra.c_str(), blowfishHash("bob", kRealm, "bob-pw").c_str(),
                md5Hash("dave", kRealm, "dave-pw").c_str());
}

/// The application served on one loopback port with everything logged to a file.
struct LoginServer {
    // Members are initialized in the order they are declared, not the order written here: app,
    // then port, then server, whose arguments read the other two. Moving server up in the struct
    // would hand it unset values. Destruction runs backwards, so the server goes before the
    // application directories it was given.
    explicit LoginServer(const std::string &config)
        : app(config), port(freeLoopbackPorts(1)[0]),
          server(app.path, app.home.path, app.dir.path,
                 {"--log", app.dir.join("serve.log") + ":9", "--trace",
                  app.dir.join("serve.log") + ":9", "serve",
                  "127.0.0.1:" + std::to_string(port)}) {}
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Joins the log file, which takes both the log and the trace, with what the process printed,
    // so a search for a leaked password covers all three places.
    std::string log() const { return app.dir.read("serve.log") + server.out() + server.err(); }
    LoginApp app;
    int port;
    ServeProcess server;
};

std::string authHeader(const std::string &value) {
    return "Authorization: " + value + "\r\n";
}

// Packs three bytes into 24 bits and cuts them into four 6-bit digits. "bob" is 0x626f62, which
// splits into 24, 38, 61, 34 and gives "Ym9i". One leftover byte ends in "==", two end in "=", and
// empty text gives an empty string. The casts to uint8_t keep bytes above 127 from being
// sign-extended into the neighbouring bits.
std::string base64(const std::string &text) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) n |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < text.size()) n |= static_cast<uint8_t>(text[i + 2]);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < text.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < text.size() ? digits[n & 63] : '=';
    }
    return out;
}

/// A fresh Digest challenge for `target`.
std::map<std::string, std::string> challenge(int port, const std::string &target) {
    auto reply = rawHttpGet(port, target);
    EXPECT_TRUE(reply);
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded
    // above and an empty map returned. The caller then goes on with empty nonce and opaque values.
    if (!reply) return {};
    EXPECT_EQ(reply->status, 401);
    return challengeParams(reply->headers["www-authenticate"]);
}

}  // namespace

TEST(ServeLogin, DigestWithCurlChecksPasswordsUsersAndAbilities) {
    LoginServer s(digestConfig());
    ASSERT_TRUE(s.server.ready(s.port, "/open/index.html")) << s.log();

    struct Case {
        const char *credentials;  // "" for none
        const char *path;
        int status;
        const char *body;  // checked when not null
    };
    // An unknown user gets the same 401 as a wrong password, while a known user without the
    // ability gets 403. The row with a query checks that the digest covers the target as sent,
    // with its percent escape. The rows share one server, and wrong passwords count towards its
    // failed-login limit.
    const Case cases[] = {
        {"alice:alice-pw", "/post/who", 200, "user=alice can-edit=1"},
        {"alice:alice-pw", "/post/who?tag=c%20code&page=2", 200, "user=alice can-edit=1"},
        {"alice:wrong", "/post/who", 401, nullptr},
        {"mallory:alice-pw", "/post/who", 401, nullptr},
        {"carol:carol-pw", "/post/who", 200, "user=carol can-edit=0"},
        {"carol:carol-pw", "/admin/post/who", 403, nullptr},
        {"alice:alice-pw", "/admin/post/who", 200, "user=alice can-edit=1"},
        {"", "/post/who", 401, nullptr},
        {"", "/open/post/who", 200, "user=- can-edit=0"},
        // An open route's action asks for the login by answering 401 itself.
        {"alice:alice-pw", "/open/post/guarded", 200, "edited"},
        {"carol:carol-pw", "/open/post/guarded", 403, nullptr},
        {"", "/open/post/guarded", 401, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.credentials) + " " + c.path);
        std::vector<std::string> args = {s.url(c.path)};
        // With --digest curl first asks without a password, then repeats the request using the
        // nonce from the 401. The status compared below is therefore that of the final answer.
        if (*c.credentials) args = {"--digest", "-u", c.credentials, s.url(c.path)};
        CurlResult result = runCurl(args);
        // A 401 or 403 still counts as a successful run of curl; a nonzero exit means the exchange
        // itself broke and the status says nothing.
        ASSERT_EQ(result.exit, 0) << result.err;
        EXPECT_EQ(result.status, c.status) << result.body;
        if (c.body) {
            EXPECT_EQ(result.body, c.body);
        }
    }

    auto refused = rawHttpGet(s.port, "/post/who");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    std::map<std::string, std::string> offered = challengeParams(refused->headers["www-authenticate"]);
    EXPECT_TRUE(sstarts(refused->headers["www-authenticate"], "Digest "));
    EXPECT_EQ(offered["realm"], "shop");
    EXPECT_EQ(offered["qop"], "auth");
    EXPECT_FALSE(offered["nonce"].empty());
    EXPECT_EQ(s.server.interrupt(), 0) << s.log();
}

TEST(ServeLogin, HandMadeDigestRefusesReplayedCountsAndExpiredNonces) {
    LoginServer s(digestConfig());
    ASSERT_TRUE(s.server.ready(s.port, "/open/index.html")) << s.log();
    auto offered = challenge(s.port, "/post/who");
    // Signs with the one nonce held in offered, so the calls differ just in the nonce-count. It
    // reads offered at call time, which is why the later challenge goes into a separate variable.
    auto with = [&](const std::string &nc) {
        return authHeader(digestAuthorization("alice", kRealm, "alice-pw", "GET", "/post/who",
                                              offered["nonce"], nc, offered["opaque"]));
    };

    auto first = rawHttpGet(s.port, "/post/who", with("00000001"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "user=alice can-edit=1");

    // The header is identical to the accepted one, so its digest is still right; the refusal has
    // to come from the server remembering the count.
    auto replayed = rawHttpGet(s.port, "/post/who", with("00000001"));
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->status, 401) << "a used nonce-count was accepted again";
    EXPECT_NE(replayed->body, first->body);

    // A refused replay must not spoil the nonce for its owner: the next count still works,
    // provided this runs within the 2 s lifetime.
    auto next = rawHttpGet(s.port, "/post/who", with("00000002"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);

    // The nonce lives 2 s: past that the right password gets a stale challenge.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    // Count 3 is unused and the digest is right, leaving age as the reason for the 401. stale=true
    // tells a client to retry with the new nonce without asking for the password again.
    auto expired = rawHttpGet(s.port, "/post/who", with("00000003"));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 401);
    // Quotes are dropped so that both stale=true and stale="true" match.
    std::string stale = sreplace(expired->headers["www-authenticate"], "\"", "");
    EXPECT_NE(stale.find("stale=true"), std::string::npos) << stale;

    auto fresh = challenge(s.port, "/post/who");
    EXPECT_NE(fresh["nonce"], offered["nonce"]);
    // Counts belong to a nonce, so 00000001 is valid again with the fresh one.
    auto again = rawHttpGet(s.port, "/post/who",
                            authHeader(digestAuthorization("alice", kRealm, "alice-pw", "GET",
                                                           "/post/who", fresh["nonce"], "00000001",
                                                           fresh["opaque"])));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    // Neither the password, its hash nor the credentials reach the log (traced at level 9).
    std::string log = s.log();
    // Proves the trace is being written; without this the searches below would pass on an empty
    // log.
    EXPECT_NE(log.find("GET /post/who"), std::string::npos) << "the trace is off";
    for (const std::string &secret :
         {std::string("alice-pw"), md5Hash("alice", kRealm, "alice-pw"),
          std::string("username=")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    EXPECT_EQ(s.server.interrupt(), 0) << s.log();
}

TEST(ServeLogin, MalformedDigestCredentialsAreRefusedWithoutHarm) {
    // Each refusal counts as a failed login: allow them all here.
    LoginServer s(digestConfig("limits: { failures: 1000 },"));
    ASSERT_TRUE(s.server.ready(s.port, "/open/index.html")) << s.log();
    auto offered = challenge(s.port, "/post/who");
    std::string nonce = offered["nonce"], opaque = offered["opaque"];
    // Sent intact at the very end, where it must still give 200. So the broken copies carrying
    // count 1, and the refused headers with counts 2 and 3, must not use it up. The whole table
    // also has to finish within the nonce's 2 s lifetime.
    std::string right =
        digestAuthorization("alice", kRealm, "alice-pw", "GET", "/post/who", nonce, "00000001", opaque);
    // Correctly signed, but for /post/list while the request goes to /post/who: a login made for
    // one path must not open another.
    std::string otherUri =
        digestAuthorization("alice", kRealm, "alice-pw", "GET", "/post/list", nonce, "00000002", opaque);
    std::string otherRealm = digestAuthorization("alice", "elsewhere", "alice-pw", "GET",
                                                 "/post/who", nonce, "00000003", opaque);
    std::string huge = "Digest username=\"" + std::string(10240, 'a') + "\", realm=\"shop\"";
    // Headers that are incomplete or can't be parsed expect 400; well-formed ones that don't prove
    // a login, other schemes included, expect 401. The replacements rely on the exact spelling
    // digestAuthorization() produces, down to its fixed cnonce: if the text no longer matched, the
    // header would stay right and be let in.
    const std::pair<std::string, int> cases[] = {
        {"Digest", 400},
        {"Digest username=\"alice\"", 400},
        {sreplace(right, ", cnonce=\"0a4f113b\"", ""), 400},
        {sreplace(right, "qop=auth", "qop=auth-int"), 400},
        {sreplace(right, "nc=00000001", "nc=1"), 400},
        {sreplace(right, "realm=\"shop\"", "realm=\"shop"), 400},
        {right + ", username=\"carol\"", 400},
        {huge, 400},
        {"Digest " + std::string(10240, ','), 400},
        {otherUri, 401},
        {otherRealm, 401},
        {"Basic " + base64("alice:alice-pw"), 401},
        {"Bearer abc", 401},
        {"Digest username=\"alice\", realm=\"shop\", nonce=\"" + std::string(600, 'f') +
             "\", uri=\"/post/who\", response=\"00\", qop=auth, nc=00000001, cnonce=\"x\"",
         401},
    };
    for (const auto &[header, status] : cases) {
        // Cut short because some headers are over 10,000 characters long.
        SCOPED_TRACE(header.substr(0, 120));
        auto reply = rawHttpGet(s.port, "/post/who", authHeader(header));
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_EQ(reply->status, status);
        // The body of /post/who begins with "user=", so finding it would mean the action ran.
        EXPECT_EQ(reply->body.find("user="), std::string::npos) << "let through";
    }
    // Still serving, and the right credentials still work.
    auto ok = rawHttpGet(s.port, "/post/who", authHeader(right));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(s.server.interrupt(), 0) << s.log();
}

TEST(ServeLogin, BasicChecksBlowfishAndMd5UsersAndRefusesMalformedTokens) {
    LoginServer s(basicConfig());
    ASSERT_TRUE(s.server.ready(s.port, "/open/index.html")) << s.log();
    const std::tuple<const char *, int, const char *> cases[] = {
        {"bob:bob-pw", 200, "user=bob can-edit=1"},
        {"dave:dave-pw", 200, "user=dave can-edit=0"},
        {"bob:wrong", 401, nullptr},
        {"nobody:bob-pw", 401, nullptr},
    };
    for (const auto &[credentials, status, body] : cases) {
        SCOPED_TRACE(credentials);
        // Without --digest curl sends the Basic header with its first request, so no challenge is
        // needed.
        CurlResult result = runCurl({"-u", credentials, s.url("/post/who")});
        ASSERT_EQ(result.exit, 0) << result.err;
        EXPECT_EQ(result.status, status);
        if (body) {
            EXPECT_EQ(result.body, body);
        }
    }
    auto challenged = rawHttpGet(s.port, "/post/who");
    ASSERT_TRUE(challenged);
    EXPECT_EQ(challenged->status, 401);
    EXPECT_EQ(challenged->headers["www-authenticate"], "Basic realm=\"shop\"");

    // In turn: characters outside the Base64 alphabet, a token without a colon, one whose length
    // is no longer a multiple of four, a very long one that decodes to bytes without a colon, and
    // no token.
    const std::pair<std::string, int> malformed[] = {
        {"Basic !!!!", 400},
        {"Basic Ym9i", 400},  // "bob": no colon
        {"Basic " + base64("bob:bob-pw").substr(1), 400},
        {"Basic " + std::string(10240, 'A'), 400},
        {"Basic", 400},
    };
    for (const auto &[header, status] : malformed) {
        SCOPED_TRACE(header.substr(0, 60));
        auto reply = rawHttpGet(s.port, "/post/who", authHeader(header));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
    }
    std::string log = s.log();
    // A Blowfish hash contains a salt, so the search is for its "$2b$" prefix, which matches
    // whatever the salt was.
    for (const std::string &secret : {std::string("bob-pw"), base64("bob:bob-pw"),
                                      std::string("$2b$")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    EXPECT_EQ(s.server.interrupt(), 0) << s.log();
}

// With a limit of 4, failures 1 and 2 are within half of it, the third is the first to be delayed,
// and the fourth still gets 401. The fifth request meets the block, even with the right password.
TEST(ServeLogin, RepeatedFailuresAreSlowedThenAnswered429) {
    LoginServer s(basicConfig("limits: { failures: 4, period: 60, block: 30 },"));
    ASSERT_TRUE(s.server.ready(s.port, "/open/index.html")) << s.log();
    std::string wrong = authHeader("Basic " + base64("dave:wrong"));
    std::string right = authHeader("Basic " + base64("dave:dave-pw"));
    for (int i = 1; i <= 4; i++) {
        SCOPED_TRACE(i);
        auto start = std::chrono::steady_clock::now();
        auto reply = rawHttpGet(s.port, "/post/who", wrong);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        // Past half the limit each failure is answered 250 ms later.
        if (i == 3) {
            // Allows 10 ms below the nominal delay for timer rounding.
            EXPECT_GE(took, std::chrono::milliseconds(240));
        }
    }
    auto blocked = rawHttpGet(s.port, "/post/who", right);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->status, 429) << "the right password was let in while blocked";
    // The wait offered must be more than 0 and no longer than the configured block of 30 seconds.
    int retry = static_cast<int>(sinteger(blocked->headers["retry-after"]));
    EXPECT_GT(retry, 0);
    EXPECT_LE(retry, 30);
    // Open parts stay open to the blocked address when it sends no credentials.
    auto open = rawHttpGet(s.port, "/open/post/who");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(s.server.interrupt(), 0) << s.log();
}

TEST(ServeLogin, WrongTypedAuthSettingsStopTheStartWithTheirKeyPath) {
    // List positions in a key path count from 0: the {} after 'edit' is require.1, and the first
    // route is routes.0.
    const std::pair<const char *, const char *> cases[] = {
        {"{ http: { auth: { realm: 'r', require: 5 } } }",
         "http.auth.require: must be true, false or a list of abilities"},
        {"{ http: { auth: { realm: 'r', require: ['edit', {}] } } }",
         "http.auth.require.1: must be an ability name"},
        {"{ http: { auth: { type: 'ntlm' } } }", "http.auth.type: must be \"digest\", \"basic\", \"form\" or \"auto\""},
        {"{ http: { auth: { nonceLifetime: 'long' } } }",
         "http.auth.nonceLifetime: must be a whole number above 0"},
        {"{ http: { auth: { limits: { failures: 0 } } } }",
         "http.auth.limits.failures: must be a whole number above 0"},
        {"{ http: { auth: { limits: { tries: 3 } } } }", "http.auth.limits.tries: is not a limit"},
        {"{ http: { auth: { limits: 3 } } }", "http.auth.limits: must be an object"},
        {"{ http: { auth: {}, routes: [ { name: 'a', auth: { require: 3 } } ] } }",
         "http.routes.0.auth.require: must be true, false or a list of abilities"},
        {"{ http: { ssl: { certificate: 5, key: '' } } }", "http.ssl.certificate: must be a file name"},
        {"{ http: { ssl: 'on' } }", "http.ssl: must be an object"},
        {"{ http: { auth: { type: 'form', login: 'login' } } }",
         "http.auth.login: must be a URL path beginning with /"},
        {"{ http: { session: { idle: 0 } } }",
         "http.session.idle: must be a whole number of seconds above 0"},
        {"{ http: { session: { lifetime: '1d' } } }",
         "http.session.lifetime: must be a whole number of seconds above 0"},
        {"{ http: { session: { ttl: 5 } } }", "http.session.ttl: is not a session setting"},
        {"{ http: { session: 5 } }", "http.session: must be an object"},
    };
    for (const auto &[config, message] : cases) {
        SCOPED_TRACE(config);
        LoginApp app(config);
        // runQuor() waits for the process to end, so these configs must stop the start. Status 1
        // could also come from a failed bind on port 1, hence the check for the message too.
        QuorResult result = runQuor(app.path, {"serve", "127.0.0.1:1"}, app.home.path);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE((result.out + result.err).find(message), std::string::npos)
            << result.out << result.err;
    }
}

TEST(ServeLogin, StartUpWarnsOfBasicOffLoopbackAndOfUsersDigestCannotCheck) {
    // Bob's Blowfish hash can't yield the MD5 value that Digest computes with, whereas alice's
    // stored hash can, so the warning must name bob and not alice. The plain route brings in Basic
    // beside the Digest default.
    std::string config = sfmt(
        "{ name: 'shop', http: { auth: { realm: 'shop', type: 'digest',\n"
        "  users: { alice: { password: '%s' }, bob: { password: '%s' } } },\n"
        "  routes: [ { name: 'plain', prefix: '/plain', auth: { type: 'basic' } } ] } }\n",
        md5Hash("alice", kRealm, "alice-pw").c_str(), blowfishHash("bob", kRealm, "bob-pw").c_str());
    LoginApp app(config);
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path, {"serve", "0.0.0.0:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/index.html")) << server.out() << server.err();
    EXPECT_EQ(server.interrupt(), 0);
    // Read after the server has ended, so the output is complete.
    std::string output = server.out() + server.err();
    EXPECT_NE(output.find("Warning: user bob cannot log in with Digest"), std::string::npos) << output;
    EXPECT_EQ(output.find("user alice cannot"), std::string::npos) << output;
    EXPECT_NE(output.find("Warning: Basic login over plain HTTP"), std::string::npos) << output;

    // On loopback, Basic is no warning.
    int loopbackPort = freeLoopbackPorts(1)[0];
    // Same application, with just the listening address changed, so the missing warning is due to
    // loopback.
    ServeProcess local(app.path, app.home.path, app.dir.path,
                       {"serve", "127.0.0.1:" + std::to_string(loopbackPort)});
    ASSERT_TRUE(local.ready(loopbackPort, "/index.html"));
    EXPECT_EQ(local.interrupt(), 0);
    EXPECT_EQ((local.out() + local.err()).find("Basic login over plain HTTP"), std::string::npos);
}
