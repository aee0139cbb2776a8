// The default request handler and the handler's installation on the service.
#include "http/request.h"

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
    auto it = request.headers.find(slower(name));
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}
