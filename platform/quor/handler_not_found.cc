// The development 404 page with the application's routes and paths.
#include "quor/handler_not_found.h"

#include <set>
#include <shared_mutex>

#include "http/route.h"
#include "quor/handler_state.h"
#include "quor/request.h"
#include "rux/strings.h"

// Gathers the known paths under the lock first, then assembles the HTML as one string from that
// copy and the handler's route list. The caller gets a complete response with its status, content
// type and body set.
HttpResponse quorNotFoundPage(QuorHandler &handler, std::string_view path) {
    // Owners are keyed by route and path, so a path held by two routes is listed once here, in
    // sorted order.
    std::set<std::string> paths;
    {
        // The strings are copied so that the lock ends with this block, and a module waiting to
        // register its actions isn't held up by the formatting below.
        std::shared_lock lock(handler.table);
        for (const auto &[key, entry] : handler.owners) paths.insert(key.second);
    }
    HttpResponse response;
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    std::string &body = response.body;
    body = "<!DOCTYPE html>\n<html><head><title>404 Not Found</title><style>body{font-family:sans-serif;"
           "margin:2em}table{border-collapse:collapse}td,th{text-align:left;padding:.2em 1em .2em 0}"
           "</style></head><body>\n<h1>Not Found</h1>\n";
    body += "<p>Nothing answers <code>" + quorEscapeHtml(std::string(path)) +
            "</code>. This list is shown while developing only.</p>\n";
    // URL paths only: no directory of the machine is shown.
    body += "<h2>Routes</h2>\n<table>\n<tr><th>Route</th><th>Prefix</th></tr>\n";
    for (const ServedRoute &served : handler.routes) {
        // The root route's prefix is stored as "", so it shows as "/", while "/blog" stays as it
        // is. The escaped temporaries last until the full statement ends, which keeps their
        // c_str() pointers valid for sfmt.
        body += sfmt("<tr><td>%s</td><td>%s</td></tr>\n", quorEscapeHtml(served.route->name).c_str(),
                     quorEscapeHtml(served.prefix.empty() ? "/" : served.prefix).c_str());
    }
    body += "</table>\n<h2>Paths loaded so far</h2>\n";
    if (paths.empty()) {
        body += "<p>None yet: actions and pages are listed once their module has loaded.</p>\n";
    } else {
        body += "<ul>\n";
        for (const std::string &known : paths) {
            body += "<li><a href=\"" + quorEscapeHtml(known) + "\">" + quorEscapeHtml(known) + "</a></li>\n";
        }
        body += "</ul>\n";
    }
    body += "</body></html>\n";
    return response;
}
