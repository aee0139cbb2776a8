// Throughput of range matching: one version checked against ten typical
// expressions, each parsed afresh on every call as the tool does.
#include <benchmark/benchmark.h>

#include <iterator>

#include "quorversion.h"

namespace {

/// The version under test and the expressions, shared with
/// version_vs_semver.sh, which runs the same checks under node.
constexpr const char *BENCH_VERSION = "6.2.1";
constexpr const char *BENCH_EXPRESSIONS[] = {
    "6.2.1",              // exact
    "^6.0.0",             // caret
    "~6.2.0",             // tilde, three components
    "~6.2",               // tilde, two components
    "6.x",                // wildcard
    "*",                  // any
    ">=6.0.0 && <7.0.0",  // comparison pair
    ">6.2.0 && <=6.3.0",  // comparison pair, strict lower bound
    "6.0.0 - 6.5.0",      // hyphen range
    "^5.0.0 || ^6.0.0",   // two alternatives
};

void BM_IsVersionAcceptable(benchmark::State &state) {
    const char *expression = BENCH_EXPRESSIONS[state.range(0)];
    state.SetLabel(expression);
    if (!ruxIsVersionAcceptable(BENCH_VERSION, expression)) {
        state.SkipWithError("expression does not accept the version");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ruxIsVersionAcceptable(BENCH_VERSION, expression));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_IsVersionAcceptable)->DenseRange(0, std::size(BENCH_EXPRESSIONS) - 1);
