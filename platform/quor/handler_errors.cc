// The development error page.
#include "quor/handler_errors.h"

#include <algorithm>
#include <string_view>

#include "quor/request.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "rux/strings.h"

namespace {

constexpr int kContextLines = 3;

// Lines first..last (from 1) of `text`, each with its number; `marked` is shown
// as the one in error.
std::string numberedLines(const std::string &text, int first, int last, int marked) {
    std::string out;
    int number = 1;
    size_t start = 0;
    while (start <= text.size() && number <= last) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (number >= first) {
            std::string line = text.substr(start, end - start);
            out += sfmt("<span class=\"%s\">%5d | ", number == marked ? "bad" : "ctx", number);
            out += quorEscapeHtml(line);
            out += "</span>";  // each a block of its own: a line end would add a blank line
        }
        if (end == text.size()) break;
        start = end + 1;
        number++;
    }
    return out;
}

// "file:line:" at the start of `text`: the file up to the first colon (not
// empty, within the line), then digits and a colon; the rest after it.
bool takeFileLine(std::string_view text, QuorErrorPlace *place, std::string_view *rest) {
    size_t colon = text.find_first_of(":\n");
    if (colon == 0 || colon == std::string_view::npos || text[colon] != ':') return false;
    size_t digits = colon + 1;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') digits++;
    if (digits == colon + 1 || digits >= text.size() || text[digits] != ':') return false;
    place->file = std::string(text.substr(0, colon));
    place->line = static_cast<int>(sinteger(std::string(text.substr(colon + 1, digits - colon - 1))));
    *rest = text.substr(digits + 1);
    return true;
}

// A compiler's "file:line:[column:] [fatal ]error" at the start of `line`.
bool compilerErrorAt(std::string_view line, QuorErrorPlace *place) {
    std::string_view rest;
    if (!takeFileLine(line, place, &rest)) return false;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') digits++;
    if (digits > 0 && digits < rest.size() && rest[digits] == ':') rest.remove_prefix(digits + 1);
    if (!rest.starts_with(' ')) return false;
    rest.remove_prefix(1);
    if (rest.starts_with("fatal ")) rest.remove_prefix(6);
    return rest.starts_with("error");
}

// A template's own "file:line: " at the start of `text`.
bool templateErrorAt(std::string_view text, QuorErrorPlace *place) {
    std::string_view rest;
    return takeFileLine(text, place, &rest) && rest.starts_with(' ');
}

}  // namespace

QuorErrorPlace quorFindErrorPlace(const std::string &message) {
    std::string_view text = message;
    QuorErrorPlace found;
    // The first line that a compiler's error starts.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (compilerErrorAt(text.substr(start, end == std::string_view::npos ? end : end - start), &found))
            return found;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A template's own syntax error, found before compiling:
    // "[Cannot build /app/dist/a.quor, error ]dist/a.quor:3: unclosed <%",
    // the place after the last ", error " of the first line that names one.
    size_t firstEnd = std::min(text.find('\n'), text.size());
    if (text.starts_with("Cannot build ")) {
        std::string_view head = text.substr(0, firstEnd);
        const std::string_view marker = ", error ";
        for (size_t at = head.rfind(marker); at != std::string_view::npos && at >= 12;
             at = at == 0 ? std::string_view::npos : head.rfind(marker, at - 1)) {
            if (templateErrorAt(text.substr(at + marker.size()), &found)) return found;
        }
    }
    if (templateErrorAt(text, &found)) return found;
    return QuorErrorPlace{};
}

HttpResponse quorBuildErrorPage(const std::string &source, const std::string &message) {
    QuorErrorPlace where = quorFindErrorPlace(message);
    std::string context;
    if (where.line > 0) {
        // A template error names the file from the application's home; the
        // source is the absolute path of the page it was found in.
        std::string file = where.file;
        if (!ruxPathExists(file, RUX_PATH_READABLE) && file[0] != '/' && sends(source, "/" + file)) {
            file = source;
        }
        if (Text text = ruxReadPathContents(file)) {
            context = numberedLines(*text, std::max(1, where.line - kContextLines),
                                    where.line + kContextLines, where.line);
        }
    }
    HttpResponse response;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body =
        "<!DOCTYPE html>\n<html><head><title>500 Build Error</title><style>"
        "body{font-family:sans-serif;margin:2em}pre{background:#f6f6f6;padding:1em;"
        "overflow:auto}.bad{background:#fdd;display:block}.ctx{display:block}"
        "</style></head><body>\n<h1>Cannot build " +
        quorEscapeHtml(source) + "</h1>\n";
    if (where.line > 0) {
        response.body += sfmt("<p>%s, line %d</p>\n", quorEscapeHtml(where.file).c_str(), where.line);
    }
    if (!context.empty()) response.body += "<pre class=\"source\">" + context + "</pre>\n";
    response.body += "<pre class=\"message\">" + quorEscapeHtml(message) + "</pre>\n</body></html>\n";
    return response;
}
