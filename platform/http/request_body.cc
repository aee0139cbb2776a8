// Request bodies and forms.
#include "http/request_body.h"

#include <string>

#include "http/form.h"
#include "http/multipart.h"
#include "rux/strings.h"

// Collects a request's body and decodes it when it is a form. httpStartBody comes first and notes
// the form's kind in the pending request, httpReadBody appends each piece, and httpFinishBody
// decodes by that note. With any other type, or none, the body just stays as received.
int httpStartBody(HttpPendingRequest &pending, const HttpKnownHeaders &known) {
    const std::string *type = known.contentType;
    if (!type) return 0;
    std::string media = slower(strim(ssplit(*type, ";", nullptr), " \t", STRIM_BOTH));
    if (media == "application/x-www-form-urlencoded") {
        pending.urlEncoded = true;
    } else if (media == "multipart/form-data") {
        pending.boundary = std::string(httpMultipartBoundary(*type));
        if (pending.boundary.empty()) return 400;
    }
    return 0;
}

void httpReadBody(HttpPendingRequest &pending, const char *data, size_t size) {
    pending.request.body.append(data, size);
}

int httpFinishBody(HttpPendingRequest &pending) {
    HttpRequest &request = pending.request;
    if (pending.urlEncoded) {
        // Counted before parsing, so a form over the limit adds nothing to `request.form`.
        if (httpCountFields(request.body, pending.maxFields) > pending.maxFields) return 413;
        httpParseUrlEncoded(request.body, &request.form);
    } else if (!pending.boundary.empty()) {
        return httpDecodeMultipart(request.body, pending.boundary, pending.maxFields, &request.form);
    }
    return 0;
}
