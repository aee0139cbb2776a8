/* The peer of the fortunes benchmark on SQLite: the HTTP library and sqlite3
   by hand, with a read-only connection and its prepared statements per
   server thread (a write connection per thread for inserts), in the same
   thread pool as `quor serve`. Modes:
     one       the fortunes page from one SELECT of every row
     thirteen  the same page from a count and one SELECT ... LIMIT 1 OFFSET i per row
     insert    one row inserted per request, answered "ok"
   Usage: fortunes_sqlite PORT THREADS DATABASE MODE */
#include <microhttpd.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *database;
static const char *mode;

/* Per thread: the connection and its statements, made on first use. */
static __thread sqlite3 *db;
static __thread sqlite3_stmt *all, *count, *at, *insert;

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

static void row(struct Buffer *b, sqlite3_stmt *s) {
    puts0(b, "<tr><td>");
    putSafe(b, (const char *)sqlite3_column_text(s, 0));
    puts0(b, "</td><td>");
    putSafe(b, (const char *)sqlite3_column_text(s, 1));
    puts0(b, "</td></tr>\n");
}

static int openDb(void) {
    if (db) return 1;
    int writer = strcmp(mode, "insert") == 0;
    if (sqlite3_open_v2(database, &db, (writer ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                        SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK) return 0;
    sqlite3_busy_timeout(db, 5000);
    if (writer) return sqlite3_prepare_v2(db, "INSERT INTO entry (value) VALUES (?)", -1, &insert, NULL) == SQLITE_OK;
    return sqlite3_prepare_v2(db, "SELECT id, message FROM fortune ORDER BY id", -1, &all, NULL) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "SELECT count(*) FROM fortune", -1, &count, NULL) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "SELECT id, message FROM fortune ORDER BY rowid LIMIT 1 OFFSET ?", -1, &at,
                              NULL) == SQLITE_OK;
}

static int page(struct Buffer *b) {
    puts0(b, "<!DOCTYPE html>\n<html><head><title>Fortunes</title></head><body>\n<table>\n"
             "<tr><th>id</th><th>message</th></tr>\n");
    if (strcmp(mode, "one") == 0) {
        while (sqlite3_step(all) == SQLITE_ROW) row(b, all);
        sqlite3_reset(all);
    } else {
        if (sqlite3_step(count) != SQLITE_ROW) return 0;
        int n = sqlite3_column_int(count, 0);
        sqlite3_reset(count);
        for (int i = 0; i < n; i++) {
            sqlite3_bind_int(at, 1, i);
            if (sqlite3_step(at) == SQLITE_ROW) row(b, at);
            sqlite3_reset(at);
        }
    }
    puts0(b, "</table>\n</body></html>\n");
    return 1;
}

static enum MHD_Result answer(void *cls, struct MHD_Connection *connection, const char *url,
                              const char *method, const char *version, const char *upload,
                              size_t *uploadSize, void **state) {
    (void)cls, (void)url, (void)method, (void)version, (void)upload, (void)uploadSize;
    if (!*state) { /* first call: headers only */
        *state = connection;
        return MHD_YES;
    }
    struct Buffer b = {0};
    int ok = openDb();
    if (ok && insert) {
        sqlite3_bind_text(insert, 1, "a value", -1, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        puts0(&b, "ok\n");
    } else if (ok) {
        ok = page(&b);
    }
    struct MHD_Response *response = MHD_create_response_from_buffer(b.size, b.data, MHD_RESPMEM_MUST_FREE);
    MHD_add_response_header(response, "Content-Type", insert ? "text/plain" : "text/html; charset=utf-8");
    enum MHD_Result result = MHD_queue_response(connection, ok ? MHD_HTTP_OK : 500, response);
    MHD_destroy_response(response);
    return result;
}

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    database = argv[3];
    mode = argv[4];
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
