// Containing faults of code the process runs but did not write (a served
// application's actions, pages and initialization functions). A call made
// through ruxRunGuarded that raises SIGSEGV, SIGBUS, SIGFPE, SIGILL or
// SIGABRT, or overflows its stack, jumps back to the guard instead of ending
// the process; the fault's signal and raw return addresses are recorded on
// the way. The code that faulted may have corrupted memory: a caller that
// saw a fault keeps the process only long enough to finish what it holds.
//
// A guarded call may also be stopped from another thread when it runs too
// long (ruxStopOverdueCalls): its guard then reports a timeout.
#pragma once

#include <cstdint>

/// Most return addresses a fault records.
constexpr int RUX_FAULT_FRAMES = 64;

/// What a guarded call that did not return ran into.
struct RuxFault {
    int signal = 0;             // SIGSEGV, ...; 0 when the call returned
    int code = 0;               // the signal's si_code
    void *address = nullptr;    // the address that faulted (SIGSEGV, SIGBUS)
    bool timedOut = false;      // stopped because it ran past its time
    bool inLoader = false;      // set by the caller: it faulted inside the dynamic loader,
                                // whose lock the thread still holds
    int frameCount = 0;         // return addresses in `frames`, innermost first
    void *frames[RUX_FAULT_FRAMES] = {};  // frames[0] is the faulting instruction
};

/// Installs the process's handlers of the fault signals (once; later calls
/// do nothing). A fault outside a guarded call still ends the process with
/// its signal, as if no handler were installed.
void ruxInstallFaultHandlers();

/// Runs `fn(arg)` on the calling thread under a guard. True when it
/// returned; false when it faulted or was stopped, with `fault` filled in.
/// Guards nest: a fault goes to the innermost.
bool ruxRunGuarded(void (*fn)(void *), void *arg, RuxFault *fault);

/// The same for any callable (a lambda), which must not throw.
template <class F>
bool ruxRunGuarded(F &&fn, RuxFault *fault) {
    return ruxRunGuarded([](void *f) { (*static_cast<F *>(f))(); }, &fn, fault);
}

/// Stops every guarded call that has run for more than `limitMs`
/// milliseconds: its guard reports a fault with `timedOut` set. Gives how
/// many were stopped. Called from a thread of its own (a watchdog).
int ruxStopOverdueCalls(int64_t limitMs);

/// "SIGSEGV (invalid memory access)", "SIGABRT (abort)", or the request time
/// for a call that was stopped.
const char *ruxFaultName(const RuxFault &fault);

/// Called (on the faulting thread, after the jump back to its guard, off
/// the signal handler) for each fault; null for none. What a process that
/// must be replaced after a fault uses to say so at once.
void ruxSetFaultListener(void (*listener)(const RuxFault &fault));
void ruxNotifyFault(const RuxFault &fault);
