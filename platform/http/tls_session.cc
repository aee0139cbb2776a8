// GnuTLS sessions on non-blocking sockets.
#include "http/tls_session.h"

#include "http/tls.h"
#include "rux/strings.h"

namespace {

const gnutls_datum_t kHttp11{reinterpret_cast<unsigned char *>(const_cast<char *>("http/1.1")), 8};

}  // namespace

// Any failing step returns null, and the half-made object's destructor then frees just the members
// that were set. `*error` is written only on failure.
std::unique_ptr<HttpTlsCredentials> HttpTlsCredentials::create(const std::string &certificatePem,
                                                               const std::string &keyPem,
                                                               std::string *error) {
    auto made = std::make_unique<HttpTlsCredentials>();
    // GnuTLS takes non-const pointers even for input it only reads, hence the casts; the texts are
    // not changed.
    gnutls_datum_t certificate{reinterpret_cast<unsigned char *>(const_cast<char *>(certificatePem.data())),
                               static_cast<unsigned>(certificatePem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char *>(const_cast<char *>(keyPem.data())),
                       static_cast<unsigned>(keyPem.size())};
    int rc = gnutls_certificate_allocate_credentials(&made->certificates);
    if (rc >= 0) {
        rc = gnutls_certificate_set_x509_key_mem(made->certificates, &certificate, &key,
                                                 GNUTLS_X509_FMT_PEM);
    }
    const char *where = nullptr;
    if (rc >= 0) rc = gnutls_priority_init(&made->priorities, HTTP_TLS_PRIORITIES, &where);
    // One ticket key for the whole endpoint lets a client resume on a different connection from
    // the one that issued its ticket.
    if (rc >= 0) rc = gnutls_session_ticket_key_generate(&made->ticketKey);
    if (rc < 0) {
        *error = sfmt("cannot set up TLS: %s", gnutls_strerror(rc));
        return nullptr;
    }
    return made;
}

// Sessions keep using these credentials by pointer, so this object must outlive every session
// created from it.
HttpTlsCredentials::~HttpTlsCredentials() {
    if (certificates) gnutls_certificate_free_credentials(certificates);
    if (priorities) gnutls_priority_deinit(priorities);
    if (ticketKey.data) {
        // The ticket key is a secret, so it is wiped before its memory is returned. gnutls_memset
        // is used because a plain memset just before a free may be optimized away.
        gnutls_memset(ticketKey.data, 0, ticketKey.size);
        gnutls_free(ticketKey.data);
    }
}

std::unique_ptr<HttpTlsSession> HttpTlsSession::create(const HttpTlsCredentials &credentials,
                                                       int fd) {
    auto made = std::make_unique<HttpTlsSession>();
    // GNUTLS_NONBLOCK makes calls return GNUTLS_E_AGAIN instead of waiting, which outcome() relies
    // on. GNUTLS_NO_SIGNAL keeps a write to a closed connection from raising SIGPIPE.
    if (gnutls_init(&made->session_, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
        // Keeps the destructor from calling gnutls_deinit on a session that was never set up.
        made->session_ = nullptr;
        return nullptr;
    }
    if (gnutls_priority_set(made->session_, credentials.priorities) < 0 ||
        gnutls_credentials_set(made->session_, GNUTLS_CRD_CERTIFICATE, credentials.certificates) < 0) {
        return nullptr;
    }
    // Clients that come back resume with a ticket rather than a full handshake.
    gnutls_session_ticket_enable_server(made->session_, &credentials.ticketKey);
    // HTTP/1.1 is the one protocol offered through ALPN, so a client that also speaks HTTP/2
    // settles on it.
    gnutls_alpn_set_protocols(made->session_, &kHttp11, 1, GNUTLS_ALPN_SERVER_PRECEDENCE);
    // Clients are not asked for a certificate.
    gnutls_certificate_server_set_request(made->session_, GNUTLS_CERT_IGNORE);
    // The descriptor is borrowed: gnutls_deinit does not close it, so closing remains the caller's
    // job.
    gnutls_transport_set_int(made->session_, fd);
    return made;
}

HttpTlsSession::~HttpTlsSession() {
    if (session_) gnutls_deinit(session_);
}

// Translates a negative GnuTLS result; callers handle success and a zero-byte read themselves.
HttpTlsIo HttpTlsSession::outcome(ssize_t rc) {
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        // The direction comes from GnuTLS, not from the call that was made: a read may have to
        // wait until the socket is writable, and a write until it is readable.
        return gnutls_record_get_direction(session_) ? HttpTlsIo::WantWrite : HttpTlsIo::WantRead;
    }
    // The peer closed the socket without a closing alert; callers see the same result as for an
    // orderly end.
    if (rc == GNUTLS_E_PREMATURE_TERMINATION) return HttpTlsIo::Closed;
    if (rc < 0 && !gnutls_error_is_fatal(static_cast<int>(rc))) {
        // A warning alert or a rehandshake request: not taken up.
        return HttpTlsIo::WantRead;
    }
    return HttpTlsIo::Failed;
}

// Call again after WantRead or WantWrite until it gives Done. Unlike read() and write(), it treats
// every code other than the two would-block ones as Failed, even those GnuTLS calls non-fatal.
HttpTlsIo HttpTlsSession::handshake() {
    int rc = gnutls_handshake(session_);
    if (rc == GNUTLS_E_SUCCESS) {
        handshaken_ = true;
        return HttpTlsIo::Done;
    }
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) return outcome(rc);
    return HttpTlsIo::Failed;
}

HttpTlsIo HttpTlsSession::read(char *buffer, size_t size, size_t *got) {
    ssize_t rc = gnutls_record_recv(session_, buffer, size);
    if (rc > 0) {
        *got = static_cast<size_t>(rc);
        return HttpTlsIo::Done;
    }
    // Zero means that the peer sent its closing alert.
    if (rc == 0) return HttpTlsIo::Closed;
    return outcome(rc);
}

// `*sent` may be less than `size`, as GnuTLS sends at most one record per call; the caller goes on
// with the remainder.
HttpTlsIo HttpTlsSession::write(const char *data, size_t size, size_t *sent) {
    ssize_t rc = gnutls_record_send(session_, data, size);
    if (rc >= 0) {
        *sent = static_cast<size_t>(rc);
        return HttpTlsIo::Done;
    }
    return outcome(rc);
}

// Such bytes have already left the socket, so polling it would not report them. Check here before
// waiting for readability.
bool HttpTlsSession::pending() const {
    return gnutls_record_check_pending(session_) > 0;
}

// A single attempt whose result is not looked at; only the sending direction is shut.
void HttpTlsSession::bye() {
    gnutls_bye(session_, GNUTLS_SHUT_WR);
}
