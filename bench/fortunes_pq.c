/* The peer of the fortunes benchmark on PostgreSQL: the HTTP library and
   libpq by hand, with a connection per server thread and the page's SELECT
   prepared on it, in the same thread pool as `quor serve` (peer_server.h).
   Usage: fortunes_pq PORT THREADS CONNINFO */
#include <libpq-fe.h>
#include <stdio.h>

#include "peer_server.h"

static const char *conninfo;
static __thread PGconn *conn;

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
    return peerServe((uint16_t)atoi(argv[1]), (unsigned)atoi(argv[2]), answer);
}
