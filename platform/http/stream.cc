// The hook through which whoever runs the server ends its open streams.
#include "http/stream.h"

#include <atomic>

namespace {

std::atomic<HttpStreamEnder> streamEnder{nullptr};

}  // namespace

void httpSetStreamEnder(HttpStreamEnder ender) {
    streamEnder.store(ender);
}

void httpEndStreams() {
    if (HttpStreamEnder ender = streamEnder.load()) ender();
}
