#!/bin/sh
# Full build overhead: `quor compile` of 100 fresh controllers against a
# shell loop that runs the very same compile commands (taken from
# `quor --show`) one after another. Goal: quor at most 5 % slower.
#
#   bench/full_build.sh [path/to/quor]      (default: build/bin/quor)
#   COUNT=100 RUNS=5 bench/full_build.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
count=${COUNT:-100}
runs=${RUNS:-5}
for tool in hyperfine python3; do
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

hyperfine --warmup 1 --runs "$runs" --prepare "rm -rf $app/cache" --export-json "$work/full.json" \
    -n quor "$quor --quiet compile" -n loop "sh $work/loop.sh $work/commands" >&2

python3 - "$work/full.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
quor, loop = results["quor"], results["loop"]
print(f"full build of 100 controllers, median wall time: quor {quor:.3f} s, loop {loop:.3f} s, "
      f"quor {100 * (quor / loop - 1):+.1f} % (goal <= +5 %)")
PY
