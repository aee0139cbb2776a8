// Fault guards around code built with the real compiler at test time (as a
// served application's modules are): each kind of fault comes back to its
// guard with its signal and a backtrace that names the faulting line; a
// thread goes on after its fault; a call stopped by the watchdog reports the
// time; a fault outside any guard still ends the process with its signal.
#include "rux/fault_guard.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "rux/files.h"
#include "rux/process.h"
#include "rux/symbolize.h"
#include "support/quor_run.h"

namespace {

// Each faulting statement carries a marker comment, so that the test finds
// its line.
const char *kFaults = R"(#include <stdlib.h>
static const char text[] = "constant";
static int depth(int n) { volatile char pad[512]; pad[0] = (char)n; return depth(n + 1) + pad[0]; /* @recurse */ }
void null_write(void) { volatile int *p = 0; *p = 1; /* @null */ }
void readonly_write(void) { char *p = (char *)text; p[0] = 'x'; /* @readonly */ }
int zero = 0;
void divide(void) { volatile int n = 7 / zero; /* @divide */ (void)n; }
void do_abort(void) { abort(); /* @abort */ }
void recurse(void) { depth(0); }
void illegal(void) { __builtin_trap(); /* @trap */ }
void spin(void) { for (;;) { } /* @spin */ }
void fine(void) { }
)";

class FaultGuardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ruxInstallFaultHandlers();
        dir = new TempDir();
        std::string c = dir->join("faults.c"), so = dir->join("faults.so");
        ASSERT_EQ(ruxReplacePathContents(c, kFaults, 0644), 0);
        RuxCmd cmd;
        std::string out, err;
        std::string line = "cc -shared -fPIC -g -O0 -o " + ruxQuoteArg(so) + " " + ruxQuoteArg(c);
        ASSERT_EQ(ruxRunCmd(cmd, line, nullptr, std::nullopt, &out, &err, -1, 0), 0) << err;
        module = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (module) dlclose(module);
        delete dir;
    }

    static void (*function(const char *name))() {
        return reinterpret_cast<void (*)()>(dlsym(module, name));
    }

    static int lineOf(const std::string &marker) {
        std::string text = kFaults;
        size_t at = text.find("/* @" + marker + " */");
        return at == std::string::npos ? -1
                                       : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
    }

    static TempDir *dir;
    static void *module;
};

TempDir *FaultGuardTest::dir = nullptr;
void *FaultGuardTest::module = nullptr;

TEST_F(FaultGuardTest, EachFaultComesBackWithItsSignalAndLine) {
    struct Case {
        const char *function;
        int signal;
        const char *marker;
    } cases[] = {
        {"null_write", SIGSEGV, "null"},     {"readonly_write", SIGSEGV, "readonly"},
        {"divide", SIGFPE, "divide"},        {"do_abort", SIGABRT, "abort"},
        {"recurse", SIGSEGV, "recurse"},     {"illegal", SIGILL, "trap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        void (*fn)() = function(c.function);
        ASSERT_NE(fn, nullptr);
        RuxFault fault;
        EXPECT_FALSE(ruxRunGuarded([fn] { fn(); }, &fault));
        EXPECT_EQ(fault.signal, c.signal);
        EXPECT_FALSE(fault.timedOut);
        ASSERT_GT(fault.frameCount, 0);
        std::vector<RuxFrame> frames =
            ruxSymbolize(const_cast<const void *const *>(fault.frames), fault.frameCount);
        // abort() faults inside the C library: the line is that of a caller.
        bool named = false;
        for (const RuxFrame &frame : frames) {
            if (frame.file.ends_with("faults.c") && frame.line == lineOf(c.marker)) named = true;
        }
        EXPECT_TRUE(named) << ruxFormatFrame(frames[0], 0) << "\n"
                           << (frames.size() > 1 ? ruxFormatFrame(frames[1], 1) : "");
    }
    // The thread goes on: a call that returns is reported so.
    RuxFault fault;
    void (*fine)() = function("fine");
    EXPECT_TRUE(ruxRunGuarded([fine] { fine(); }, &fault));
    EXPECT_EQ(fault.signal, 0);
}

TEST_F(FaultGuardTest, GuardsNestAndTheInnermostGetsTheFault) {
    void (*fn)() = function("null_write");
    RuxFault outer, inner;
    bool innerReturned = true;
    EXPECT_TRUE(ruxRunGuarded([&] { innerReturned = ruxRunGuarded([fn] { fn(); }, &inner); }, &outer));
    EXPECT_FALSE(innerReturned);
    EXPECT_EQ(inner.signal, SIGSEGV);
    EXPECT_EQ(outer.signal, 0);
}

TEST_F(FaultGuardTest, TheWatchdogStopsACallThatRunsTooLong) {
    void (*spin)() = function("spin");
    std::atomic<bool> done{false};
    RuxFault fault;
    bool returned = true;
    std::thread worker([&] {
        returned = ruxRunGuarded([spin] { spin(); }, &fault);
        done = true;
    });
    // A call within its time is left alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ruxStopOverdueCalls(10000), 0);
    int stopped = 0;
    for (int i = 0; i < 500 && !done; i++) {
        stopped += ruxStopOverdueCalls(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(fault.timedOut);
    std::vector<RuxFrame> frames =
        ruxSymbolize(const_cast<const void *const *>(fault.frames), fault.frameCount);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].function, "spin");
    EXPECT_EQ(frames[0].line, lineOf("spin"));
}

TEST_F(FaultGuardTest, AFaultOutsideAGuardStillEndsTheProcess) {
    void (*fn)() = function("null_write");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

}  // namespace
