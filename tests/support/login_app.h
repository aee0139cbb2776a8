// End-to-end test support for login and TLS: a small served application
// whose action reports who logged in, users stored as `quor user` stores
// them, a curl runner, and hand-made Digest credentials.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/quor_run.h"

/// What one curl run printed: the body, then the status after "\n=" (added
/// with -w), and curl's own exit status.
struct CurlResult {
    int exit = -1;
    std::string body;
    int status = 0;
    std::string err;
};

/// curl with the words given, quiet, the status written after the body.
CurlResult runCurl(const std::vector<std::string> &args);

/// The md5-cipher hash of "user:realm:password" and a Blowfish hash of the same.
std::string md5Hash(const std::string &user, const std::string &realm, const std::string &password);
std::string blowfishHash(const std::string &user, const std::string &realm, const std::string &password);

/// An application named shop in a temporary directory: controllers/post.c
/// registers /post/who ("user=NAME can-edit=0|1"; "user=-" without a login)
/// and /post/guarded (401 unless quorCan(rq, "edit")); quor.json holds
/// `config` as written. The homes "admin" and "open" below it hold the same,
/// for routes of http.routes.
struct LoginApp {
    explicit LoginApp(const std::string &config);
    TempDir dir, home;
    std::string path;
};

/// Digest parameters from a WWW-Authenticate challenge (names in lower case).
std::map<std::string, std::string> challengeParams(const std::string &header);

/// An Authorization header value for a qop=auth Digest response.
std::string digestAuthorization(const std::string &user, const std::string &realm,
                                const std::string &password, const std::string &method,
                                const std::string &uri, const std::string &nonce,
                                const std::string &nc, const std::string &opaque);
