#!/bin/sh
# Full build overhead: `quor compile` of 100 fresh controllers against a
# shell loop that runs the very same compile commands (taken from
# `quor --show`) one after another. Goal: quor at most 5 % slower.
#
#   bench/full_build.sh [path/to/quor]      (default: build/bin/quor)
#   COUNT=100 RUNS=7 bench/full_build.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
count=${COUNT:-100}
runs=${RUNS:-7}
for tool in python3; do
    command -v "$tool" >/dev/null || { echo "full_build: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-full-XXXXXX")
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app/controllers"
echo "{ name: 'bench', version: '1.0.0' }" >"$app/package.json"
echo "{ name: 'bench' }" >"$app/quor.json"
i=1
while [ "$i" -le "$count" ]; do
    cat >"$app/controllers/c$i.c" <<C
#include "quor.h"

static void show_$i(QuorRequest *rq) { quorWriteFmt(rq, "controller %d", $i); }

QUOR_EXPORT int quor_controller_bench_c$i(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/c$i/show", show_$i);
    return 0;
}
C
    i=$((i + 1))
done
cd "$app"

# The commands quor runs, one per line, as the loop runs them.
"$quor" --show compile | sed -n 's/^ *\[Run\] //p' >"$work/commands"
[ "$(wc -l <"$work/commands")" -eq "$count" ] || { echo "full_build: expected $count commands" >&2; exit 1; }
cat >"$work/loop.sh" <<'SH'
mkdir -p cache
while read -r line; do
    # The paths hold no blanks, so the shell's word splitting gives the
    # same arguments as the tool's.
    $line || exit 1
done <"$1"
SH

# The two are timed in turns, so a change in the machine's load falls on both.
python3 - "$quor" "$work" "$app" "$runs" <<'PY'
import shutil, statistics, subprocess, sys, time
quor, work, app, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
commands = {
    "quor": [quor, "--quiet", "compile"],
    "loop": ["sh", f"{work}/loop.sh", f"{work}/commands"],
}
times = {name: [] for name in commands}
for _ in range(runs):
    for name, argv in commands.items():
        shutil.rmtree(f"{app}/cache", ignore_errors=True)
        start = time.perf_counter()
        subprocess.run(argv, cwd=app, check=True, stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
quor_s, loop_s = statistics.median(times["quor"]), statistics.median(times["loop"])
for name, values in times.items():
    print(f"{name}: " + " ".join(f"{v:.3f}" for v in values) + " s", file=sys.stderr)
print(f"full build of {len(open(work + '/commands').readlines())} controllers, median wall time: "
      f"quor {quor_s:.3f} s, loop {loop_s:.3f} s, quor {100 * (quor_s / loop_s - 1):+.1f} % "
      f"(goal <= +5 %)")
PY
