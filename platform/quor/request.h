// The request that a served application's actions and pages see: what came
// in (method, path, parameters, headers) and the response they build (status,
// headers, body, redirection). The C request API of quor.h works on it.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "quor.h"
#include "rux/json.h"
#include "rux/strings.h"

struct QuorSession;
struct QuorStream;
struct QuorSocket;

/// One request and its response while an action or page runs; the serving
/// code fills the request half and sends the response half.
struct QuorRequest {
    HttpRoute *route = nullptr;                  // the route that answers; null outside serving
    std::string method = "GET";
    std::string path;                            // URL path, without the query
    // Parameters and headers (names in lower case) set on the record itself;
    // they come before those of `request`. A map, so that a value handed to
    // the action stays where it is while more are added.
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> headers;
    // The request being served, whose form, query and headers are read in
    // place rather than copied; null outside serving.
    const HttpRequest *request = nullptr;
    int status = 200;                            // response status
    std::vector<std::pair<std::string, std::string>> responseHeaders;  // in the order set
    std::string body;                                                  // response body
    Text redirect;  // Location of a redirection; null for none
    std::optional<HttpLogin> login;  // the user who logged in for the request, if any
    std::string formToken;  // the browser's form token once asked for (form_token.cc)
    std::map<std::string, std::string> formValues;  // quorGetFormValue's texts, by column
    // JSON trees the request made or read (json_body.cc, json_reply.cc); a
    // list, so that a tree handed out stays where it is while more are made.
    std::list<Json> jsonTrees;
    const Json *jsonBody = nullptr;  // the parsed body once quorReadJson took it
    bool jsonRefused = false;        // quorReadJson answered the request already
    std::map<std::string, std::map<std::string, int>> columnTypes;  // by table, for records as JSON
    // The event stream the request writes to (stream.cc): the one its action
    // started, which the action's record owns until the stream is handed to
    // the server, or the stream whose tick runs on this record.
    std::shared_ptr<QuorStream> startedStream;
    QuorStream *stream = nullptr;
    // The WebSocket the action accepted (websocket.cc), until its answer
    // hands it to the server.
    std::shared_ptr<QuorSocket> acceptedSocket;
    // The visitor's session (session.h), looked up on first use or by the
    // login check of a route with form login.
    std::shared_ptr<QuorSession> session;
};

/// A parameter: set on the record, else a form field, else a query argument
/// of the request; null when none has the name.
const std::string *quorFindParam(const QuorRequest &rq, std::string_view name);

/// A request header by its lower-case name; null when absent.
const std::string *quorFindHeader(const QuorRequest &rq, std::string_view name);

/// Text with & < > " ' replaced by HTML character references.
std::string quorEscapeHtml(std::string_view text);

/// The registered action for a URL path under the route's prefix, or null.
QuorAction quorLookupAction(const HttpRoute *route, std::string_view path);
