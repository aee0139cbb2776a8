// Application set-up: everything a command needs before it runs. Starts the
// runtime and HTTP service, settles the application's name, title,
// description and version, loads package.json and quor.json, checks the
// framework version the application requires, initializes the framework and
// selects the routes.
#pragma once

#include <string>
#include <vector>

/// Brings up the runtime, the HTTP service, logging, tracing and the platform,
/// and opens the framework. Does nothing once an error was reported.
void startRuntime();

/// Runs the whole set-up for the command word and its words.
void setupApplication(const std::vector<std::string> &words);

/// The framework version that applications' version ranges are checked against.
extern const char *const kFrameworkVersion;
