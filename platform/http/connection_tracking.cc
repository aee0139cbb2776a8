// The server's side of the connection limit: its connection notices count
// connections in the endpoint's limit (connection_limit.h), and a request's
// course marks its connection busy and idle again.
#include "http/connection_tracking.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "http/connection_limit.h"
#include "http/endpoint.h"
#include "http/service.h"

namespace {

HttpTrackedConnection *trackedOf(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpTrackedConnection *>(info->socket_context) : nullptr;
}

// Refuses a new connection at once: a 503 when the connection is plain, and
// the end of the stream.
void refuse(int fd, bool secure) {
    static const char kReply[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "Content-Length: 20\r\n\r\nService Unavailable\n";
    if (!secure) send(fd, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_RDWR);
}

// While a connection waits for its next request, its timeout is the
// limit's (connection_limit.h), not the server's: the server would close it
// after a request of another connection held their thread past the
// timeout, with its next request already sent.
void keepIdleTimeout(MHD_Connection *connection) {
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
}

}  // namespace

void httpOnConnection(void *cls, MHD_Connection *connection, void **socketContext,
                      MHD_ConnectionNotificationCode code) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    if (!endpoint->connectionLimit) return;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        auto tracked = std::make_unique<HttpTrackedConnection>();
        tracked->fd = info->connect_fd;
        tracked->secure = endpoint->secure;
        if (!endpoint->connectionLimit->opened(*tracked)) {
            refuse(tracked->fd, tracked->secure);
            return;
        }
        *socketContext = tracked.release();
        keepIdleTimeout(connection);
        return;
    }
    auto *tracked = static_cast<HttpTrackedConnection *>(*socketContext);
    if (!tracked) return;
    endpoint->connectionLimit->closed(*tracked);
    delete tracked;
    *socketContext = nullptr;
}

void httpConnectionBusy(const HttpEndpoint &endpoint, MHD_Connection *connection) {
    if (HttpTrackedConnection *tracked = endpoint.connectionLimit ? trackedOf(connection) : nullptr) {
        endpoint.connectionLimit->busy(*tracked);
        // A request under way: the server's clock again, from now.
        unsigned timeout = static_cast<unsigned>(std::max(0, endpoint.service->limits.connectionTimeout));
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, timeout);
    }
}

void httpConnectionIdle(const HttpEndpoint &endpoint, MHD_Connection *connection) {
    if (HttpTrackedConnection *tracked = endpoint.connectionLimit ? trackedOf(connection) : nullptr) {
        if (endpoint.connectionLimit->idle(*tracked)) keepIdleTimeout(connection);
    }
}
