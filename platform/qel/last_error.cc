// The last failed database operation's cause, kept per thread.
#include "qel/last_error.h"

#include <utility>

namespace {

thread_local std::string lastError;

}  // namespace

void qelNoteError(std::string message) {
    lastError = std::move(message);
}

std::string qelTakeError() {
    return std::exchange(lastError, std::string());
}
