/* The peer of the fortunes benchmark on PostgreSQL: the HTTP library and
   libpq by hand, with a connection per server thread and the page's SELECT
   prepared on it, in the same thread pool as `quor serve`.
   Usage: fortunes_pq PORT THREADS CONNINFO */
#include <libpq-fe.h>
#include <microhttpd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *conninfo;
static __thread PGconn *conn;

struct Buffer {
    char *data;
    size_t size, capacity;
};

static void put(struct Buffer *b, const char *text, size_t n) {
    if (b->size + n + 1 > b->capacity) {
        b->capacity = (b->size + n + 1) * 2;
        b->data = realloc(b->data, b->capacity);
    }
    memcpy(b->data + b->size, text, n);
    b->size += n;
}

static void puts0(struct Buffer *b, const char *text) { put(b, text, strlen(text)); }

static void putSafe(struct Buffer *b, const char *text) {
    for (; *text; text++) {
        switch (*text) {
            case '&': puts0(b, "&amp;"); break;
            case '<': puts0(b, "&lt;"); break;
            case '>': puts0(b, "&gt;"); break;
            case '"': puts0(b, "&quot;"); break;
            case '\'': puts0(b, "&#39;"); break;
            default: put(b, text, 1);
        }
    }
}

static int openDb(void) {
    if (conn) return 1;
    conn = PQconnectdb(conninfo);
    if (PQstatus(conn) != CONNECTION_OK) return 0;
    PGresult *r = PQprepare(conn, "all", "SELECT id, message FROM fortune ORDER BY id", 0, NULL);
    int ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

static enum MHD_Result answer(void *cls, struct MHD_Connection *connection, const char *url,
                              const char *method, const char *version, const char *upload,
                              size_t *uploadSize, void **state) {
    (void)cls, (void)url, (void)method, (void)version, (void)upload, (void)uploadSize;
    if (!*state) {
        *state = connection;
        return MHD_YES;
    }
    struct Buffer b = {0};
    int ok = openDb();
    puts0(&b, "<!DOCTYPE html>\n<html><head><title>Fortunes</title></head><body>\n<table>\n"
              "<tr><th>id</th><th>message</th></tr>\n");
    if (ok) {
        PGresult *r = PQexecPrepared(conn, "all", 0, NULL, NULL, NULL, 0);
        ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        for (int i = 0; ok && i < PQntuples(r); i++) {
            puts0(&b, "<tr><td>");
            putSafe(&b, PQgetvalue(r, i, 0));
            puts0(&b, "</td><td>");
            putSafe(&b, PQgetvalue(r, i, 1));
            puts0(&b, "</td></tr>\n");
        }
        PQclear(r);
    }
    puts0(&b, "</table>\n</body></html>\n");
    struct MHD_Response *response = MHD_create_response_from_buffer(b.size, b.data, MHD_RESPMEM_MUST_FREE);
    MHD_add_response_header(response, "Content-Type", "text/html; charset=utf-8");
    enum MHD_Result result = MHD_queue_response(connection, ok ? MHD_HTTP_OK : 500, response);
    MHD_destroy_response(response);
    return result;
}

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    conninfo = argv[3];
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG |
                     (MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL : MHD_USE_POLL);
    struct MHD_Daemon *daemon = MHD_start_daemon(
        flags, (uint16_t)atoi(argv[1]), NULL, NULL, answer, NULL, MHD_OPTION_THREAD_POOL_SIZE,
        (unsigned)atoi(argv[2]), MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_CONNECTION_LIMIT,
        1024u, MHD_OPTION_PER_IP_CONNECTION_LIMIT, 0u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        (size_t)(32 * 1024), MHD_OPTION_LISTEN_BACKLOG_SIZE, 511u, MHD_OPTION_END);
    if (!daemon) return 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, NULL);
    int sig;
    sigwait(&set, &sig);
    MHD_stop_daemon(daemon);
    return 0;
}
