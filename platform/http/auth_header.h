// Checking the shape of an Authorization header before the server's own
// Digest and Basic code reads it, so that malformed credentials get a plain
// 400 and never reach a password check.
#pragma once

#include <map>
#include <string>
#include <string_view>

/// Longest Authorization header accepted; longer ones are malformed.
constexpr size_t HTTP_AUTH_HEADER_MAX = 4096;

/// The scheme of a credentials header ("digest", "basic", ... in lower case)
/// and the text after it. False when the header is empty or too long.
bool httpSplitCredentials(std::string_view header, std::string *scheme, std::string_view *rest);

/// The parameters of a Digest header (`name=token` or `name="quoted"`, commas
/// between): names in lower case, quoted values unescaped. False for a
/// parameter list that is malformed (an open quote, a missing "=", a name
/// given twice) or lacks what a qop=auth response needs: username, realm,
/// nonce, uri, response, qop "auth", nc (8 hexadecimal digits) and cnonce.
bool httpParseDigestParams(std::string_view rest, std::map<std::string, std::string> *params);

/// True for a Basic token: base64 with padding, whole quanta only.
bool httpIsBase64Token(std::string_view token);

/// The user name and password of a Basic token (httpIsBase64Token's): the
/// decoded text split at its first colon. False when there is no colon.
bool httpDecodeBasic(std::string_view token, std::string *user, std::string *password);
