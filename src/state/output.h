// Output conventions of every command: tagged progress lines on standard
// output, error lines on standard error, and the error flag that makes the
// rest of a run skip itself. On a terminal the tags and errors are coloured
// (state/terminal.h); anywhere else the bytes are plain.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

/// How much a run prints: --silent, --quiet, --verbose and --why as the
/// command line set them. The command layer hands it to the build and
/// generate steps it starts, which print at this level and never read the
/// tool's state (serve's rebuilds run on request threads).
struct OutputLevel {
    bool silent = false;
    bool quiet = false;
    bool verbose = false;
    bool why = false;
};

/// The level the command line set; for the command layer.
OutputLevel commandOutputLevel();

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

/// The same four lines at a level given by the caller (a step's request).
void emitNotice(const OutputLevel &level, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void emitTrace(const OutputLevel &level, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void emitVerbose(const OutputLevel &level, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void emitWhy(const OutputLevel &level, const char *path, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/// The text of a progress line (`verboseOnly`: shown only with --verbose)
/// or a --why line as the functions above print it, for a caller that
/// prints it later; empty when the level hides it.
std::string progressLineText(const OutputLevel &level, const char *tag, const std::string &message,
                             bool verboseOnly = false);
std::string whyLineText(const OutputLevel &level, const std::string &path, const std::string &message);
/// Writes text (whole lines) to a stream, as every line above is written:
/// flushed, and above the build's updating line.
void writeOutput(FILE *stream, const std::string &text);

/// The lines and errors of a step that runs without the tool's state: lines
/// at the request's level, and error lines exactly as raiseError prints
/// them, when they happen. The errors are counted as the tool's error flag
/// counts them, for the command layer to turn into the exit status.
class Reporter {
  public:
    explicit Reporter(const OutputLevel &level) : level_(level) {}

    /// Prints the message on standard error; the step has failed.
    void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    /// A failure without a line of its own (a later line explains it).
    void failQuietly() { status_ += 1; }
    bool failed() const { return status_ != 0; }
    /// The error flag the failures amount to: 1 after an error line, one
    /// more for each quiet failure since.
    int status() const { return status_; }
    const OutputLevel &level() const { return level_; }

  private:
    OutputLevel level_;
    int status_ = 0;
};

/// A build of `total` sources begins. On a terminal (and without --quiet), a
/// build of more than ten shows one updating line below the progress lines,
/// "[ 37/200] controllers/post.c"; elsewhere these calls do nothing.
void beginBuildProgress(const OutputLevel &level, size_t total);
/// The commands of the source at `position` (from 1, in the build's order)
/// start: the line shows that position and names the source.
void buildProgressStarted(size_t position, const std::string &source);
/// The command of one source has finished.
void buildProgressFinished(const std::string &source);
/// The build has ended (or failed): the updating line goes away.
void endBuildProgress();

/// The one place where the tool ends the process early.
[[noreturn]] void endProcess(int status);
