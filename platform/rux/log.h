// Logging and console output of the runtime. A log specification is a
// destination ("stdout", "stderr" or a file path), a colon and a level
// ("stdout:2"); lines at or below the level are written.
#pragma once

#include "rux/strings.h"

/// Starts logging to the destination and level of `setting`; null or empty keeps
/// the default (stderr at level 0). Negative when the destination cannot be
/// opened.
int ruxStartLogging(const Text &setting, int flags);
int ruxGetLogLevel();
void ruxSetLogLevel(int level);

/// Writes one log line when the current level is at least `level`. Empty tags
/// give the bare message; otherwise "tags: message".
void ruxLogProc(const char *tags, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/// Parses "destination:level" into its two parts; the level defaults to 0.
/// False when the level is present but not a number.
bool ruxParseLogSpec(std::string_view setting, std::string *destination, int *level);

void ruxPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ruxEprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
