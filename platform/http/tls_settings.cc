// Reading the TLS settings of quor.json ("http.ssl"): every command that
// reads the configuration checks them; only serving loads the certificate.
#include "http/tls.h"

#include "http/config_value.h"
#include "http/service.h"
#include "rux/paths.h"

namespace {

int readPath(const Json &config, const char *key, const std::string &home, std::string *out,
             std::string *error) {
    const Json *node = ruxGetJsonObj(config, key);
    out->clear();
    if (!node) return 0;
    const std::string *text = httpJsonText(*node);
    if (!text) return httpConfigError(error, key, "must be a file name");
    if (text->empty()) return 0;  // '': not used
    *out = ruxNormalizePath(ruxJoinPath(home, *text));
    return 0;
}

}  // namespace

int httpReadTlsSettings(const Json &config, const std::string &home, HttpTlsFiles *files,
                        std::string *error) {
    const Json *ssl = ruxGetJsonObj(config, "http.ssl");
    if (ssl && ssl->type != JsonType::Object) return httpConfigError(error, "http.ssl", "must be an object");
    if (readPath(config, "http.ssl.certificate", home, &files->certificate, error) < 0) return -1;
    return readPath(config, "http.ssl.key", home, &files->key, error);
}
