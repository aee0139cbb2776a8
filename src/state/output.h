// Output conventions of every command: tagged progress lines on standard
// output, error lines on standard error, and the error flag that makes the
// rest of a run skip itself.
#pragma once

/// Prints the message on standard error and sets the error flag.
void raiseError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/// Prints the message on standard error and ends the process with status 2.
[[noreturn]] void abortWithError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/// A progress line that only --silent suppresses.
void emitNotice(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// A progress line that --quiet (and --silent) suppress.
void emitTrace(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// A progress line shown only with --verbose and without --quiet.
void emitVerbose(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Explains a build decision for one source; only with --why.
void emitWhy(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/// The one place where the tool ends the process early.
[[noreturn]] void endProcess(int status);
