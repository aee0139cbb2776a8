// Digest login on the server's own nonces: the responses of RFC 7616's
// example, nonces that cannot be forged or outlive their lifetime, counts
// that cannot be replayed (also from another process), and a crowd of
// clients logging in at once on a real endpoint.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/auth.h"
#include "http/digest_check.h"
#include "http/route.h"
#include "http_fixture.h"
#include "rux/digest.h"
#include "rux/strings.h"
#include "support/raw_http.h"

namespace {

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failure
// therefore comes back as null, and callers check for it before they use the table.
std::unique_ptr<HttpDigestNonces> makeNonces() {
    std::string error;
    auto nonces = HttpDigestNonces::create(&error);
    EXPECT_NE(nonces, nullptr) << error;
    return nonces;
}

// The parameters of a challenge: name=value or name="value", commas between.
std::map<std::string, std::string> challengeParams(std::string header) {
    std::map<std::string, std::string> params;
    // Cuts off the scheme, so "Digest realm=..." starts at "realm". Without a space, find gives
    // npos, and npos + 1 wraps to 0, which keeps the whole header.
    header = header.substr(header.find(' ') + 1);
    // The split takes no notice of quotes, so this parser fits only challenges whose values hold
    // no comma.
    for (const std::string &part : ssplitAll(header, ",")) {
        std::string item = strim(part, " ", STRIM_BOTH);
        // Only the first equals sign divides name from value, so a value that itself ends in "=="
        // stays whole.
        size_t equals = item.find('=');
        if (equals == std::string::npos) continue;
        params[item.substr(0, equals)] = sreplace(item.substr(equals + 1), "\"", "");
    }
    return params;
}

}  // namespace

