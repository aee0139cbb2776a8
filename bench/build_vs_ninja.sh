#!/bin/sh
# quor compile against ninja on the same sources, side by side.
#
# No-op builds: for each size (half controllers, half pages under a default
# layout), a fully built application and a build.ninja with one edge per
# module (each page edge also depends on the layout, as quor's record of it
# does), timed in alternating rounds so a change in the machine's load falls
# on both. Goals: quor at most 1.2 x ninja at 100 sources, 1.0 x at 1000 and
# 5000.
#
# Start-up: `quor --version` against `ninja --version`, in alternating
# rounds: what every command pays before it does anything (loading the
# executable and its libraries).
#
# Full build: FULL controllers from nothing, quor with its default job count
# against `ninja -jN` running the very same compile commands. Both run
# pinned to the same N cores (taskset), so quor's default (the cores it may
# run on) is N. Goal: at most 1.1 x.
#
#   bench/build_vs_ninja.sh [path/to/quor]      (default: build/bin/quor)
#   SIZES="100 1000 5000" JOBS=4 FULL=100 RUNS=10 ROUNDS=5 FULL_RUNS=5 STARTUP_RUNS=200 bench/build_vs_ninja.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
sizes=${SIZES:-100 1000 5000}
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

echo "N quor_ms ninja_ms ratio goal" >"$work/table"
for n in $sizes; do
    app=$work/noop$n
    make_app "$app" "$n"
    {
        echo "rule quor"
        echo "  command = $quor --quiet compile \$in"
        i=1
        while [ "$i" -le $((n / 2)) ]; do
            echo "build $(module controller_ "controllers/c$i.c"): quor controllers/c$i.c"
            echo "build $(module view_ "dist/p$i.quor"): quor dist/p$i.quor | layouts/default.quor"
            i=$((i + 1))
        done
    } >"$app/build.ninja"
    (
        cd "$app"
        echo "Building $n modules with ninja ..." >&2
        QUOR_JOBS=1 ninja -j "$jobs" >/dev/null
        ninja -n | grep -q "no work to do" || { echo "build_vs_ninja: ninja is not up to date" >&2; exit 1; }
        [ -z "$("$quor" compile)" ] || { echo "build_vs_ninja: quor is not up to date" >&2; exit 1; }
        [ "$(ls cache | grep -c '\.so$')" -eq "$n" ] || { echo "build_vs_ninja: module count" >&2; exit 1; }
        round=1
        while [ "$round" -le "$rounds" ]; do
            taskset -c "$cores" hyperfine -N --warmup 3 --runs "$runs" \
                --export-json "$work/quor-$n-$round.json" "$quor compile" >/dev/null 2>&1
            taskset -c "$cores" hyperfine -N --warmup 3 --runs "$runs" \
                --export-json "$work/ninja-$n-$round.json" "ninja" >/dev/null 2>&1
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
goal = "1.20" if int(n) <= 100 else "1.00"
print(f"{n} {q * 1000:.2f} {k * 1000:.2f} {q / k:.2f} {goal}")
PY
    rm -rf "$app"
done
echo "No-op builds (median wall time, $jobs cores):"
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
python3 - "$work/commands" >"$app/build.ninja" <<'PY'
import re, sys
for number, line in enumerate(open(sys.argv[1]), 1):
    line = line.strip()
    # quor writes a temporary module and renames it; ninja writes the module.
    line = re.sub(r"\.tmp-[0-9]+-[0-9]+\.so", ".so", line)
    out = re.search(r"-o (\S+)", line).group(1)
    print(f"rule c{number}\n  command = {line}\nbuild {out}: c{number}")
PY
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
      f"{jobs} cores: quor {q:.3f} s, ninja -j{jobs} {k:.3f} s, ratio {q / k:.2f} (goal <= 1.10)")
PY
