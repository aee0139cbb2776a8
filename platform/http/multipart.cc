// Multipart form bodies.
#include "http/multipart.h"

#include <string>

#include "rux/strings.h"

namespace {

// The value of parameter `name` in "type; a=b; name=\"c\"" (quotes taken
// off, backslash escapes kept literal); false when absent.
bool parameter(std::string_view header, std::string_view name, std::string *value) {
    size_t at = header.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = header.substr(at + 1);
        size_t equals = rest.find('=');
        if (equals == std::string_view::npos) return false;
        std::string_view key = strimBlanks(rest.substr(0, equals));
        rest = strimBlanks(rest.substr(equals + 1));
        std::string found;
        size_t next;
        if (!rest.empty() && rest.front() == '"') {
            size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; i++) {
                // The backslash itself is dropped and the character after it is taken as it is, so
                // an escaped quote does not end the value.
                if (rest[i] == '\\' && i + 1 < rest.size()) i++;
                found += rest[i];
            }
            // The closing quote is missing.
            if (i >= rest.size()) return false;
            // The search starts at the closing quote, so a ";" inside the quotes does not end the
            // parameter.
            next = rest.find(';', i);
        } else {
            next = rest.find(';');
            found = std::string(strimBlanks(rest.substr(0, next)));
        }
        if (sequalLower(key, name)) {
            *value = std::move(found);
            return true;
        }
        if (next == std::string_view::npos) return false;
        // Here rest is a view into the header's own text, so the pointer difference turns next
        // into an index in header.
        at = static_cast<size_t>(rest.data() + next - header.data());
    }
    return false;
}

}  // namespace

std::string_view httpMultipartBoundary(std::string_view contentType) {
    // The boundary's text lives in the header itself when unquoted; a quoted
    // one is found at the same place without its quotes.
    std::string value;
    if (!parameter(contentType, "boundary", &value) || value.empty() || value.size() > 70) return {};
    // An earlier match in the header has the same characters, so the first one serves. A quoted
    // value that lost a backslash may not be found, which gives an empty result. The view borrows
    // from contentType and must not outlive it.
    size_t at = contentType.find(value);
    return at == std::string_view::npos ? std::string_view() : contentType.substr(at, value.size());
}

int httpDecodeMultipart(std::string_view body, std::string_view boundary, size_t maxFields,
                        HttpFields *form) {
    // Also catches the empty result httpMultipartBoundary gives for a header without a usable
    // boundary.
    if (boundary.empty()) return 400;
    std::string delimiter = "--" + std::string(boundary);
    // The first delimiter may follow a preamble; each later one follows CR LF.
    size_t at = body.substr(0, delimiter.size()) == delimiter ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string_view::npos) return 400;
    at += at == 0 ? delimiter.size() : delimiter.size() + 2;
    std::string separator = "\r\n" + delimiter;
    while (true) {
        if (body.substr(at, 2) == "--") return 0;  // the closing delimiter
        size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) return 400;
        // Only blanks may follow the delimiter on its line. This also refuses a longer word that
        // merely starts with the boundary.
        for (size_t i = at; i < lineEnd; i++) {
            if (body[i] != ' ' && body[i] != '\t') return 400;
        }
        size_t headStart = lineEnd + 2;
        // Starting two bytes early finds the blank line of a part without headers, whose first CR
        // LF is the one ending the delimiter line. With lineEnd 10, headStart is 12, headEnd is
        // 10, the headers are empty and the data starts at 14.
        size_t headEnd = body.find("\r\n\r\n", headStart - 2);
        if (headEnd == std::string_view::npos) return 400;
        std::string name;
        bool named = false;
        std::string_view headers = body.substr(headStart, headEnd >= headStart ? headEnd - headStart : 0);
        while (!headers.empty()) {
            size_t end = headers.find("\r\n");
            std::string_view line = headers.substr(0, end);
            size_t colon = line.find(':');
            if (colon != std::string_view::npos &&
                sequalLower(strimBlanks(line.substr(0, colon)), "content-disposition")) {
                // The text after the colon still begins with the disposition type, which parameter
                // skips by starting at the first ";".
                named = parameter(line.substr(colon + 1), "name", &name);
            }
            if (end == std::string_view::npos) break;
            headers.remove_prefix(end + 2);
        }
        size_t dataStart = headEnd + 4;
        size_t dataEnd = body.find(separator, dataStart);
        if (dataEnd == std::string_view::npos) return 400;
        if (named) {
            // The first of repeated names wins, and a repeat is no error even when the form is
            // full.
            if (!form->count(name)) {
                // Fields stored before the limit was reached stay in the form.
                if (form->size() >= maxFields) return 413;
                form->emplace(name, std::string(body.substr(dataStart, dataEnd - dataStart)));
            }
        }
        // Just past the next delimiter, where the loop expects either "--" or the end of the line.
        at = dataEnd + separator.size();
    }
}
