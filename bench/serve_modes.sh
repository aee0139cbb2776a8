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
# of the checks alone.
#
# On this kind of shared virtual machine two runs of the same server a few
# seconds apart can differ by half, so each comparison runs release and the
# other mode at the same moment, side by side: on a machine with 6 or more
# cores, one server on core 0 and the other on core 1 (one request thread
# each), each with its own wrk -t2 (cores 2-3 and 4-5); servers and clients
# swap cores every round. Each run gives requests per second, the 99th percentile and
# the server's processor time per request (time stolen by the hypervisor is
# not in it); the ratios are taken within each round, and the table gives
# their median and range over the rounds.
#
# The host of a virtual machine may take processor time from it ("steal"),
# and from one core more than from the other: each pair of runs also reads
# the time stolen from each server's core and from its wrk's cores. A pair
# in which either server's core lost more than STEAL_MAX percent runs again,
# up to STEAL_TRIES more times while STEAL_BUDGET seconds of repeats last,
# keeping the pair whose worse core lost least; the last table gives the
# steal, and counts the pairs that never got under the bound.
#
#   bench/serve_modes.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=3s ROUNDS=6 CONNECTIONS=32 STEAL_MAX=10 STEAL_TRIES=3 STEAL_BUDGET=60 bench/serve_modes.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
. "$here/lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-3s}
rounds=${ROUNDS:-6}
connections=${CONNECTIONS:-32}
benchSteadyInit 60
benchNeed serve_modes wrk curl python3 taskset
started=$(date +%s)

benchWorkDir modes

if [ "$(nproc)" -ge 6 ]; then
    pinned=1
    pin_server="taskset -c 0"
    placement="each server on one core (0 or 1), each wrk -t2 on two (2-3 or 4-5), swapped every round"
else
    pinned=
    pin_server=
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
benchGreetController "$base/controllers" modes

modes="release debug debug-O2"
for mode in $modes; do
    cp -r "$base" "$work/$mode"
    case $mode in
        debug-O2) echo "{ name: 'modes', quor: { env: { CFLAGS: '-O2' } } }" >"$work/$mode/quor.json" ;;
        *) echo "{ name: 'modes' }" >"$work/$mode/quor.json" ;;
    esac
done
(cd "$work/release" && "$quor" --quiet mode release >/dev/null)

ports=""
for mode in $modes; do
    # shellcheck disable=SC2086
    port=$(benchFreePort $ports)
    ports="$ports $port"
    eval "port_$(echo "$mode" | tr -- '-' '_')=$port"
    (cd "$work/$mode" && exec $pin_server "$quor" --log stdout:0 serve "127.0.0.1:$port" >"$work/$mode.log" 2>&1) &
    server="$server $!"
    eval "pid_$(echo "$mode" | tr -- '-' '_')=$!"
done
port_of() { eval "echo \$port_$(echo "$1" | tr -- '-' '_')"; }
pid_of() { eval "echo \$pid_$(echo "$1" | tr -- '-' '_')"; }
# A mode's supervisor and its workers, which do the serving.
pids_of() { benchTree "$(pid_of "$1")"; }
# pin CORE MODE: every thread of the mode's processes on the core.
pin() { for _p in $(pids_of "$2"); do taskset -a -p -c "$1" "$_p" >/dev/null; done; }
ticks=$(getconf CLK_TCK)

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

# One wrk run against a mode on the given client cores: "requests/s
# p99-ms errors cpu-us-per-request", errors being non-2xx answers and
# socket errors.
measure() { # mode path client-cores
    # shellcheck disable=SC2046
    before=$(benchCpuTicks $(pids_of "$1"))
    pin=
    [ -n "$pinned" ] && pin="taskset -c $3"
    out=$($pin wrk -t2 -c"$connections" -d"$duration" --latency "http://127.0.0.1:$(port_of "$1")$2" 2>&1)
    # shellcheck disable=SC2046
    after=$(benchCpuTicks $(pids_of "$1"))
    echo "$out" | benchWrkFigures | awk -v cpu=$((after - before)) -v hz="$ticks" '
        { printf "%s %s %d %.2f\n", $1, $2, $3, ($4 > 0 ? cpu * 1e6 / hz / $4 : 0) }'
}

