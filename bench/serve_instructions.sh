#!/bin/sh
# What one request costs each server in instructions and system calls:
# counts that the host's stolen time cannot change, unlike requests per
# second on a shared virtual machine.
#
# Instructions: each server runs under `valgrind --tool=callgrind` twice,
# once with no load and once under a fixed load (wrk -t1 -c$CONNECTIONS for
# $DURATION); both runs start, answer one request and stop the same way, so
#   user-space instructions per request = (Ir loaded - Ir idle) / requests,
# the requests being those wrk reports. The HTTP library zeroes each
# connection's 32 KiB memory pool on every request with `rep stosb`, which
# valgrind counts as one instruction per byte; that memset swamps the
# comparison, so the totals are given with it and without it.
# System calls: the same load with `strace -f -c` attached (no valgrind),
# minus the calls of an idle window as long; kernel work is not in the
# instruction counts.
#
# Cases: quor's action and its 13-byte static file, in release and in
# development mode; the HTTP library alone (bench/raw_mhd.c, started as quor
# starts it); nginx (one process) answering the same two requests; and the
# action with `Connection: close` against both peers.
#
#   bench/serve_instructions.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=5s CONNECTIONS=8 bench/serve_instructions.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-5s}
connections=${CONNECTIONS:-8}
benchNeed serve_instructions valgrind callgrind_annotate strace wrk curl python3 nginx cc taskset
started=$(date +%s)
benchWorkDir instructions

if [ "$(nproc)" -ge 6 ]; then
    pin_server="taskset -c 0,1"
    pin_client="taskset -c 2"
    pin_tracer="taskset -c 3"
    threads=2
    placement="servers on cores 0,1 ($threads threads), wrk -t1 on core 2"
else
    pin_server=
    pin_client=
    pin_tracer=
    threads=$(nproc)
    placement="not pinned ($threads cores)"
fi
seconds=$(echo "$duration" | awk '{ v = $1 + 0; if ($1 ~ /m$/) v *= 60; print v }')

# The application: one action and a 13-byte file, in release mode and in
# development mode.
for mode in release debug; do
    app=$work/$mode
    mkdir -p "$app/controllers" "$app/dist"
    echo "{ name: 'instr' }" >"$app/quor.json"
    printf 'Hello, world\n' >"$app/dist/small.txt"
    benchGreetController "$app/controllers" instr
done
(cd "$work/release" && "$quor" --quiet mode release >/dev/null)
# nginx's workers run as another user when it is started as root.
chmod 755 "$work" "$work/release" "$work/release/dist"

cc -O2 -o "$work/raw_mhd" "$here/raw_mhd.c" -lmicrohttpd

# start SERVER PORT WRAPPER...: starts a server (quor-release, quor-debug,
# raw or nginx) on PORT under the wrapper (valgrind, or nothing) and sets
# $pid to it.
start() {
    kind=$1
    port=$2
    shift 2
    case $kind in
        quor-*)
            (cd "$work/${kind#quor-}" && exec $pin_server "$@" "$quor" --log stdout:0 serve "127.0.0.1:$port" \
                >>"$work/$kind.log" 2>&1) &
            ;;
        raw) $pin_server "$@" "$work/raw_mhd" "$port" "$threads" >>"$work/raw.log" 2>&1 & ;;
        nginx)
            # One process (no master, one worker), so that one valgrind or
            # strace sees all of it; the same file and the same fixed answer.
            benchNginxConf "$work/nginx" "$port" "$work/release/dist" 1 1024 single
            $pin_server "$@" nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" >>"$work/nginx.log" 2>&1 &
            ;;
    esac
    pid=$!
    server=$pid
}

await() { # url
    tries=0
    until curl -fs -o "$work/answer" "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || { echo "serve_instructions: $1 does not answer" >&2; tail "$work"/*.log >&2; exit 1; }
        sleep 0.05
    done
    grep -qx 'Hello, world' "$work/answer" || { echo "serve_instructions: $1 answers wrongly" >&2; exit 1; }
}

stop() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    server=
}

# The load: prints the number of requests wrk completed, or fails.
load() { # url [header]
    if [ -n "${2:-}" ]; then
        out=$($pin_client wrk -t1 -c"$connections" -d"$duration" -H "$2" "$1" </dev/null 2>&1)
    else
        out=$($pin_client wrk -t1 -c"$connections" -d"$duration" "$1" </dev/null 2>&1)
    fi
    if echo "$out" | grep -q 'Socket errors\|Non-2xx'; then
        echo "serve_instructions: errors under load at $1:" >&2
        echo "$out" >&2
        exit 1
    fi
    echo "$out" | awk '/ requests in / { print $1 }'
}

