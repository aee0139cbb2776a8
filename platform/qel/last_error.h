// The cause of the last failed database operation on this thread, as the
// provider gave it (SQLite's or the server's message, or the system's
// reason), so that a command can say why a change failed.
#pragma once

#include <string>

/// Records `message` as this thread's last cause.
void qelNoteError(std::string message);

/// This thread's last cause, "" when none was noted since the last take;
/// taking it clears it.
std::string qelTakeError();
