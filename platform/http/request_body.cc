// Request bodies and forms.
#include "http/request_body.h"

#include <string>

#include "http/form.h"
#include "rux/strings.h"

namespace {

constexpr size_t kPostBufferSize = 8192;

// Multipart fields, as the post processor hands them over in pieces. The
// first of repeated names wins, as for the query.
MHD_Result collectFormField(void *cls, MHD_ValueKind, const char *key, const char *, const char *,
                            const char *, const char *data, uint64_t offset, size_t size) {
    auto *pending = static_cast<HttpPendingRequest *>(cls);
    auto &form = pending->request.form;
    std::string name = key ? key : "";
    if (offset == 0) {
        pending->repeated.clear();
        if (form.count(name)) {
            pending->repeated = name;
        } else if (form.size() >= pending->maxFields) {
            pending->tooLarge = true;
            return MHD_NO;
        }
    }
    if (!pending->repeated.empty() && pending->repeated == name) return MHD_YES;
    form[name].append(data ? data : "", data ? size : 0);
    return MHD_YES;
}

}  // namespace

int httpStartBody(MHD_Connection *connection, HttpPendingRequest &pending,
                  const HttpKnownHeaders &known) {
    const std::string *type = known.contentType;
    if (!type) return 0;
    std::string media = slower(strim(ssplit(*type, ";", nullptr), " \t", STRIM_BOTH));
    if (media == "application/x-www-form-urlencoded") {
        pending.urlEncoded = true;
    } else if (media == "multipart/form-data") {
        pending.post.reset(
            MHD_create_post_processor(connection, kPostBufferSize, collectFormField, &pending));
        if (!pending.post) return 400;
    }
    return 0;
}

void httpReadBody(HttpPendingRequest &pending, const char *data, size_t size, uint64_t maxBody) {
    if (pending.answered || pending.tooLarge) return;
    if (pending.request.body.size() + size > maxBody) {
        pending.tooLarge = true;
        pending.request.body.clear();
        pending.request.form.clear();
        return;
    }
    pending.request.body.append(data, size);
    if (pending.post && !pending.formFailed &&
        MHD_post_process(pending.post.get(), data, size) != MHD_YES) {
        pending.formFailed = !pending.tooLarge;
    }
}

int httpFinishBody(HttpPendingRequest &pending) {
    HttpRequest &request = pending.request;
    if (pending.tooLarge) return 413;
    if (pending.formFailed) return 400;
    if (pending.urlEncoded) {
        if (httpCountFields(request.body, pending.maxFields) > pending.maxFields) return 413;
        httpParseUrlEncoded(request.body, &request.form);
    }
    return 0;
}
