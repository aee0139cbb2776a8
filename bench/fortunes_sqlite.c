/* The peer of the fortunes benchmark on SQLite: the HTTP library and sqlite3
   by hand, with a read-only connection and its prepared statements per
   server thread, in the same thread pool as `quor serve` (peer_server.h).
   Inserts go through one write connection that the threads take in turn, as
   SQLite lets one writer in at a time: a connection per thread would make
   them poll SQLite's lock. Modes:
     one       the fortunes page from one SELECT of every row
     thirteen  the same page from a count and one SELECT ... LIMIT 1 OFFSET i per row
     insert    one row inserted per request, answered "ok"
   Usage: fortunes_sqlite PORT THREADS DATABASE MODE */
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>

#include "peer_server.h"

static const char *database;
static const char *mode;

/* Per thread: the connection and its statements, made on first use. */
static __thread sqlite3 *db;
static __thread sqlite3_stmt *all, *count, *at;

/* The one writer, made before the server starts, and its turn. */
static sqlite3 *writer;
static sqlite3_stmt *insert;
static pthread_mutex_t writing = PTHREAD_MUTEX_INITIALIZER;

static void row(struct Buffer *b, sqlite3_stmt *s) {
    puts0(b, "<tr><td>");
    putSafe(b, (const char *)sqlite3_column_text(s, 0));
    puts0(b, "</td><td>");
    putSafe(b, (const char *)sqlite3_column_text(s, 1));
    puts0(b, "</td></tr>\n");
}

static int openDb(void) {
    if (db) return 1;
    if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK) return 0;
    sqlite3_busy_timeout(db, 5000);
    return sqlite3_prepare_v2(db, "SELECT id, message FROM fortune ORDER BY id", -1, &all, NULL) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "SELECT count(*) FROM fortune", -1, &count, NULL) == SQLITE_OK &&
           sqlite3_prepare_v2(db, "SELECT id, message FROM fortune ORDER BY rowid LIMIT 1 OFFSET ?", -1, &at,
                              NULL) == SQLITE_OK;
}

static int openWriter(void) {
    if (sqlite3_open_v2(database, &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK)
        return 0;
    sqlite3_busy_timeout(writer, 5000);
    return sqlite3_prepare_v2(writer, "INSERT INTO entry (value) VALUES (?)", -1, &insert, NULL) == SQLITE_OK;
}

static int insertOne(void) {
    pthread_mutex_lock(&writing);
    sqlite3_bind_text(insert, 1, "a value", -1, SQLITE_STATIC);
    int ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    pthread_mutex_unlock(&writing);
    return ok;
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
    int ok;
    if (insert) {
        ok = insertOne();
        puts0(&b, "ok\n");
    } else {
        ok = openDb() && page(&b);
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
    if (strcmp(mode, "insert") == 0 && !openWriter()) {
        fprintf(stderr, "fortunes_sqlite: cannot open %s for writing\n", database);
        return 1;
    }
    return peerServe((uint16_t)atoi(argv[1]), (unsigned)atoi(argv[2]), answer);
}
