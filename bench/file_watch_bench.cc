// What development mode's change check costs a request: asking the watch of
// the module's directories whether anything changed (one ioctl while nothing
// did), beside a request's whole processor time, which bench/serve_modes.sh
// measures.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quor/file_watch.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

void BM_WatchGenerationUnchanged(benchmark::State &state) {
    char pattern[] = "/tmp/quor-watch-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("cannot make a directory");
        return;
    }
    std::string dir = pattern;
    QuorFileWatch watch;
    if (!quorWatchParent(watch, dir + "/page.quor")) {
        state.SkipWithError("inotify is not available");
        ruxRemovePath(dir, true);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(quorWatchGeneration(watch));
    ruxRemovePath(dir, true);
}
BENCHMARK(BM_WatchGenerationUnchanged);

}  // namespace