# callgrind's totals of one run: "all memset", memset being the library's
# (and everyone's) memset, whatever glibc's variant is called.
instructions() { # callgrind-out
    callgrind_annotate --threshold=100 "$1" 2>/dev/null | awk '
        / PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
        /:.*memset/ && $2 ~ /^\(/ { gsub(",", "", $1); memset += $1 }
        END { printf "%d %d\n", total, memset }'
}

# One case under callgrind: "Ir-per-request memset-per-request requests".
callgrind_case() { # kind path [header]
    for run in idle loaded; do
        port=$(benchFreePort)
        start "$1" "$port" valgrind --tool=callgrind --callgrind-out-file="$work/$1.$run.cg"
        await "http://127.0.0.1:$port$2"
        if [ "$run" = idle ]; then
            sleep "$seconds"
        else
            requests=$(load "http://127.0.0.1:$port$2" "${3:-}")
        fi
        stop
    done
    echo "$(instructions "$work/$1.idle.cg") $(instructions "$work/$1.loaded.cg") $requests" |
        awk '{ printf "%.0f %.0f %d\n", ($3 - $1) / $5, ($4 - $2) / $5, $5 }'
}

# strace -c's summary: "total-calls name=count ...".
syscalls() { # strace-out
    awk '$NF == "total" { total = $4 } $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $NF, $4 }
        END { print "total", total + 0 }' "$1"
}

# One case under strace: "calls-per-request requests top-calls-per-request".
strace_case() { # kind path [header]
    port=$(benchFreePort)
    start "$1" "$port"
    await "http://127.0.0.1:$port$2"
    for run in idle loaded; do
        $pin_tracer strace -f -c -o "$work/$1.$run.strace" -p "$pid" 2>/dev/null &
        tracer=$!
        sleep 1
        if [ "$run" = idle ]; then
            sleep "$seconds"
        else
            requests=$(load "http://127.0.0.1:$port$2" "${3:-}")
        fi
        kill -TERM "$tracer"
        wait "$tracer" 2>/dev/null || true
    done
    stop
    { syscalls "$work/$1.idle.strace" | sed 's/^/idle /'; syscalls "$work/$1.loaded.strace"; } |
        awk -v n="$requests" '
            $1 == "idle" { idle[$2] = $3; next }
            { count[$1] = $2 - idle[$1] }
            END {
                printf "%.2f %d", count["total"] / n, n
                for (c in count) if (c != "total" && count[c] / n >= 0.05) printf " %s=%.2f", c, count[c] / n
                printf "\n"
            }'
}

# Cases: kind|path|label|header
cases="quor-release|/greet/hello|quor release, action|
raw|/|raw libmicrohttpd, same answer|
nginx|/greet/hello|nginx, same answer (return 200)|
quor-debug|/greet/hello|quor debug, action|
quor-release|/small.txt|quor release, 13-byte file|
quor-debug|/small.txt|quor debug, 13-byte file|
nginx|/small.txt|nginx, 13-byte file|
quor-release|/greet/hello|quor release, action, close|Connection: close
raw|/|raw libmicrohttpd, close|Connection: close
nginx|/greet/hello|nginx, return 200, close|Connection: close"

# Build the modules once, outside the measured runs.
for kind in quor-release quor-debug; do
    port=$(benchFreePort)
    start "$kind" "$port"
    await "http://127.0.0.1:$port/greet/hello"
    await "http://127.0.0.1:$port/small.txt"
    stop
done

results=$work/results
: >"$results"
while IFS='|' read -r kind path label header; do
    echo "$label|$(callgrind_case "$kind" "$path" "$header")|$(strace_case "$kind" "$path" "$header")" >>"$results"
done <<CASES
$cases
CASES

per() { awk -F'|' -v l="$1" -v f="$2" '$1 == l { split($2, v, " "); print v[f] }' "$results"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
calls() { awk -F'|' -v l="$1" '$1 == l { split($3, v, " "); print v[1] }' "$results"; }

echo "Instructions and system calls per request: $placement; wrk -t1 -c$connections -d$duration"
echo "Ir = user-space instructions under callgrind, (loaded - idle) / requests; memset = the library's"
echo "zeroing of each connection's pool (rep stosb, one Ir per byte); syscalls from strace -f -c, minus an idle window"
printf '%-34s %9s %9s %11s %8s %10s  %s\n' case Ir/req memset "Ir-memset" requests syscalls "per request (>= 0.05)"
while IFS='|' read -r label callgrind strace; do
    # shellcheck disable=SC2086
    set -- $callgrind
    printf '%-34s %9s %9s %11s %8s %10s  %s\n' "$label" "$1" "$2" "$(($1 - $2))" "$3" \
        "$(echo "$strace" | awk '{ print $1 }')" "$(echo "$strace" | cut -d' ' -f3-)"
done <"$results"

echo
echo "Ratios (Ir with memset | without | syscalls)"
compare() { # a b label
    a_ir=$(per "$1" 1)
    b_ir=$(per "$2" 1)
    a_rest=$((a_ir - $(per "$1" 2)))
    b_rest=$((b_ir - $(per "$2" 2)))
    printf '%-44s %6s | %6s | %6s\n' "$3" "$(ratio "$a_ir" "$b_ir")" "$(ratio "$a_rest" "$b_rest")" \
        "$(ratio "$(calls "$1")" "$(calls "$2")")"
}
compare "quor release, action" "raw libmicrohttpd, same answer" "quor / raw, action"
compare "quor release, action" "nginx, same answer (return 200)" "quor / nginx, action"
compare "quor release, 13-byte file" "nginx, 13-byte file" "quor / nginx, 13-byte file"
compare "quor release, action, close" "raw libmicrohttpd, close" "quor / raw, action, Connection: close"
compare "quor release, action, close" "nginx, return 200, close" "quor / nginx, action, Connection: close"
compare "quor debug, action" "quor release, action" "debug / release, action"
compare "quor debug, 13-byte file" "quor release, 13-byte file" "debug / release, 13-byte file"
echo "Total $(($(date +%s) - started)) s"
