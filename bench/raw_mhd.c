/* The peer of the serving benchmark: the HTTP library with nothing of ours,
   answering every request with a fixed 13-byte text from one shared response.
   It starts the server exactly as `quor serve` does by default
   (peer_server.h), so that the difference is quor's own request path.
   Usage: raw_mhd PORT THREADS */
#include "peer_server.h"

static struct MHD_Response *hello;

static enum MHD_Result answer(void *cls, struct MHD_Connection *connection, const char *url,
                              const char *method, const char *version, const char *upload,
                              size_t *uploadSize, void **state) {
    (void)cls, (void)url, (void)method, (void)version, (void)upload, (void)uploadSize;
    if (!*state) { /* first call: headers only */
        *state = connection;
        return MHD_YES;
    }
    return MHD_queue_response(connection, MHD_HTTP_OK, hello);
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    hello = MHD_create_response_from_buffer(13, "Hello, world\n", MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(hello, "Content-Type", "text/plain");
    int failed = peerServe((uint16_t)atoi(argv[1]), (unsigned)atoi(argv[2]), answer);
    MHD_destroy_response(hello);
    return failed;
}
