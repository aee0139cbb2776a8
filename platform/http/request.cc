// The default request handler, the handler's installation on the service, and
// responses prepared for sending many times (the endpoint builds their server
// form when it first sends one).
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

std::shared_ptr<const HttpPreparedReply> httpPrepareReply(HttpResponse response) {
    response.file.reset();
    response.prepared.reset();
    return std::make_shared<const HttpPreparedReply>(std::move(response));
}

const HttpResponse &httpSentResponse(const HttpResponse &response) {
    return response.prepared ? response.prepared->content : response;
}

namespace {

// A thread keeps one emptied list, and none that grew large.
constexpr size_t kRecycledHeaders = 32;

thread_local HttpHeaderList spareHeaders;

}  // namespace

HttpHeaderList httpTakeHeaderList() {
    HttpHeaderList list;
    list.swap(spareHeaders);
    return list;
}

void httpRecycleHeaderList(HttpHeaderList list) {
    if (list.capacity() == 0 || list.capacity() > kRecycledHeaders) return;
    list.clear();
    spareHeaders.swap(list);
}
