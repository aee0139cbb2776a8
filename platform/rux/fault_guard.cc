// Fault guards: a signal handler on each guarded thread's alternate stack
// (so that a stack overflow can still run it) that records the fault and
// jumps back to the innermost guard of the thread.
#include "rux/fault_guard.h"

#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// What a watchdog sends a call that ran too long. The thread sanitizer
// delivers only the synchronous signals at once (the others wait for the
// thread's next call into the runtime, which a loop never makes), and
// SIGTRAP is the one of those that no fault of C code raises.
constexpr int kStopSignal = SIGTRAP;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, kStopSignal};
constexpr size_t kAltStackSize = 128 * 1024;
constexpr int kSlots = 1024;  // threads the watchdog can see

// One guarded thread as the watchdog sees it.
struct ThreadSlot {
    std::atomic<pid_t> tid{0};            // 0 for a free slot
    std::atomic<uint64_t> call{0};        // number of the thread's latest outermost call
    std::atomic<int64_t> since{0};        // steady ms when that call began; 0 between calls
    std::atomic<uint64_t> stopCall{0};    // the call a watchdog stopped
};

ThreadSlot slots[kSlots];

// A guard's jump target and where it records.
struct Guard {
    sigjmp_buf jump;
    RuxFault *fault = nullptr;
    Guard *outer = nullptr;
    sigset_t mask;  // the signal mask of the code that faulted, set back after the jump
};

// The thread's state; plain data, so that the signal handler may read it.
struct ThreadGuards {
    Guard *current = nullptr;
    ThreadSlot *slot = nullptr;  // null when every slot was taken
    void *altStack = nullptr;
};

thread_local ThreadGuards *guards = nullptr;

// Owns the thread's state and gives back its stack and slot at thread exit.
struct ThreadGuardsOwner {
    ThreadGuards state;
    ~ThreadGuardsOwner() {
        if (state.altStack) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            munmap(state.altStack, kAltStackSize);
        }
        if (state.slot) state.slot->tid = 0;
        guards = nullptr;
    }
};

std::atomic<void (*)(const RuxFault &)> faultListener{nullptr};

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ThreadSlot *claimSlot() {
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    for (ThreadSlot &slot : slots) {
        pid_t free = 0;
        if (slot.tid.compare_exchange_strong(free, tid)) {
            slot.since = 0;
            return &slot;
        }
    }
    return nullptr;
}

// The calling thread's state, with its alternate signal stack installed.
ThreadGuards &threadGuards() {
    if (guards) return *guards;
    thread_local ThreadGuardsOwner owner;
    void *stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alt{};
        alt.ss_sp = stack;
        alt.ss_size = kAltStackSize;
        if (sigaltstack(&alt, nullptr) == 0) {
            owner.state.altStack = stack;
        } else {
            munmap(stack, kAltStackSize);
        }
    }
    owner.state.slot = claimSlot();
    guards = &owner.state;
    return owner.state;
}

void *faultingInstruction(void *context) {
    auto *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void *>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void *>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

// The faulting instruction, then the return addresses of its callers: the
// frames of this handler and of the signal's return path are dropped.
void recordFrames(RuxFault &fault, void *context) {
    void *pc = faultingInstruction(context);
    void *walked[RUX_FAULT_FRAMES + 8];
    int count = backtrace(walked, RUX_FAULT_FRAMES + 8);
    int from = -1;
    for (int i = 0; i < count; i++) {
        if (walked[i] == pc) {
            from = i;
            break;
        }
    }
    fault.frameCount = 0;
    if (from < 0) {
        if (pc) fault.frames[fault.frameCount++] = pc;
        return;
    }
    for (int i = from; i < count && fault.frameCount < RUX_FAULT_FRAMES; i++) {
        fault.frames[fault.frameCount++] = walked[i];
    }
}

void onFaultSignal(int signal, siginfo_t *info, void *context) {
    ThreadGuards *state = guards;
    Guard *guard = state ? state->current : nullptr;
    bool stopped = false;
    if (signal == kStopSignal) {
        // Only a watchdog's stop of the call running now counts; a stray
        // trap, or one that came after its call ended, is ignored.
        ThreadSlot *slot = state ? state->slot : nullptr;
        if (!guard || !slot || slot->since.load() == 0 ||
            slot->stopCall.load() != slot->call.load()) {
            return;
        }
        stopped = true;
    } else if (!guard) {
        // Not in application code: the process ends as it would have.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    RuxFault &fault = *guard->fault;
    fault.signal = signal;
    fault.code = info ? info->si_code : 0;
    fault.address = info && signal != kStopSignal ? info->si_addr : nullptr;
    fault.timedOut = stopped;
    recordFrames(fault, context);
    // The jump skips the return that would unblock the signal: keep the mask
    // the faulting code ran with, for the guard to set back.
    if (context) {
        guard->mask = static_cast<ucontext_t *>(context)->uc_sigmask;
    } else {
        pthread_sigmask(SIG_SETMASK, nullptr, &guard->mask);
        sigdelset(&guard->mask, signal);
    }
    state->current = guard->outer;
    siglongjmp(guard->jump, 1);
}

}  // namespace

void ruxInstallFaultHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // The unwinder loads what it needs on its first use, which must not
        // be inside a signal handler.
        void *warm[4];
        backtrace(warm, 4);
        struct sigaction action {};
        action.sa_sigaction = onFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
    });
}

bool ruxRunGuarded(void (*fn)(void *), void *arg, RuxFault *fault) {
    ThreadGuards &state = threadGuards();
    Guard guard;
    guard.fault = fault;
    guard.outer = state.current;
    ThreadSlot *const slot = guard.outer ? nullptr : state.slot;  // the outermost call is timed
    *fault = RuxFault{};
    if (slot) {
        slot->call.fetch_add(1);
        slot->since = std::max<int64_t>(1, steadyMs());
    }
    // The mask is not saved here (that is a system call on every request);
    // only a fault, which leaves its signal blocked, sets it back.
    if (sigsetjmp(guard.jump, 0) == 0) {
        state.current = &guard;
        fn(arg);
        state.current = guard.outer;
        if (slot) slot->since = 0;
        return true;
    }
    // The handler has made the outer guard current again.
    pthread_sigmask(SIG_SETMASK, &guard.mask, nullptr);
    if (slot) slot->since = 0;
    return false;
}

int ruxStopOverdueCalls(int64_t limitMs) {
    int stopped = 0;
    int64_t now = steadyMs();
    for (ThreadSlot &slot : slots) {
        pid_t tid = slot.tid.load();
        if (tid == 0) continue;
        uint64_t call = slot.call.load();
        int64_t since = slot.since.load();
        if (since == 0 || now - since <= limitMs || slot.stopCall.load() == call) continue;
        slot.stopCall = call;
        if (syscall(SYS_tgkill, getpid(), tid, kStopSignal) == 0) stopped++;
    }
    return stopped;
}

const char *ruxFaultName(const RuxFault &fault) {
    if (fault.timedOut) return "the request time limit";
    switch (fault.signal) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic fault)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGABRT:
            return "SIGABRT (abort)";
    }
    return "a signal";
}

void ruxSetFaultListener(void (*listener)(const RuxFault &fault)) {
    faultListener = listener;
}

void ruxNotifyFault(const RuxFault &fault) {
    if (auto listener = faultListener.load()) listener(fault);
}
