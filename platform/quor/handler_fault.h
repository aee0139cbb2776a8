// What the request handler does with a fault of application code: one log
// entry with the signal, the request and the symbolized backtrace; the news
// of it for whoever must replace the process (the fault listener); and, in
// development, the page that shows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "http/request.h"
#include "rux/fault_guard.h"
#include "rux/symbolize.h"

/// Modules whose initialization faulted that the workers remember.
constexpr int QUOR_FAULTED_INITS = 64;
/// Room for the action keys such a module registered before it faulted.
constexpr size_t QUOR_FAULTED_KEY_BYTES = 2048;

/// A module whose initialization faulted, and the action keys it had
/// registered by then (each ended by a NUL), so that every worker answers
/// them alike: with the failure, until the module is built anew.
struct QuorFaultedInit {
    std::atomic<uint64_t> identity{0};  // 0 for a free slot
    std::atomic<bool> busy{false};      // held while the keys are written or read
    char keys[QUOR_FAULTED_KEY_BYTES] = {};
};

/// What the worker processes of a server keep in common (in shared memory):
/// a storm of faults is logged in full at most once a second, the others
/// counted for the serving process to log as a sum; and the modules whose
/// initialization faulted, which a worker does not run again (a replacement
/// would only fault the same way) until they are built anew.
struct QuorFaultLog {
    std::atomic<int64_t> lastFullMs{0};  // steady ms of the last entry logged in full
    std::atomic<int> unlogged{0};        // faults since then, not logged one by one
    QuorFaultedInit faultedInits[QUOR_FAULTED_INITS];
    std::atomic<uint32_t> nextFaultedInit{0};
};

/// A built module as the list of faulted initializations names it: its
/// file and that file's modification time.
uint64_t quorModuleIdentity(const std::string &path, int64_t modified);

/// Whether the initialization of the module `identity` faulted before (in
/// this process or another worker), with the keys it had registered then
/// in `keys`; remembering it, with those keys (as many as fit).
bool quorInitFaulted(uint64_t identity, std::vector<std::string> *keys = nullptr);
void quorRememberInitFault(uint64_t identity, const std::vector<std::string> &keys);

/// A fault inside the dynamic loader (a module's constructor) leaves its
/// lock held: the process loads no module after it (a load would wait
/// forever, or run in a loader left half-way) and is replaced at once.
void quorMarkLoaderHeld();
bool quorLoaderHeld();

/// The fault log that quorReportFault counts in; null (the default) logs
/// every fault in full.
void quorShareFaultLog(QuorFaultLog *log);

/// Logs the fault of the code `what` (a source or an action key) answering
/// `request` (null for a module's initialization), tells the fault
/// listener, and gives the application's frames of the backtrace
/// (innermost first).
std::vector<RuxFrame> quorReportFault(const RuxFault &fault, const HttpRequest *request,
                                      const std::string &what);

/// The development page of a fault: the signal, the request, the backtrace
/// and the source lines around the innermost frame that names a readable
/// file, all escaped.
HttpResponse quorFaultPage(int status, const RuxFault &fault, const HttpRequest &request,
                           const std::string &what, const std::vector<RuxFrame> &frames);
