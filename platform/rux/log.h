// Logging and console output of the runtime. A log setting is a
// destination ("stdout", "stderr" or a file path), a colon and a level
// ("stdout:2"); lines at or below the level are written.
#pragma once

#include <cstdint>

#include "rux/strings.h"

/// The lowest and highest log levels: -1 writes nothing, 9 everything.
constexpr int RUX_LOG_LEVEL_MIN = -1;
constexpr int RUX_LOG_LEVEL_MAX = 9;
/// The level of the leading number of `text` (an optional sign, then digits;
/// 0 without digits). A number outside the levels, however long, means the
/// nearer of the two ("99999999999" is 9).
int ruxLogLevelOf(std::string_view text);

/// What ruxStartLogging gives when it cannot start.
constexpr int RUX_LOG_BAD_LEVEL = -2;   // the level is not a number
constexpr int RUX_LOG_CANNOT_OPEN = -1;  // the destination cannot be opened

/// Starts logging to the destination and level of `setting`; null or empty keeps
/// the default (stderr at level 0). On failure (RUX_LOG_BAD_LEVEL,
/// RUX_LOG_CANNOT_OPEN) the default stays in force.
int ruxStartLogging(const Text &setting, int flags);
int ruxGetLogLevel();
void ruxSetLogLevel(int level);

/// Writes one log line when the current level is at least `level`. Empty tags
/// give the bare message; otherwise "tags: message".
void ruxLogProc(const char *tags, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/// Parses "destination:level" into its two parts: the level is the number
/// after the last colon (ruxLogLevelOf); 0 when there is no colon
/// or nothing follows it. False when something that is not a number follows
/// the last colon ("stdout:abc"); a file name holding a colon is written with
/// its level ("/tmp/a:b.log:0").
bool ruxParseLogSpec(std::string_view setting, std::string *destination, int *level);

void ruxPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ruxEprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
