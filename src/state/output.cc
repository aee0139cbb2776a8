// Progress, explanation and error lines, and the one updating line that a
// long build shows on a terminal below them.
#include "state/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "state/app_state.h"
#include "state/terminal.h"
#include "rux/log.h"
#include "rux/runtime.h"

namespace {

// Builds of more sources than this show the updating line.
constexpr size_t kProgressThreshold = 10;

/// The updating "[ 37/200] controllers/post.c" line: how far the build has
/// come in its sources and which of them still run. It exists only while stdout is a
/// terminal, and every other line is written above it.
struct BuildProgress {
    bool active = false;
    // True while the line stands on the terminal and has to be erased before other output.
    bool shown = false;
    size_t total = 0;
    size_t position = 0;               // of the latest source started, from 1
    std::vector<std::string> running;  // in the order they started
    std::string last;                  // the source named when none runs
};

// Guards `progress` and keeps the erase, write and redraw of one thread together. It is not
// recursive: eraseProgress and drawProgress expect the caller to hold it and must not call
// writeAbove.
std::mutex progressLock;
BuildProgress progress;

void eraseProgress() {
    if (!progress.shown) return;
    // Returns to the first column and clears to the end of the row. Only one row is cleared, which
    // is why drawProgress hands the terminal width to the formatter.
    fputs("\r\033[K", stdout);
    progress.shown = false;
}

void drawProgress() {
    if (!progress.active) return;
    // Names the latest started source that still runs: after a and b start and b finishes, it
    // shows a. Once none runs, it is the last one finished.
    const std::string &label = progress.running.empty() ? progress.last : progress.running.back();
    fputs(formatBuildProgress(progress.position, progress.total, label, terminalWidth(stdout)).c_str(),
          stdout);
    progress.shown = true;
}

// Writes whole lines to one stream with the progress line kept below them.
void writeAbove(FILE *stream, const std::string &text) {
    std::lock_guard<std::mutex> guard(progressLock);
    eraseProgress();
    // The erase sequence may still sit in stdout's buffer; it must reach the terminal before the
    // other stream writes, or the message lands on the progress line.
    if (progress.active && stream != stdout) fflush(stdout);
    fputs(text.c_str(), stream);
    fflush(stream);
    drawProgress();
    // The redrawn line may still be buffered, so it is pushed out here.
    fflush(stdout);
}

void emitLine(const char *tag, const char *fmt, va_list args) {
    std::string message = sfmtv(fmt, args);
    writeAbove(stdout, formatProgressLine(tag, message, streamTakesColour(stdout)));
}

void writeError(const std::string &message) {
    // Asks about stderr itself, since either stream may be redirected without the other.
    if (streamTakesColour(stderr)) {
        writeAbove(stderr, std::string(kColourRed) + message + std::string(kColourReset) + "\n");
    } else {
        writeAbove(stderr, message + "\n");
    }
}

}  // namespace

OutputLevel commandOutputLevel() {
    OutputLevel level;
    // Before createAppState there is no record to read, so the level keeps its own defaults.
    if (!app) return level;
    level.silent = app->silent != 0;
    level.quiet = app->quiet != 0;
    level.verbose = app->verbose != 0;
    level.why = app->why != 0;
    return level;
}

void raiseError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    writeError(message);
    // The run goes on after the message; the failure is only recorded here. abortWithError is the
    // variant that ends the process.
    if (app) app->error = 1;
}

void abortWithError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    writeError(message);
    // Comes after writeError, which redraws the progress line below the message; this takes that
    // line away before the exit.
    endBuildProgress();
    endProcess(2);
}

void Reporter::error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    writeError(message);
    // The failure stays in this reporter and does not touch app->error, so its owner has to pass
    // it on.
    status_ = 1;
}

namespace {

void emitLineIf(bool shown, const char *tag, const char *fmt, va_list args) {
    if (shown) emitLine(tag, fmt, args);
}

}  // namespace

void emitNotice(const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emitLineIf(!commandOutputLevel().silent, tag, fmt, args);
    va_end(args);
}

void emitTrace(const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emitLineIf(!commandOutputLevel().quiet, tag, fmt, args);
    va_end(args);
}

void emitVerbose(const char *tag, const char *fmt, ...) {
    OutputLevel level = commandOutputLevel();
    va_list args;
    va_start(args, fmt);
    // Quiet wins over verbose when both are set.
    emitLineIf(level.verbose && !level.quiet, tag, fmt, args);
    va_end(args);
}

