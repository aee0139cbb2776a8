/* What the hand-written peer servers of the benchmarks share: the HTTP
   library started exactly as `quor serve` starts it by default (the same
   flags, thread pool, listen backlog, connection limit, memory per
   connection and timeout), so that a difference is the work each side does
   per request; and a growing buffer for an answer with HTML escaping. */
#ifndef QUOR_BENCH_PEER_SERVER_H
#define QUOR_BENCH_PEER_SERVER_H

#include <microhttpd.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Serves with `answer` until SIGINT or SIGTERM; 1 when the server cannot
   start, else 0. */
static inline int peerServe(uint16_t port, unsigned threads, MHD_AccessHandlerCallback answer) {
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG |
                     (MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL
                                                                             : MHD_USE_POLL);
    struct MHD_Daemon *daemon = MHD_start_daemon(
        flags, port, NULL, NULL, answer, NULL, MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_CONNECTION_LIMIT, 1024u,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, 0u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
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

struct Buffer {
    char *data;
    size_t size, capacity;
};

static inline void put(struct Buffer *b, const char *text, size_t n) {
    if (b->size + n + 1 > b->capacity) {
        b->capacity = (b->size + n + 1) * 2;
        b->data = realloc(b->data, b->capacity);
    }
    memcpy(b->data + b->size, text, n);
    b->size += n;
}

static inline void puts0(struct Buffer *b, const char *text) { put(b, text, strlen(text)); }

/* The text with the five characters HTML gives a meaning escaped, as
   quorWriteSafe escapes them. */
static inline void putSafe(struct Buffer *b, const char *text) {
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

#endif
