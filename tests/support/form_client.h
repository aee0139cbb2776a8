// Test support for form login over raw HTTP: one request with cookies and
// a form, the cookies a reply sets, the form token of a page, and a login
// through the login page as a browser does it.
#pragma once

#include <optional>
#include <string>

#include "support/raw_http.h"

/// One request on a new connection from a loopback address: the Cookie
/// header's value (none when empty), a url-encoded form for POST, more
/// header lines.
std::optional<RawHttpReply> httpSend(int port, const std::string &method, const std::string &target,
                                 const std::string &cookie = "", const std::string &form = "",
                                 const std::string &headers = "", const char *from = nullptr);

/// The value a Set-Cookie header gives one cookie, or "(none)".
std::string cookieSet(const RawHttpReply &reply, const std::string &name);

/// The form token of a page's form, or empty.
std::string formToken(const std::string &body);

/// A visitor: the Cookie header to send, and the session id once logged in.
struct Visitor {
    std::string cookie;
    std::string session;
};

/// Shows the login page with the visitor's cookies, then posts the form
/// (with `next`, url-encoded, when given); gives the reply to the POST, or
/// the page's when it did not answer 200. A 303 keeps the new session.
std::optional<RawHttpReply> logIn(int port, Visitor &visitor, const std::string &user,
                                  const std::string &password, const std::string &next = "",
                                  const char *from = nullptr);
