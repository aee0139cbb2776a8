// Starting the tool's executable anew over the same listening sockets: how
// SIGHUP reloads the configuration and SIGUSR2 brings in a new version of
// the tool without losing a connection. The new configuration is checked
// first by a run of the executable that only sets up; the serving process
// then executes itself with the sockets' descriptors in QUOR_LISTEN_FDS and
// its workers' process ids in QUOR_OLD_WORKERS. It keeps its process id, so
// the old workers stay its children; the new one retires them once its own
// first worker serves.
#pragma once

#include <string>
#include <vector>

/// Keeps this run's command line, for the runs above (at start).
void serveRememberCommandLine();

/// True for the run that serveCheckConfiguration starts: it sets up and
/// ends there.
bool serveIsCheckRun();

/// Runs the executable with this run's command line as a check run; true
/// when it set up without an error (which it reports itself, with its line).
bool serveCheckConfiguration();

/// Executes the tool anew, handing on the listening sockets and the
/// `running` workers. Returns only when that cannot be done, with the reason.
void serveRestart(const std::vector<int> &running, std::string *error);

/// What the executable before this one handed on: the listening sockets'
/// list ("" when there was none) and its workers.
std::string serveInheritedSockets();
std::vector<int> serveInheritedWorkers();

/// What the watched files were (each file's signature, in the order the
/// supervisor watches them) just before a restart, for the new executable
/// to compare with: a change made while it started is not missed. Empty
/// when nothing was handed on.
void serveHandOnSignatures(const std::vector<std::string> &signatures);
std::vector<std::string> serveInheritedSignatures();