// The overloads that take a level follow the same rules, but the caller's level decides and `app`
// is not consulted.
void emitNotice(const OutputLevel &level, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emitLineIf(!level.silent, tag, fmt, args);
    va_end(args);
}

void emitTrace(const OutputLevel &level, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emitLineIf(!level.quiet, tag, fmt, args);
    va_end(args);
}

void emitVerbose(const OutputLevel &level, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emitLineIf(level.verbose && !level.quiet, tag, fmt, args);
    va_end(args);
}

namespace {

void writeWhy(const char *path, const char *fmt, va_list args) {
    std::string message = sfmtv(fmt, args);
    if (ruxGetLogLevel() > 0) {
        writeAbove(stdout, sfmt("%s: %s\n", path, message.c_str()));
    } else {
        // Pads the tag to 14 columns, so "[Why]" gets nine spaces before it.
        writeAbove(stdout, sfmt("%14s %s %s\n", "[Why]", path, message.c_str()));
    }
}

}  // namespace

void emitWhy(const char *path, const char *fmt, ...) {
    if (!commandOutputLevel().why) return;
    va_list args;
    va_start(args, fmt);
    writeWhy(path, fmt, args);
    va_end(args);
}

void emitWhy(const OutputLevel &level, const char *path, const char *fmt, ...) {
    if (!level.why) return;
    va_list args;
    va_start(args, fmt);
    writeWhy(path, fmt, args);
    va_end(args);
}

// Gives the line as text instead of writing it, so that a caller can collect output and pass it to
// writeOutput later. An empty string means the level suppresses the line.
std::string progressLineText(const OutputLevel &level, const char *tag, const std::string &message,
                             bool verboseOnly) {
    if (level.quiet || (verboseOnly && !level.verbose)) return "";
    return formatProgressLine(tag, message, streamTakesColour(stdout));
}

// Builds the same two layouts as writeWhy; a change to one has to be made in the other.
std::string whyLineText(const OutputLevel &level, const std::string &path, const std::string &message) {
    if (!level.why) return "";
    if (ruxGetLogLevel() > 0) return sfmt("%s: %s\n", path.c_str(), message.c_str());
    return sfmt("%14s %s %s\n", "[Why]", path.c_str(), message.c_str());
}

void writeOutput(FILE *stream, const std::string &text) {
    // Skipping empty text also spares an erase and redraw of the progress line.
    if (!text.empty()) writeAbove(stream, text);
}

void beginBuildProgress(const OutputLevel &level, size_t total) {
    std::lock_guard<std::mutex> guard(progressLock);
    // The reset forgets a shown line without erasing it, so an earlier build must have gone
    // through endBuildProgress first.
    progress = BuildProgress();
    progress.total = total;
    // The comparison is strict: 10 sources show no line, 11 do.
    progress.active = total > kProgressThreshold && !level.quiet && isTerminalStream(stdout);
}

void buildProgressStarted(size_t position, const std::string &source) {
    std::lock_guard<std::mutex> guard(progressLock);
    if (!progress.active) return;
    progress.position = position;
    progress.running.push_back(source);
    // Erasing first matters when the new line is shorter, as the tail of the old one would
    // otherwise remain.
    eraseProgress();
    drawProgress();
    fflush(stdout);
}

void buildProgressFinished(const std::string &source) {
    std::lock_guard<std::mutex> guard(progressLock);
    if (!progress.active) return;
    for (auto it = progress.running.begin(); it != progress.running.end(); ++it) {
        if (*it == source) {
            // Removes one entry only, so a source started twice still counts as running once.
            progress.running.erase(it);
            break;
        }
    }
    progress.last = source;
    eraseProgress();
    drawProgress();
    fflush(stdout);
}

void endBuildProgress() {
    std::lock_guard<std::mutex> guard(progressLock);
    // Must precede the reset, which clears `shown` and would turn the erase into a no-op.
    eraseProgress();
    fflush(stdout);
    progress = BuildProgress();
}

void endProcess(int status) {
    fflush(stdout);
    fflush(stderr);
    // Runs exit handlers and static destructors but does not unwind the stack, so local objects of
    // the callers are not destroyed.
    std::exit(status);
}