TEST(DigestCheck, ResponsesMatchTheStandardsExample) {
    // RFC 7616, 3.9.1: Mufasa, "Circle of Life", realm http-auth@example.org.
    const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    // The first hash of the scheme is over user:realm:password, joined by colons.
    std::string md5Ha1 = ruxGetMD5("Mufasa:http-auth@example.org:Circle of Life");
    // The count goes in as the eight-digit text the header carries, because the digest is taken
    // over that text and not over the number.
    EXPECT_EQ(httpDigestResponse(HttpDigestAlgorithm::Md5, md5Ha1, nonce, "00000001", cnonce,
                                 "GET", "/dir/index.html"),
              "8ca523f5e9506fed4657c9700eebdbec");
    // SHA-256 of the same "Mufasa:http-auth@example.org:Circle of Life".
    const std::string sha256Ha1 = "7987c64c30e25f1b74be53f966b49b90f2808aa92faf9a00262392d7b4794232";
    EXPECT_EQ(httpDigestResponse(HttpDigestAlgorithm::Sha256, sha256Ha1, nonce, "00000001", cnonce,
                                 "GET", "/dir/index.html"),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    EXPECT_TRUE(httpSameSecret("abc", "abc"));
    EXPECT_FALSE(httpSameSecret("abc", "abd"));
    // A match on the shorter length is not enough: "abc" is a prefix of "abcd" and must still be
    // refused.
    EXPECT_FALSE(httpSameSecret("abc", "abcd"));
    EXPECT_FALSE(httpSameSecret("", "a"));
}

TEST(DigestCheck, NoncesAreFreshSignedAndAgeOut) {
    auto nonces = makeNonces();
    auto other = makeNonces();
    ASSERT_TRUE(nonces && other);
    // The time is an argument, so the test can age a nonce by passing a later second instead of
    // waiting.
    std::string first = httpMintNonce(*nonces, 1000);
    std::string second = httpMintNonce(*nonces, 1000);
    EXPECT_NE(first, second) << "two challenges in the same second";
    uint64_t id = 0, secondId = 0;
    EXPECT_EQ(httpReadNonce(*nonces, first, 1000, 300, &id), HttpNonceState::Valid);
    EXPECT_EQ(httpReadNonce(*nonces, second, 1000, 300, &secondId), HttpNonceState::Valid);
    EXPECT_NE(id, secondId);
    // The lifetime's end is exclusive. Minted at 1000 with 300 seconds to live, the nonce is 299
    // old here and still valid; at 1300 it is 300 old and expired.
    EXPECT_EQ(httpReadNonce(*nonces, first, 1299, 300, &id), HttpNonceState::Valid);
    EXPECT_EQ(httpReadNonce(*nonces, first, 1300, 300, &id), HttpNonceState::Expired);
    EXPECT_EQ(httpReadNonce(*other, first, 1000, 300, &id), HttpNonceState::Forged)
        << "another server's key";
    std::string changed = first;
    // Picks a letter that surely differs from the one in place, so the changed nonce can't come
    // out equal to the original.
    changed[3] = changed[3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(httpReadNonce(*nonces, changed, 1000, 300, &id), HttpNonceState::Forged);
    // Empty, far too long, one character too many, the first one missing, and the first one turned
    // into an asterisk: each must be reported as forged, at a time when the real nonce is still
    // valid.
    for (std::string forged : {std::string(""), std::string(600, 'f'), first + "A",
                               first.substr(1), sreplace(first, first.substr(0, 1), "*")}) {
        EXPECT_EQ(httpReadNonce(*nonces, forged, 1000, 300, &id), HttpNonceState::Forged) << forged;
    }
}

TEST(DigestCheck, CountsRiseOnceAndHoldAcrossProcesses) {
    auto nonces = makeNonces();
    ASSERT_TRUE(nonces);
    std::string nonce = httpMintNonce(*nonces, 5);
    uint64_t id = 0;
    ASSERT_EQ(httpReadNonce(*nonces, nonce, 5, 300, &id), HttpNonceState::Valid);
    EXPECT_EQ(nonces->take(id, 1), HttpDigestNonces::Count::Accepted);
    EXPECT_EQ(nonces->take(id, 1), HttpDigestNonces::Count::Replayed);
    // Counts need to rise but not by one: 3 is taken straight after 1, and from then on 2 is too
    // late.
    EXPECT_EQ(nonces->take(id, 3), HttpDigestNonces::Count::Accepted);
    EXPECT_EQ(nonces->take(id, 2), HttpDigestNonces::Count::Replayed) << "below the highest";
    // An id a multiple of 4096 away shares the bucket but was never remembered, so it must be told
    // apart from a replay of the nonce that is there.
    EXPECT_EQ(nonces->take(id + 4096 * 7, 1), HttpDigestNonces::Count::Unknown);

    // A worker forked after the table was made takes count 4; the parent
    // then sees it used.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a gtest failure recorded in it would not
    // reach the parent. _exit leaves at once, without running the parent's cleanup a second time
    // in the copy.
    if (child == 0) _exit(nonces->take(id, 4) == HttpDigestNonces::Count::Accepted ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The status code means something only after a normal exit, so a child killed by a signal
    // fails here as well.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(nonces->take(id, 4), HttpDigestNonces::Count::Replayed);

    // A bucket keeps its newest nonces: the oldest is the one let go.
    uint64_t base = 77;
    // Five ids in one bucket, remembered at times 10 to 14. The fifth pushes out the one from time
    // 10, and the other four must still accept their first count.
    for (uint32_t i = 0; i < 5; i++) nonces->remember(base + 4096 * i, 10 + i);
    EXPECT_EQ(nonces->take(base, 1), HttpDigestNonces::Count::Unknown);
    for (uint32_t i = 1; i < 5; i++) {
        EXPECT_EQ(nonces->take(base + 4096 * i, 1), HttpDigestNonces::Count::Accepted) << i;
    }
}

// Puts digest login for one user on the default route. challenge() fetches the server's 401 and
// answer() turns it into the header of the next request, so a test can spoil a single part of an
// otherwise correct login.
class DigestLoginTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        auto auth = std::make_shared<HttpAuth>();
        auth->realm = std::string("shop");
        auth->type = HttpAuthType::Digest;
        auth->requireLogin = true;
        // Every client here comes from the same loopback address, so a low limit on failures could
        // shut out later logins because of earlier refusals.
        auth->limits.failures = 100000;
        // The stored value is the hash of user:realm:password. It has to use the same realm as set
        // above, or no answer would match.
        auth->users["alice"] = HttpUser{"alice", ruxGetMD5("alice:shop:alice-pw"), ""};
        httpGetDefaultRoute(nullptr)->auth = auth;
        httpSetRequestHandler([](const HttpRequest &request) {
            HttpResponse response;
            response.body = request.login ? "user=" + request.login->user : "nobody";
            return response;
        });
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        http->limits.threads = 2;
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    // The Authorization header answering `challenge` for `uri`.
    static std::string answer(const std::map<std::string, std::string> &challenge,
                              const std::string &uri, const std::string &nc,
                              const std::string &password = "alice-pw") {
        // The hash is built from the given password, so a wrong one still yields a well-formed
        // header whose response alone is wrong.
        std::string ha1 = ruxGetMD5("alice:shop:" + password);
        std::string response = httpDigestResponse(HttpDigestAlgorithm::Md5, ha1,
                                                  challenge.at("nonce"), nc, "c0ffee", "GET", uri);
        // The nonce, count, client nonce and target must be the very ones hashed above. The line
        // ends in CRLF because it is put into the request as a complete header line. A challenge
        // without nonce or opaque makes at() throw.
        return "Authorization: Digest username=\"alice\", realm=\"shop\", nonce=\"" +
               challenge.at("nonce") + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc +
               ", cnonce=\"c0ffee\", response=\"" + response + "\", opaque=\"" +
               challenge.at("opaque") + "\", algorithm=MD5\r\n";
    }

    std::map<std::string, std::string> challenge(const std::string &uri) {
        auto reply = rawHttpGet(port, uri);
        EXPECT_TRUE(reply);
        // Without a reply an empty map is returned, which a caller can tell by the missing nonce.
        if (!reply) return {};
        EXPECT_EQ(reply->status, 401);
        return challengeParams(reply->headers["www-authenticate"]);
    }

    int port = 0;
};

TEST_F(DigestLoginTest, AnswersAreCheckedAgainstTheTargetTheNonceAndItsCount) {
    auto offered = challenge("/a?x=1");
    ASSERT_FALSE(offered["nonce"].empty());
    EXPECT_EQ(offered["realm"], "shop");
    EXPECT_EQ(offered["qop"], "auth");
    EXPECT_EQ(offered["algorithm"], "MD5");
    EXPECT_NE(challenge("/a?x=1")["nonce"], offered["nonce"]) << "each challenge a fresh nonce";

    // The target is signed together with its query string, so "/a?x=1" must be the same in the
    // request and in the answer.
    auto ok = rawHttpGet(port, "/a?x=1", answer(offered, "/a?x=1", "00000001"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "user=alice");

    // The flag stale says whether the 401 must carry that parameter, which tells a client to retry
    // with the new nonce instead of asking for the password again. Only the replayed count does,
    // because its answer is otherwise right. The others are wrong in the target, the password or
    // the nonce itself.
    struct Case {
        const char *name;
        std::string target, header;
        bool stale;
    } cases[] = {
        {"replayed count", "/a?x=1", answer(offered, "/a?x=1", "00000001"), true},
        {"another target", "/a?x=2", answer(offered, "/a?x=1", "00000002"), false},
        {"wrong password", "/a?x=1", answer(offered, "/a?x=1", "00000003", "nope"), false},
        {"forged nonce", "/a?x=1",
         answer({{"nonce", std::string(54, 'A')}, {"opaque", "x"}}, "/a?x=1", "00000001"), false},
    };
    for (const Case &c : cases) {
        auto reply = rawHttpGet(port, c.target, c.header);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, 401) << c.name;
        auto again = challengeParams(reply->headers["www-authenticate"]);
        EXPECT_EQ(again.count("stale") == 1, c.stale) << c.name;
        EXPECT_NE(again["nonce"], offered["nonce"]) << c.name;
    }
    // The nonce offered at the start is still good for a higher count after the refusals in
    // between.
    auto next = rawHttpGet(port, "/a?x=1", answer(offered, "/a?x=1", "00000004"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << "wrong answers leave the count as it was";
}

TEST_F(DigestLoginTest, AHundredClientsLoggingInAtOnceAllGetIn) {
    constexpr int kClients = 100;
    std::atomic<int> failures{0}, stale{0}, ready{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++) {
        clients.emplace_back([&, i] {
            std::string uri = "/c" + std::to_string(i % 7);
            // A starting gate: each thread counts itself in and spins until all hundred are there,
            // so their challenges are asked for together.
            ready++;
            while (ready < kClients) std::this_thread::yield();
            auto offered = challenge(uri);
            // A stale answer brings a new nonce, whose count starts again at 1, so the header is
            // rebuilt from the new challenge. A missing reply, another status, a 401 without stale
            // or a third stale answer ends as a failure.
            for (int round = 0; round < 3; round++) {
                auto reply = rawHttpGet(port, uri, answer(offered, uri, "00000001"));
                if (reply && reply->status == 200) return;
                if (!reply || reply->status != 401) break;
                offered = challengeParams(reply->headers["www-authenticate"]);
                if (!offered.count("stale")) break;
                stale++;
            }
            failures++;
        });
    }
    for (std::thread &client : clients) client.join();
    EXPECT_EQ(failures, 0);
    // With 100 clients the division gives 1, so a single stale answer among all of them is still
    // accepted.
    EXPECT_LE(stale, kClients / 100) << "at most 1 % stale answers";
}
