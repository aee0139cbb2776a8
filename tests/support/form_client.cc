// Form login over raw HTTP, as a browser does it.
#include "support/form_client.h"

#include <regex>

// Asks the server to close after the reply, so a reply without a Content-Length ends with the
// stream. No value means that connecting, sending or reading failed.
std::optional<RawHttpReply> httpSend(int port, const std::string &method, const std::string &target,
                                 const std::string &cookie, const std::string &form,
                                 const std::string &headers, const char *from) {
    RawHttpConnection connection(port, from);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (!cookie.empty()) text += "Cookie: " + cookie + "\r\n";
    if (method == "POST") {
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n";
    }
    // The blank line that ends the head comes from this "\r\n", so each line in `headers` must
    // bring its own.
    text += headers + "\r\n" + form;
    if (!connection.send(text)) return std::nullopt;
    return connection.read();
}

// Reply headers are a map in which a repeated name overwrites, so only the last Set-Cookie line is
// searched. `name` goes into the pattern as a regular expression. A cookie set to nothing gives
// "", not "(none)".
std::string cookieSet(const RawHttpReply &reply, const std::string &name) {
    auto it = reply.headers.find("set-cookie");
    if (it == reply.headers.end()) return "(none)";
    std::smatch match;
    if (!std::regex_search(it->second, match, std::regex(name + "=([^;]*)"))) return "(none)";
    return match[1].str();
}

// Matches only this attribute order and exactly 64 lower-case hex digits.
std::string formToken(const std::string &body) {
    std::smatch match;
    return std::regex_search(body, match, std::regex("name=\"_token\" value=\"([0-9a-f]{64})\""))
               ? match[1].str()
               : "";
}

std::optional<RawHttpReply> logIn(int port, Visitor &visitor, const std::string &user,
                                  const std::string &password, const std::string &next,
                                  const char *from) {
    auto page = httpSend(port, "GET", "/login", visitor.cookie, "", "", from);
    if (!page || page->status != 200) return page;
    std::string token = cookieSet(*page, "quor_token");
    // The token must go back both as a cookie and as a form field, so it joins the cookies already
    // held.
    if (token != "(none)") visitor.cookie += (visitor.cookie.empty() ? "" : "; ") + ("quor_token=" + token);
    // User and password go in as given, so the caller encodes characters such as & and %.
    std::string form = "_token=" + formToken(page->body) + "&user=" + user + "&password=" + password;
    if (!next.empty()) form += "&next=" + next;
    auto reply = httpSend(port, "POST", "/login", visitor.cookie, form, "", from);
    if (reply && reply->status == 303) {
        visitor.session = cookieSet(*reply, "quor_session");
        // Replaces the whole Cookie header: the token cookie and earlier cookies are dropped.
        visitor.cookie = "quor_session=" + visitor.session;
    }
    return reply;
}

