// The development error page.
#include "quor/handler_errors.h"

#include <regex>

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

}  // namespace

QuorErrorPlace quorFindErrorPlace(const std::string &message) {
    static const std::regex place(R"(^([^:\n]+):([0-9]+):(?:[0-9]+:)? (?:fatal )?error)",
                                  std::regex::multiline);
    // A template's own syntax error, found before compiling:
    // "[Cannot build /app/dist/a.quor, error ]dist/a.quor:3: unclosed <%".
    static const std::regex templatePlace(R"(^(?:Cannot build [^\n]*, error )?([^:\n]+):([0-9]+): )");
    std::smatch match;
    QuorErrorPlace found;
    if (std::regex_search(message, match, place) || std::regex_search(message, match, templatePlace)) {
        found.file = match[1].str();
        found.line = static_cast<int>(sinteger(match[2].str()));
    }
    return found;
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
