// The serve command's endpoints from its address words: every second word
// is an address, a bad one stops the command with its line, and no words
// give the default endpoint unless the configuration names some.
#include <gtest/gtest.h>

#include "http/host.h"
#include "http/http_fixture.h"
#include "serve/serve.h"

namespace {

/// The endpoints the service holds, as "ip:port".
std::vector<std::string> endpointsOf(HttpService *http) {
    std::vector<std::string> names;
    for (const auto &endpoint : http->endpoints) {
        names.push_back(endpoint->ip + ":" + std::to_string(endpoint->port));
    }
    return names;
}

}  // namespace

class ServeEndpointsTest : public HttpTest {};

TEST_F(ServeEndpointsTest, AddressWordsGiveTheEndpointsOrTheDefaultOne) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> endpoints;
    };
    const Case cases[] = {
        {{}, {"127.0.0.1:4000"}},
        {{"8080"}, {":8080"}},
        // The words between the addresses are not addresses.
        {{"127.0.0.1:5001", "not-an-address", "0.0.0.0:5002"}, {"127.0.0.1:5001", "0.0.0.0:5002"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "no words" : c.words[0]);
        http = httpCreate();
        HttpHost *host = httpCreateHost(http, "default");
        std::string error;
        ASSERT_TRUE(serveAddEndpoints(c.words, host, &error)) << error;
        EXPECT_EQ(endpointsOf(http), c.endpoints);
        for (const auto &endpoint : http->endpoints) {
            EXPECT_EQ(endpoint->hosts, std::vector<HttpHost *>{host});
        }
    }
}

TEST_F(ServeEndpointsTest, ConfiguredEndpointsStandWhenThereAreNoWords) {
    HttpHost *host = httpCreateHost(http, "default");
    ASSERT_NE(httpCreateEndpoint(Text("127.0.0.1"), 6001, nullptr), nullptr);
    std::string error;
    ASSERT_TRUE(serveAddEndpoints({}, host, &error)) << error;
    EXPECT_EQ(endpointsOf(http), std::vector<std::string>{"127.0.0.1:6001"});
}

TEST_F(ServeEndpointsTest, ABadAddressWordIsTheError) {
    const std::string bad = "\": expected [ip:]port with a port from 1 to 65535";
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1:0", "Bad address \"127.0.0.1:0" + bad},
        {"70000", "Bad address \"70000" + bad},
        {"127.0.0.1:", "Bad address \"127.0.0.1:" + bad},
    };
    for (const auto &[word, message] : cases) {
        SCOPED_TRACE(word);
        http = httpCreate();
        std::string error;
        EXPECT_FALSE(serveAddEndpoints({word}, httpCreateHost(http, "default"), &error));
        EXPECT_EQ(error, message);
    }
}
