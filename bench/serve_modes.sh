#!/bin/sh
# Development mode against release: one application (an action, a page in a
# layout, a 13-byte static file) served three ways, measured with wrk in the
# same run:
#   release    `quor mode release`: optimized modules, each loaded once;
#   debug      the default development mode: modules with symbols (-g) and
#              the change check before each request;
#   debug-O2   development mode with the modules built -g -O2, so that the
#              same machine code runs as in release and only the framework's
#              per-request checking differs.
# debug / release is what a developer sees; debug-O2 / release is the cost
# of the checks alone. Servers on cores 0,1 and wrk -t4 on cores 2-5 when the
# machine has 6 or more; the runs are interleaved (the order turns every
# round) and the table gives medians.
#
#   bench/serve_modes.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=3s ROUNDS=5 CONNECTIONS=64 bench/serve_modes.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-3s}
rounds=${ROUNDS:-5}
connections=${CONNECTIONS:-64}
benchNeed serve_modes wrk curl python3 taskset

benchWorkDir modes

if [ "$(nproc)" -ge 6 ]; then
    pin_server="taskset -c 0,1"
    pin_client="taskset -c 2-5"
    placement="servers on cores 0,1, wrk -t4 on cores 2-5"
else
    pin_server=
    pin_client=
    placement="not pinned ($(nproc) cores)"
fi

# The application, then one copy per mode.
base=$work/base
mkdir -p "$base/controllers" "$base/layouts" "$base/dist"
cat >"$base/layouts/default.quor" <<'QUOR'
<!DOCTYPE html>
<html>
<head><title>Modes</title></head>
<body>
<%@ content %>
</body>
</html>
QUOR
cat >"$base/dist/page.quor" <<'QUOR'
<h1>Hello, <%= quorGetParam(rq, "name", "world") %></h1>
<ul>
<% for (int i = 1; i <= 5; i++) { %>
  <li><% quorWriteFmt(rq, "item %d", i); %></li>
<% } %>
</ul>
QUOR
printf 'Hello, world\n' >"$base/dist/small.txt"
cat >"$base/controllers/greet.c" <<'C'
#include "quor.h"

static void hello(QuorRequest *rq) {
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWrite(rq, "Hello, world\n");
}

QUOR_EXPORT int quor_controller_modes_greet(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/greet/hello", hello);
    return 0;
}
C

modes="release debug debug-O2"
for mode in $modes; do
    cp -r "$base" "$work/$mode"
    case $mode in
        debug-O2) echo "{ name: 'modes', quor: { env: { CFLAGS: '-O2' } } }" >"$work/$mode/quor.json" ;;
        *) echo "{ name: 'modes' }" >"$work/$mode/quor.json" ;;
    esac
done
(cd "$work/release" && "$quor" --quiet mode release >/dev/null)

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

for mode in $modes; do
    port=$(free_port)
    eval "port_$(echo "$mode" | tr -- '-' '_')=$port"
    (cd "$work/$mode" && exec $pin_server "$quor" --log stdout:0 serve "127.0.0.1:$port" >"$work/$mode.log" 2>&1) &
    server="$server $!"
done
port_of() { eval "echo \$port_$(echo "$1" | tr -- '-' '_')"; }

paths="/greet/hello /page /small.txt"
for mode in $modes; do
    for path in $paths; do
        url="http://127.0.0.1:$(port_of "$mode")$path"
        tries=0
        until curl -fs -o "$work/answer" "$url"; do
            tries=$((tries + 1))
            [ "$tries" -lt 300 ] || { echo "serve_modes: $url does not answer" >&2; cat "$work/$mode.log" >&2; exit 1; }
            sleep 0.05
        done
        case $path in
            /page) grep -q '<li>item 5</li>' "$work/answer" && grep -q '<title>Modes</title>' "$work/answer" ;;
            *) grep -qx 'Hello, world' "$work/answer" ;;
        esac || { echo "serve_modes: $url answers wrongly" >&2; cat "$work/answer" >&2; exit 1; }
    done
done

# One wrk run: "requests/s p99-ms non-2xx-and-socket-errors".
measure() {
    $pin_client wrk -t4 -c"$connections" -d"$duration" --latency "$1" 2>&1 | awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000
            if (v ~ /ms$/) return v + 0
            if (v ~ /s$/) return v * 1000
            return v + 0
        }
        /^Requests\/sec:/ { rate = $2 }
        / 99% / { p99 = ms($2) }
        /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
        /Non-2xx/ { errors += $5 }
        END { printf "%s %s %d\n", rate, p99, errors }'
}

results=$work/results
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
    # Each round starts with the next mode, so no mode always runs first.
    order=$(echo "$modes" | tr ' ' '\n' | awk -v r="$round" '{ m[NR - 1] = $0 } END { for (i = 0; i < NR; i++) print m[(i + r - 1) % NR] }')
    for path in $paths; do
        for mode in $order; do
            echo "$path $mode $(measure "http://127.0.0.1:$(port_of "$mode")$path") $round" >>"$results"
        done
    done
    round=$((round + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
stat() { awk -v p="$1" -v m="$2" -v f="$3" '$1 == p && $2 == m { print $f }' "$results" | median; }
errors() { awk -v p="$1" -v m="$2" '$1 == p && $2 == m { n += $5 } END { print n + 0 }' "$results"; }
# The ratio of a mode to release within each round (the two ran side by
# side), as "median (lowest-highest)": drift between rounds cancels out.
ratio() {
    awk -v p="$1" -v m="$2" '$1 == p && $2 == m { a[$6] = $3 } $1 == p && $2 == "release" { b[$6] = $3 }
        END { for (r in a) if (b[r] > 0) print a[r] / b[r] }' "$results" | sort -n |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.3f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "Development mode against release: $placement; wrk -c$connections -d$duration, medians of $rounds interleaved runs"
echo "(requests/s and p99 in ms; ratios are per round, median and range)"
printf '%-13s %9s %6s %9s %6s %9s %6s  %-19s %-19s\n' case release p99 debug p99 debug-O2 p99 debug/release debug-O2/release
for path in $paths; do
    printf '%-13s %9.0f %6.2f %9.0f %6.2f %9.0f %6.2f  %-19s %-19s\n' "$path" \
        "$(stat "$path" release 3)" "$(stat "$path" release 4)" "$(stat "$path" debug 3)" "$(stat "$path" debug 4)" \
        "$(stat "$path" debug-O2 3)" "$(stat "$path" debug-O2 4)" "$(ratio "$path" debug)" "$(ratio "$path" debug-O2)"
done
total=0
for path in $paths; do for mode in $modes; do total=$((total + $(errors "$path" "$mode"))); done; done
[ "$total" -eq 0 ] || echo "serve_modes: $total requests failed or got a status other than 2xx" >&2
