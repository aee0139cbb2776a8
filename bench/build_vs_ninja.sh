#!/bin/sh
# quor compile against ninja on the same sources, side by side.
#
# No-op builds: for each size (half controllers, half pages under a default
# layout), two copies of the application: one built by quor, one by ninja
# running the very commands quor runs (taken from `quor --keep --show
# compile`, pages compiled from their kept C), with the compiler's depfiles
# (`deps = gcc`), so ninja too knows every header each module read; each page
# edge also depends on its page and the layout. Both then judge the same
# inputs; they are timed in alternating rounds so a change in the machine's
# load falls on both. Goal: quor at most 0.8 x ninja at 100 and 1000 sources.
#
# Start-up: `quor --version` against `ninja --version`, in alternating
# rounds: what every command pays before it does anything (loading the
# executable and its libraries).
#
# Full build: FULL controllers from nothing, quor with its default job count
# against `ninja -jN` running the very same compile commands (with their
# depfiles, as ninja reads them with `deps = gcc`). Both run pinned to the
# same N cores (taskset), so quor's default (the cores it may run on) is N.
# Goal: at most 1.0 x.
#
#   bench/build_vs_ninja.sh [path/to/quor]      (default: build/bin/quor)
#   SIZES="100 1000" JOBS=4 FULL=100 RUNS=10 ROUNDS=5 FULL_RUNS=5 STARTUP_RUNS=200 bench/build_vs_ninja.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
sizes=${SIZES:-100 1000}
jobs=${JOBS:-4}
full=${FULL:-100}
runs=${RUNS:-10}
rounds=${ROUNDS:-5}
full_runs=${FULL_RUNS:-5}
startup_runs=${STARTUP_RUNS:-200}
for tool in hyperfine ninja python3 md5sum taskset; do
    command -v "$tool" >/dev/null || { echo "build_vs_ninja: $tool is not installed" >&2; exit 1; }
done
cores="0-$((jobs - 1))"

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-vs-ninja-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A module's cache name: kind prefix and the digest of "app:relative path".
module() { printf '%s' "bench:$2" | md5sum | sed "s|^\([0-9a-f]*\).*|cache/$1\1.so|"; }

controller() {
    cat <<C
#include "quor.h"

static void show_$1(QuorRequest *rq) { quorWriteFmt(rq, "controller %d", $1); }

QUOR_EXPORT int quor_controller_bench_c$1(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/c$1/show", show_$1);
    return 0;
}
C
}

# An application of $2 sources in $1: controllers and pages, and a layout.
make_app() {
    mkdir -p "$1/controllers" "$1/dist" "$1/layouts"
    echo "{ name: 'bench', version: '1.0.0' }" >"$1/package.json"
    echo "{ name: 'bench' }" >"$1/quor.json"
    printf '<html><body>\n<%%@ content %%>\n</body></html>\n' >"$1/layouts/default.quor"
    i=1
    while [ "$i" -le $(($2 / 2)) ]; do
        controller "$i" >"$1/controllers/c$i.c"
        printf '<h1>Page %d</h1>\n<p><%%= quorGetParam(rq, "q", "none") %%></p>\n' "$i" >"$1/dist/p$i.quor"
        i=$((i + 1))
    done
}

round=1
while [ "$round" -le "$rounds" ]; do
    for name in quor ninja; do
        binary=$quor
        [ "$name" = ninja ] && binary=$(command -v ninja)
        taskset -c "$cores" hyperfine -N --warmup 10 --runs "$startup_runs" \
            --export-json "$work/start-$name-$round.json" "$binary --version" >/dev/null 2>&1
    done
    round=$((round + 1))
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def median(name):
    times = []
    for r in range(1, rounds + 1):
        times += json.load(open(f"{work}/start-{name}-{r}.json"))["results"][0]["times"]
    return statistics.median(times)
q, k = median("quor"), median("ninja")
print(f"Start-up (--version, median wall time): quor {q * 1000:.2f} ms, ninja {k * 1000:.2f} ms, ratio {q / k:.2f}")
PY

# The commands of a `quor --show` build as ninja edges with their depfiles:
# quor writes a temporary module (and depfile) and renames it, ninja writes
# the module. Pages are compiled from their generated C, and also depend on
# their page and the layout.
ninja_edges() {
    python3 - "$1" "$2" <<'PY'
import re, sys
commands, app = sys.argv[1], sys.argv[2]
print("rule cc\n  command = $cmd\n  depfile = $dep\n  deps = gcc")
for line in open(commands):
    line = re.sub(r"\.tmp-[0-9]+-[0-9]+\.(so|d)", r".\1", line.strip())
    out = re.search(r"-o (\S+)", line).group(1)
    dep = re.search(r"-MF (\S+)", line).group(1)
    src = line.split()[-4]  # ... SRC -MD -MF DEP
    extra = ""
    if "/cache/view_" in src:
        extra = f" | {app}/layouts/default.quor"
    print(f"build {out}: cc {src}{extra}\n  cmd = {line.replace('$', '$$')}\n  dep = {dep}")
PY
}

