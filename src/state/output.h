// Output conventions of every command: tagged progress lines on standard
// output, error lines on standard error, and the error flag that makes the
// rest of a run skip itself. On a terminal the tags and errors are coloured
// (state/terminal.h); anywhere else the bytes are plain.
#pragma once

#include <cstddef>
#include <string>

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

/// A build of `total` sources begins. On a terminal (and without --quiet), a
/// build of more than ten shows one updating line below the progress lines,
/// "[ 37/200] controllers/post.c"; elsewhere these calls do nothing.
void beginBuildProgress(size_t total);
/// The commands of the source at `position` (from 1, in the build's order)
/// start: the line shows that position and names the source.
void buildProgressStarted(size_t position, const std::string &source);
/// The command of one source has finished.
void buildProgressFinished(const std::string &source);
/// The build has ended (or failed): the updating line goes away.
void endBuildProgress();

/// The one place where the tool ends the process early.
[[noreturn]] void endProcess(int status);
