// Replies built once into the server's form and sent many times: the server
// counts the references of a response, so one response may be queued on any
// number of connections, from any thread, without being copied.
#include <microhttpd.h>

#include "http/request.h"
#include "rux/log.h"

namespace {

MHD_Response *buildReply(const HttpResponse &content) {
    // The body lives in `content` as long as the reply does.
    MHD_Response *reply = MHD_create_response_from_buffer(
        content.body.size(), const_cast<char *>(content.body.data()), MHD_RESPMEM_PERSISTENT);
    if (!reply) return nullptr;
    for (const auto &[name, value] : content.headers) {
        if (MHD_add_response_header(reply, name.c_str(), value.c_str()) != MHD_YES) {
            ruxLogProc("http", 2, "Cannot set response header %s", name.c_str());
        }
    }
    return reply;
}

}  // namespace

HttpPreparedReply::HttpPreparedReply(HttpResponse response)
    : content(std::move(response)), reply(buildReply(content)) {}

HttpPreparedReply::~HttpPreparedReply() {
    // Connections still sending it hold their own references.
    if (reply) MHD_destroy_response(reply);
}

std::shared_ptr<const HttpPreparedReply> httpPrepareReply(HttpResponse response) {
    response.file.reset();
    response.prepared.reset();
    return std::make_shared<const HttpPreparedReply>(std::move(response));
}

const HttpResponse &httpSentResponse(const HttpResponse &response) {
    return response.prepared ? response.prepared->content : response;
}
