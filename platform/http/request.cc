// The default request handler and the handler's installation on the service.
#include "http/request.h"

#include <algorithm>

#include "http/service.h"

HttpResponse httpNotFound(const HttpRequest &) {
    HttpResponse response;
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = "Not Found\n";
    return response;
}

void httpSetRequestHandler(HttpHandler handler) {
    HttpService *http = httpGetHttp();
    if (!http) return;
    http->handler = handler ? std::move(handler) : HttpHandler(httpNotFound);
}

Text httpGetHeader(const HttpRequest &request, std::string_view name) {
    bool lower = std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const std::string *value = request.headers.get(lower ? std::string(name) : slower(name));
    if (!value) return std::nullopt;
    return *value;
}
