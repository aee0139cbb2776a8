// The certificate and key of TLS endpoints, checked with GnuTLS before the
// server is started.
#include "http/tls.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "http/endpoint.h"
#include "http/service.h"
#include "rux/files.h"
#include "rux/log.h"

namespace {

/// GnuTLS records released at scope end.
struct TlsCheck {
    // Each handle stays null until its GnuTLS init or allocate call succeeds, which is how the
    // destructor knows what there is to release on an early return.
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_x509_privkey_t key = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    ~TlsCheck() {
        if (certificate) gnutls_x509_crt_deinit(certificate);
        if (key) gnutls_x509_privkey_deinit(key);
        if (credentials) gnutls_certificate_free_credentials(credentials);
    }
};

// The datum points into `text` without copying, so the string must outlive it and stay unchanged
// meanwhile. The size leaves out the terminating NUL.
gnutls_datum_t datum(std::string &text) {
    return {reinterpret_cast<unsigned char *>(text.data()), static_cast<unsigned>(text.size())};
}

// Why the PEM texts cannot serve, or "" when they can.
std::string checkPem(HttpEndpoint &endpoint, const HttpTlsFiles &files) {
    // Certificate, key and pair are checked in that order, each with its own return, so that the
    // message names the file at fault. A mismatch can only be reported once both texts have parsed
    // on their own.
    TlsCheck check;
    gnutls_datum_t certificate = datum(endpoint.certificatePem);
    gnutls_datum_t key = datum(endpoint.keyPem);
    int rc = gnutls_x509_crt_init(&check.certificate);
    if (rc >= 0) rc = gnutls_x509_crt_import(check.certificate, &certificate, GNUTLS_X509_FMT_PEM);
    if (rc < 0) return sfmt("%s is not a PEM certificate (%s)", files.certificate.c_str(), gnutls_strerror(rc));
    rc = gnutls_x509_privkey_init(&check.key);
    // No password is passed, so the key is expected unencrypted.
    if (rc >= 0) rc = gnutls_x509_privkey_import2(check.key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (rc < 0) return sfmt("%s is not a PEM private key (%s)", files.key.c_str(), gnutls_strerror(rc));
    rc = gnutls_certificate_allocate_credentials(&check.credentials);
    if (rc >= 0) {
        // Loading both into throwaway credentials makes GnuTLS compare the key with the
        // certificate. The credentials go with `check`; the sessions use others, made from the
        // same texts.
        rc = gnutls_certificate_set_x509_key_mem2(check.credentials, &certificate, &key,
                                                  GNUTLS_X509_FMT_PEM, nullptr, 0);
    }
    if (rc < 0) {
        return sfmt("the key %s does not fit the certificate %s (%s)", files.key.c_str(),
                    files.certificate.c_str(), gnutls_strerror(rc));
    }
    return "";
}

// An endpoint without an address listens under "*" in the log: an empty ip with port 8443 gives
// "*:8443".
std::string where(const HttpEndpoint &endpoint) {
    return sfmt("%s:%d", endpoint.ip.empty() ? "*" : endpoint.ip.c_str(), endpoint.port);
}

}  // namespace

// Each step runs only while `problem` is empty, so the first failure is the one reported and all
// failures leave through a single exit.
int httpLoadTls(HttpEndpoint &endpoint, const HttpTlsFiles &files) {
    std::string problem;
    if (files.certificate.empty() && files.key.empty()) {
        problem = "http.ssl.certificate and http.ssl.key are not set in quor.json";
    } else if (files.certificate.empty()) {
        problem = "http.ssl.certificate is not set in quor.json";
    } else if (files.key.empty()) {
        problem = "http.ssl.key is not set in quor.json";
    }
    if (problem.empty()) {
        // The certificate is read first; if that fails, the loop ends before the key file is
        // touched.
        for (auto [path, pem] : {std::pair{&files.certificate, &endpoint.certificatePem},
                                 std::pair{&files.key, &endpoint.keyPem}}) {
            // Cleared so that a read that fails without setting errno is reported as "not a file"
            // rather than with the error of some earlier call.
            errno = 0;
            std::optional<std::string> text = ruxReadPathContents(*path);
            if (!text) {
                problem = sfmt("cannot read %s: %s", path->c_str(), errno ? strerror(errno) : "not a file");
                break;
            }
            *pem = std::move(*text);
        }
    }
    if (problem.empty()) problem = checkPem(endpoint, files);
    if (!problem.empty()) {
        // The key text is not kept in an endpoint that will not start. The certificate is public
        // and stays as loaded.
        serase(endpoint.keyPem);
        ruxLogProc("", 0, "Cannot start HTTPS on %s: %s", where(endpoint).c_str(), problem.c_str());
        return -1;
    }
    struct stat info {};
    // This only warns: the result is 0 either way, and a failing stat is passed over. The test
    // looks at the read bit for others, so mode 0644 warns and 0640 does not.
    if (stat(files.key.c_str(), &info) == 0 && (info.st_mode & S_IROTH)) {
        ruxLogProc("", 0,
                   "Warning: the TLS key %s can be read by every user of this machine "
                   "(mode %04o); make it readable by its owner only (chmod 600)",
                   files.key.c_str(), static_cast<unsigned>(info.st_mode & 07777));
    }
    return 0;
}
