#!/bin/sh
# No-op build time: `quor compile` on a fully built application of 500
# controllers and 500 pages, against ninja on a build.ninja for the same 1000
# sources and the same 1000 modules. ninja builds the modules (each edge runs
# `quor compile` for its one source), so both tools then look at exactly the
# same files. Goal: quor's median at most 1.5 times ninja's.
#
#   bench/noop_compile.sh [path/to/quor]      (default: build/bin/quor)
#   COUNT=500 RUNS=20 ROUNDS=5 bench/noop_compile.sh   (runs per round)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
count=${COUNT:-500}
runs=${RUNS:-20}
rounds=${ROUNDS:-5}
for tool in hyperfine ninja python3 md5sum; do
    command -v "$tool" >/dev/null || { echo "noop_compile: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-noop-XXXXXX")
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app/controllers" "$app/dist"
echo "{ name: 'bench', version: '1.0.0' }" >"$app/package.json"
echo "{ name: 'bench' }" >"$app/quor.json"

# A module's cache name: kind prefix and the digest of "app:relative path".
module() { printf '%s' "bench:$2" | md5sum | sed "s|^\([0-9a-f]*\).*|cache/$1\1.so|"; }

{
    echo "rule quor"
    echo "  command = $quor --quiet compile \$in"
    echo "  description = quor compile \$in"
    i=1
    while [ "$i" -le "$count" ]; do
        printf '#include "quor.h"\nint bench_value_%d = %d;\n' "$i" "$i" >"$app/controllers/c$i.c"
        printf '<h1>Page %d</h1>\n<p><%%= quorGetParam(rq, "q", "none") %%></p>\n' "$i" >"$app/dist/p$i.quor"
        echo "build $(module controller_ "controllers/c$i.c"): quor controllers/c$i.c"
        echo "build $(module view_ "dist/p$i.quor"): quor dist/p$i.quor"
        i=$((i + 1))
    done
} >"$app/build.ninja"

cd "$app"
echo "Building $((count * 2)) modules with ninja ..." >&2
ninja -j "$(nproc)" >/dev/null
# Both must have nothing to do.
ninja -n | grep -q "no work to do" || { echo "noop_compile: ninja is not up to date" >&2; exit 1; }
[ -z "$("$quor" compile)" ] || { echo "noop_compile: quor is not up to date" >&2; exit 1; }
[ "$(ls cache | wc -l)" -eq $((count * 2)) ] || { echo "noop_compile: module count" >&2; exit 1; }

# Rounds of each in turn, so a change in the machine's load falls on both.
round=1
while [ "$round" -le "$rounds" ]; do
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/quor-$round.json" -n quor "$quor compile" >&2
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/ninja-$round.json" -n ninja "ninja" >&2
    round=$((round + 1))
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def times(name):
    out = []
    for r in range(1, rounds + 1):
        out += json.load(open(f"{work}/{name}-{r}.json"))["results"][0]["times"]
    return out
quor, ninja = statistics.median(times("quor")), statistics.median(times("ninja"))
print(f"no-op compile, median wall time: quor {quor * 1000:.2f} ms, ninja {ninja * 1000:.2f} ms, "
      f"ratio {quor / ninja:.2f} (goal <= 1.50)")
PY
