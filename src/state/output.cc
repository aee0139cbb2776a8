// Progress, explanation and error lines.
#include "state/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "state/app_state.h"
#include "rux/log.h"
#include "rux/runtime.h"

static void emitLine(const char *tag, const char *fmt, va_list args) {
    std::string message = sfmtv(fmt, args);
    std::string bracketed = sfmt("[%s]", tag);
    ruxPrintf("%12s %s\n", bracketed.c_str(), message.c_str());
}

void raiseError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    ruxEprintf("%s\n", message.c_str());
    if (app) app->error = 1;
}

void abortWithError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    ruxEprintf("%s\n", message.c_str());
    endProcess(2);
}

void emitNotice(const char *tag, const char *fmt, ...) {
    if (app && app->silent) return;
    va_list args;
    va_start(args, fmt);
    emitLine(tag, fmt, args);
    va_end(args);
}

void emitTrace(const char *tag, const char *fmt, ...) {
    if (app && app->quiet) return;
    va_list args;
    va_start(args, fmt);
    emitLine(tag, fmt, args);
    va_end(args);
}

void emitVerbose(const char *tag, const char *fmt, ...) {
    if (!app || !app->verbose || app->quiet) return;
    va_list args;
    va_start(args, fmt);
    emitLine(tag, fmt, args);
    va_end(args);
}

void emitWhy(const char *path, const char *fmt, ...) {
    if (!app || !app->why) return;
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    if (ruxGetLogLevel() > 0) {
        ruxPrintf("%s: %s\n", path, message.c_str());
    } else {
        ruxPrintf("%14s %s %s\n", "[Why]", path, message.c_str());
    }
}

void endProcess(int status) {
    fflush(stdout);
    fflush(stderr);
    std::exit(status);
}
