// A route of C actions served by the framework's handler on a loopback
// endpoint, for the tests that talk to actions over real HTTP.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "../http/http_fixture.h"
#include "quor/handler.h"
#include "quor/route.h"

class ActionHttpTest : public HttpTest {
  protected:
    /// Defines the actions by path on the route, and serves it (again, after
    /// httpStopEndpoints, once its settings changed).
    void serveActions(std::initializer_list<std::pair<const char *, QuorAction>> actions) {
        route.home = dir;
        route.documents = dir + "/dist";
        route.quorRoute = std::make_shared<QuorRoute>();
        for (const auto &[path, action] : actions) quorDefineAction(&route, path, action);
        QuorServeSettings settings;
        settings.routes = {&route};
        handler = quorCreateHandler(settings);
        quorInstallHandler(handler);  // with the route's login settings, as when serving
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpAddHostToEndpoint(endpoint, http->hosts[0].get()), 0);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    HttpRoute route;
    std::shared_ptr<QuorHandler> handler;
    int port = 0;
};
