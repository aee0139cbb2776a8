#!/bin/sh
# The footprint of a static build beside nginx and h2o: the size of the
# blog example linked into one executable (quor --static compile), stripped,
# for this machine and for linux-arm64 and linux-arm when their platform
# libraries are built (.ci/run builds them), beside the stripped nginx and h2o programs and the
# shared libraries each one loads that the other two do not share; then the
# resident memory idle, with COUNT idle connections and after they close,
# from bench/idle_connections.sh, which runs the static executable beside
# `quor serve`, nginx and h2o.
#
#   bench/static_footprint.sh [path/to/quor]      (default: build/bin/quor)
#   COUNT=1000 bench/static_footprint.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
benchNeed static_footprint nginx h2o strip readelf
benchWorkDir footprint

cp -R "$here/../examples/blog" "$work/blog"
cd "$work/blog"
"$quor" --quiet --static compile >/dev/null
printf '%-28s %12s %12s\n' program "bytes" "stripped"
row() {
    cp "$2" "$work/stripped"
    "$3" "$work/stripped"
    printf '%-28s %12s %12s\n' "$1" "$(stat -c %s "$2")" "$(stat -c %s "$work/stripped")"
}
row "blog, static, $(uname -m)" blog strip
for board in arm64:aarch64-linux-gnu arm:arm-linux-gnueabihf; do
    arch=${board%%:*}
    if [ -f "$(dirname "$quor")/../lib/quor/static/linux-$arch/runtime.json" ] &&
        command -v "${board#*:}-strip" >/dev/null; then
        "$quor" --quiet --platform "linux-$arch-release" --static compile >/dev/null
        row "blog, static, $arch" "cache/linux-$arch-release/blog" "${board#*:}-strip"
    fi
done
row "nginx (shared libraries)" "$(command -v nginx)" strip
row "h2o (shared libraries)" "$(command -v h2o)" strip
for program in blog "$(command -v nginx)" "$(command -v h2o)"; do
    echo "$(basename "$program") needs: $(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
done
echo
COUNT=${COUNT:-1000} sh "$here/idle_connections.sh" "$quor"
