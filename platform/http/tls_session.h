// TLS on one connection of a secure endpoint, with GnuTLS on the
// connection's non-blocking socket: the handshake in steps as the socket
// allows, then records read and written, each call saying when it would
// block. The endpoint's credentials (certificate, key, priorities, session
// ticket key) are made once and shared by its connections.
#pragma once

#include <gnutls/gnutls.h>
#include <sys/types.h>

#include <memory>
#include <string>

/// What every connection of one secure endpoint shares.
class HttpTlsCredentials {
  public:
    /// From the PEM texts; null with the reason in `*error`.
    static std::unique_ptr<HttpTlsCredentials> create(const std::string &certificatePem,
                                                      const std::string &keyPem,
                                                      std::string *error);
    ~HttpTlsCredentials();

    gnutls_certificate_credentials_t certificates = nullptr;
    gnutls_priority_t priorities = nullptr;
    gnutls_datum_t ticketKey{nullptr, 0};
};

/// The outcome of a step that may block.
enum class HttpTlsIo {
    Done,       // the step is over (bytes moved, or the handshake ended)
    WantRead,   // call again once the socket is readable
    WantWrite,  // call again once the socket is writable
    Closed,     // the peer ended the session
    Failed,     // a TLS or socket error: the connection ends
};

class HttpTlsSession {
  public:
    /// A server session on `fd`; null when GnuTLS cannot make one.
    static std::unique_ptr<HttpTlsSession> create(const HttpTlsCredentials &credentials, int fd);
    ~HttpTlsSession();

    /// Goes on with the handshake.
    HttpTlsIo handshake();
    bool handshaken() const { return handshaken_; }
    /// Reads decrypted bytes into `buffer`; `*got` is how many (Done).
    HttpTlsIo read(char *buffer, size_t size, size_t *got);
    /// Sends up to `size` bytes; `*sent` is how many (Done). After
    /// WantWrite the same bytes must be given again.
    HttpTlsIo write(const char *data, size_t size, size_t *sent);
    /// Whether decrypted bytes wait inside the session.
    bool pending() const;
    /// Sends the closing alert, without waiting for the peer's.
    void bye();

  private:
    HttpTlsIo outcome(ssize_t rc);

    gnutls_session_t session_ = nullptr;
    bool handshaken_ = false;
};
