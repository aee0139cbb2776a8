// Application set-up: everything a command needs before it runs. Starts the
// runtime and HTTP service, settles the application's name, title,
// description and version, loads package.json and quor.json, checks the
// framework version the application requires, initializes the framework and
// selects the routes. A failure comes back as a SetupFailure, which the
// command line reports.
#pragma once

#include <string>
#include <vector>

/// Why set-up stopped: `logged` goes to the log first (why quor.json was
/// refused), then `message` is the command's error line. Both are empty for
/// a failure the runtime logged itself.
struct SetupFailure {
    std::string logged;
    std::string message;
};

/// Brings up the runtime, the HTTP service, logging, tracing and the platform,
/// and opens the framework. False with the reason in `failure`.
bool startRuntime(SetupFailure *failure);

/// Runs the whole set-up for the command word and its words; false with the
/// reason in `failure`.
bool setupApplication(const std::vector<std::string> &words, SetupFailure *failure);

/// The framework version that applications' version ranges are checked against.
extern const char *const kFrameworkVersion;