echo "N quor_ms ninja_ms ratio goal" >"$work/table"
for n in $sizes; do
    app=$work/noop$n
    make_app "$app" "$n"
    other=$work/ninja$n
    make_app "$other" "$n"
    (
        cd "$other"
        echo "Building $n modules for ninja ..." >&2
        "$quor" --keep --show compile | sed -n 's/^ *\[Run\] //p' >"$work/commands$n"
        [ "$(grep -c -- ' -MF ' "$work/commands$n")" -eq "$n" ] || { echo "build_vs_ninja: expected $n commands with depfiles" >&2; exit 1; }
        ninja_edges "$work/commands$n" "$other" >build.ninja
        rm -f cache/*.so cache/quor.deps
        ninja -j "$jobs" >/dev/null
        ninja -n | grep -q "no work to do" || { echo "build_vs_ninja: ninja is not up to date" >&2; exit 1; }
        [ "$(ninja -t deps | grep -c '#deps [1-9]')" -eq "$n" ] || { echo "build_vs_ninja: ninja has no deps" >&2; exit 1; }
    )
    (
        cd "$app"
        echo "Building $n modules with quor ..." >&2
        "$quor" compile >/dev/null
        [ -z "$("$quor" compile)" ] || { echo "build_vs_ninja: quor is not up to date" >&2; exit 1; }
        [ "$(ls cache | grep -c '\.so$')" -eq "$n" ] || { echo "build_vs_ninja: module count" >&2; exit 1; }
        round=1
        while [ "$round" -le "$rounds" ]; do
            taskset -c "$cores" hyperfine -N --warmup 3 --runs "$runs" \
                --export-json "$work/quor-$n-$round.json" "$quor compile" >/dev/null 2>&1
            (cd "$other" && taskset -c "$cores" hyperfine -N --warmup 3 --runs "$runs" \
                --export-json "$work/ninja-$n-$round.json" "ninja" >/dev/null 2>&1)
            round=$((round + 1))
        done
    )
    python3 - "$work" "$n" "$rounds" >>"$work/table" <<'PY'
import json, statistics, sys
work, n, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
def median(name):
    times = []
    for r in range(1, rounds + 1):
        times += json.load(open(f"{work}/{name}-{n}-{r}.json"))["results"][0]["times"]
    return statistics.median(times)
q, k = median("quor"), median("ninja")
print(f"{n} {q * 1000:.2f} {k * 1000:.2f} {q / k:.2f} 0.80")
PY
    rm -rf "$app" "$other"
done
echo "No-op builds with dependency tracking (median wall time, $jobs cores; ninja with deps = gcc):"
column -t "$work/table"

# Full build: the commands quor runs, with the final module paths, as ninja edges.
app=$work/full
mkdir -p "$app/controllers"
echo "{ name: 'bench', version: '1.0.0' }" >"$app/package.json"
echo "{ name: 'bench' }" >"$app/quor.json"
i=1
while [ "$i" -le "$full" ]; do
    controller "$i" >"$app/controllers/c$i.c"
    i=$((i + 1))
done
cd "$app"
QUOR_JOBS=1 "$quor" --show compile | sed -n 's/^ *\[Run\] //p' >"$work/commands"
[ "$(wc -l <"$work/commands")" -eq "$full" ] || { echo "build_vs_ninja: expected $full commands" >&2; exit 1; }
ninja_edges "$work/commands" "$app" >"$app/build.ninja"
python3 - "$quor" "$app" "$full_runs" "$jobs" "$cores" <<'PY'
import os, shutil, statistics, subprocess, sys, time
quor, app, runs, jobs, cores = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
commands = {
    "quor": ["taskset", "-c", cores, quor, "--quiet", "compile"],
    "ninja": ["taskset", "-c", cores, "ninja", "-j", jobs],
}
env = dict(os.environ)
env.pop("QUOR_JOBS", None)
times = {name: [] for name in commands}
for _ in range(runs):
    for name, argv in commands.items():
        shutil.rmtree(f"{app}/cache", ignore_errors=True)
        os.makedirs(f"{app}/cache")
        for log in (".ninja_log", ".ninja_deps"):
            if os.path.exists(f"{app}/{log}"):
                os.remove(f"{app}/{log}")
        start = time.perf_counter()
        subprocess.run(argv, cwd=app, check=True, stdout=subprocess.DEVNULL, env=env)
        times[name].append(time.perf_counter() - start)
q, k = statistics.median(times["quor"]), statistics.median(times["ninja"])
print(f"Full build of {len(os.listdir(app + '/controllers'))} controllers, median wall time, "
      f"{jobs} cores: quor {q:.3f} s, ninja -j{jobs} {k:.3f} s, ratio {q / k:.2f} (goal <= 1.00)")
PY