# Release and another mode at the same moment; the lines go to the results
# as "path mode rate p99 errors cpu round server-steal client-steal
# over-bound", release's as "release@mode", the steal being that of the
# server's own core and of its wrk's cores. When either server's core lost
# more than the bound, the pair runs again, up to $steal_tries times while
# the budget lasts, and the pair whose worse core lost least is kept.
side_by_side() { # path mode round
    first=0
    [ -n "$pinned" ] && first=$(( $3 % 2 ))
    if [ -n "$pinned" ]; then
        pin "$first" release
        pin "$((1 - first))" "$2"
    fi
    clients_a="2 3"
    clients_b="4 5"
    if [ $(( $3 % 2 )) -eq 1 ]; then clients_a="4 5"; clients_b="2 3"; fi
    try=0
    kept_steal=
    while :; do
        t0=$(date +%s)
        # shellcheck disable=SC2086
        { core_a=$(benchCoreTimes "$first"); core_b=$(benchCoreTimes "$((1 - first))")
          client_a=$(benchCoreTimes $clients_a); client_b=$(benchCoreTimes $clients_b); }
        measure release "$1" "$(echo "$clients_a" | tr ' ' ,)" >"$work/one" &
        a=$!
        measure "$2" "$1" "$(echo "$clients_b" | tr ' ' ,)" >"$work/two" &
        b=$!
        wait "$a" "$b"
        # shellcheck disable=SC2086
        { steal_a=$(benchStealShare "$core_a" "$(benchCoreTimes "$first")")
          steal_b=$(benchStealShare "$core_b" "$(benchCoreTimes "$((1 - first))")")
          client_a=$(benchStealShare "$client_a" "$(benchCoreTimes $clients_a)")
          client_b=$(benchStealShare "$client_b" "$(benchCoreTimes $clients_b)"); }
        worse=$(awk -v a="$steal_a" -v b="$steal_b" 'BEGIN { print (a > b ? a : b) }')
        benchCountRepeat "$try" "$t0"
        if [ -z "$kept_steal" ] || benchLess "$worse" "$kept_steal"; then
            kept_steal=$worse
            kept_one="$(cat "$work/one") $3 $steal_a $client_a"
            kept_two="$(cat "$work/two") $3 $steal_b $client_b"
        fi
        benchRepeatAgain "$try" "$kept_steal" || break
        try=$((try + 1))
    done
    over=$(benchOverBound "$kept_steal")
    echo "$1 release@$2 $kept_one $over" >>"$results"
    echo "$1 $2 $kept_two $over" >>"$results"
}

results=$work/results
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
    for path in $paths; do
        for mode in debug debug-O2; do
            side_by_side "$path" "$mode" "$round"
        done
    done
    round=$((round + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
stat() { awk -v p="$1" -v m="$2" -v f="$3" '$1 == p && ($2 == m || (m == "release" && $2 ~ /^release@/)) { print $f }' "$results" | median; }
errors() { awk -v p="$1" -v m="$2" '$1 == p && ($2 == m || (m == "release" && $2 ~ /^release@/)) { n += $5 } END { print n + 0 }' "$results"; }
# The ratio of a mode to release within each round (the two ran at the same
# moment) in field $3 (requests/s) or $6 (processor µs per request), as
# "median (lowest-highest)": drift between rounds cancels out.
ratio() { # path mode field
    awk -v p="$1" -v m="$2" -v f="$3" '$1 == p && $2 == m { a[$7] = $f } $1 == p && $2 == "release@" m { b[$7] = $f }
        END { for (r in a) if (b[r] > 0) print a[r] / b[r] }' "$results" | sort -n |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.3f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "Development mode against release, side by side: $placement; wrk -c$connections -d$duration, $rounds rounds"
echo "Requests/s and p99 (ms), then the server's processor time per request (µs); medians over the"
echo "rounds; the ratios are taken within each round: median (lowest-highest)."
printf '%-11s %8s %6s %8s %6s %8s %6s  %-19s %-19s\n' case release p99 debug p99 debug-O2 p99 debug/release debug-O2/release
for path in $paths; do
    printf '%-11s %8.0f %6.2f %8.0f %6.2f %8.0f %6.2f  %-19s %-19s\n' "$path" \
        "$(stat "$path" release 3)" "$(stat "$path" release 4)" "$(stat "$path" debug 3)" "$(stat "$path" debug 4)" \
        "$(stat "$path" debug-O2 3)" "$(stat "$path" debug-O2 4)" "$(ratio "$path" debug 3)" "$(ratio "$path" debug-O2 3)"
done
printf '%-11s %8s %6s %8s %6s %8s %6s  %-19s %-19s\n' "cpu µs/req" release "" debug "" debug-O2 "" debug/release debug-O2/release
for path in $paths; do
    printf '%-11s %8.2f %6s %8.2f %6s %8.2f %6s  %-19s %-19s\n' "$path" \
        "$(stat "$path" release 6)" "" "$(stat "$path" debug 6)" "" "$(stat "$path" debug-O2 6)" "" \
        "$(ratio "$path" debug 6)" "$(ratio "$path" debug-O2 6)"
done
total=0
for path in $paths; do for mode in $modes; do total=$((total + $(errors "$path" "$mode"))); done; done
[ "$total" -eq 0 ] || echo "serve_modes: $total requests failed or got a status other than 2xx" >&2

# Steal over the pairs of a comparison, both servers' cores (field 8) or
# both clients' (field 9): "median (highest)"; field 10 counts the pairs
# that stayed over the bound.
steal() { # path mode field
    awk -v p="$1" -v m="$2" -v f="$3" '$1 == p && ($2 == m || $2 == "release@" m) { print $f }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
            printf "%s (%s)", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR] }'
}
over() { awk -v p="$1" -v m="$2" '$1 == p && $2 == m { n += $10 } END { print n + 0 }' "$results"; }
echo
echo "Steal, % of the time of each server's core and of each wrk's cores over the pairs: median (highest);"
echo "a pair whose worse server core lost over $steal_max % was repeated up to $steal_tries times; pairs never under the bound"
printf '%-11s %-15s %-15s %5s %-15s %-15s %5s\n' case "debug: servers" clients over "debug-O2: srv" clients over
for path in $paths; do
    printf '%-11s %-15s %-15s %5s %-15s %-15s %5s\n' "$path" "$(steal "$path" debug 8)" "$(steal "$path" debug 9)" \
        "$(over "$path" debug)" "$(steal "$path" debug-O2 8)" "$(steal "$path" debug-O2 9)" "$(over "$path" debug-O2)"
done
echo "Total $(($(date +%s) - started)) s, of which $extra_seconds s in $extra_runs repeated pairs"
