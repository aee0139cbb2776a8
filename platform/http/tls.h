// TLS for "https://" endpoints: the certificate and key of "http.ssl", read
// relative to the application's home, checked before the server starts so a
// missing, unreadable or invalid file is a clear start-up error.
#pragma once

#include <string>
#include <vector>

#include "rux/json.h"

struct HttpEndpoint;
struct HttpTlsFiles;

/// Protocol versions the server offers: TLS 1.2 and 1.3, nothing older.
constexpr const char *HTTP_TLS_PRIORITIES = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

/// Reads "http.ssl.certificate" and "http.ssl.key" (texts, empty when not
/// used) into absolute paths below `home`. Negative for a wrong-typed member,
/// with `error` naming it.
int httpReadTlsSettings(const Json &config, const std::string &home, HttpTlsFiles *files,
                        std::string *error);

/// Loads and checks the certificate and key into the endpoint. Negative when
/// one is not configured, cannot be read, is not valid PEM, or the two do not
/// belong together; the reason is logged as "Cannot start HTTPS on ...". A
/// key that every user of the machine can read is logged as a warning.
int httpLoadTls(HttpEndpoint &endpoint, const HttpTlsFiles &files);
