#!/bin/sh
# Serving side by side: `quor serve` in release mode, nginx, h2o (static
# files) and the HTTP library on its own (bench/raw_mhd.c, built here), in
# one run on the same loopback, with wrk. On a machine with 6 or more cores every server is
# pinned to 2 cores and wrk -t4 to 4 others. Each case runs $ROUNDS times,
# interleaved across the servers. A last case measures what 1000 slow
# clients add to a normal client's request.
#
# This runs on virtual machines whose host takes processor time away
# ("steal"), which can halve a throughput figure from one run to the next.
# So each run also reads the time stolen from the server cores and from the
# client cores, and the server's own processor time per request (stolen time
# is not charged to a process). A run whose server cores lost more than
# STEAL_MAX percent is repeated, up to STEAL_TRIES more times while the
# STEAL_BUDGET seconds for repeats last, keeping the run that lost least; a
# figure that never got under the bound is marked "!".
#
# The first table gives the medians of requests per second (or bytes per
# second for the large file) and of the 99th percentile latency, and
# quor / peer twice: the ratio of the medians, and the median (with range)
# of the ratios taken within each round, whose order turns from round to
# round so that drift between runs falls on every server alike. The
# second gives each server's processor time per request, the peer's over
# quor's (above 1: quor's code costs less), and the steal. The last table
# counts each server's system calls per request (strace -c -f on a short
# run at 8 connections; SYSCALLS=0 leaves it out).
#
#   bench/serve_compare.sh [path/to/quor]      (default: build/bin/quor)
#   STATIC=1 bench/serve_compare.sh   (quor's side is the application linked
#                                      into one executable, quor --static compile)
#   DURATION=5s ROUNDS=3 STEAL_MAX=10 STEAL_TRIES=3 STEAL_BUDGET=90 bench/serve_compare.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-4s}
rounds=${ROUNDS:-3}
benchSteadyInit 90
benchNeed serve_compare wrk curl python3 nginx h2o cc taskset pgrep
started=$(date +%s)
benchWorkDir compare

cores=$(nproc)
if [ "$cores" -ge 6 ]; then
    server_cpus=0,1
    client_cpus=2-5
    server_threads=2
    server_cores="0 1"
    client_cores="2 3 4 5"
    pin_server="taskset -c $server_cpus"
    pin_client="taskset -c $client_cpus"
    placement="servers on cores $server_cpus, wrk -t4 on cores $client_cpus"
else
    server_threads=$cores
    server_cores=$(seq 0 $((cores - 1)))
    client_cores=$server_cores
    pin_server=
    pin_client=
    placement="not pinned ($cores cores)"
fi

await() {
    tries=0
    until curl -fs -o /dev/null "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "serve_compare: $1 does not answer" >&2; exit 1; }
        sleep 0.05
    done
}

# The files every server sends.
docs=$work/docs
mkdir -p "$docs"
printf 'Hello, world\n' >"$docs/small.txt"
head -c 1048576 /dev/urandom >"$docs/large.bin"
# nginx's workers run as another user when it is started as root.
chmod 755 "$work" "$docs"
chmod 644 "$docs"/*

# quor: an application with one action, release mode, default settings.
app=$work/app
mkdir -p "$app/controllers" "$app/dist"
echo "{ name: 'bench' }" >"$app/quor.json"
cp "$docs/small.txt" "$docs/large.bin" "$app/dist/"
benchGreetController "$app/controllers" bench
(cd "$app" && "$quor" --quiet mode release >/dev/null)
quor_port=$(benchFreePort)
if [ "${STATIC:-0}" = 1 ]; then
    (cd "$app" && "$quor" --quiet --static compile >/dev/null)
    quor_serve="./bench --log stdout:0"
else
    quor_serve="$quor --log stdout:0 serve"
fi
(cd "$app" && exec $pin_server $quor_serve "127.0.0.1:$quor_port" >"$work/quor.log" 2>&1) &
quor_pid=$!
server="$server $quor_pid"

# nginx: a config of its own, access log off, one worker per server core.
nginx_port=$(benchFreePort "$quor_port")
benchNginxConf "$work/nginx" "$nginx_port" "$docs" "$server_threads" 4096
$pin_server nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
server="$server $nginx_pid"

# h2o: files only, access log off, one thread per server core.
h2o_port=$(benchFreePort "$quor_port" "$nginx_port")
cat >"$work/h2o.conf" <<H2O
listen:
  host: 127.0.0.1
  port: $h2o_port
num-threads: $server_threads
max-connections: 4096
error-log: $work/h2o-error.log
hosts:
  default:
    paths:
      /:
        file.dir: $docs
H2O
$pin_server h2o -c "$work/h2o.conf" >"$work/h2o.log" 2>&1 &
h2o_pid=$!
server="$server $h2o_pid"

# The library alone.
cc -O2 -o "$work/raw_mhd" "$here/raw_mhd.c" -lmicrohttpd
raw_port=$(benchFreePort "$quor_port" "$nginx_port" "$h2o_port")
$pin_server "$work/raw_mhd" "$raw_port" "$server_threads" &
raw_pid=$!
server="$server $raw_pid"

await "http://127.0.0.1:$quor_port/greet/hello"
await "http://127.0.0.1:$nginx_port/greet/hello"
await "http://127.0.0.1:$raw_port/"
await "http://127.0.0.1:$h2o_port/small.txt"
for url in "http://127.0.0.1:$quor_port/small.txt" "http://127.0.0.1:$nginx_port/small.txt" \
    "http://127.0.0.1:$h2o_port/small.txt"; do
    [ "$(curl -fs "$url")" = "Hello, world" ] || { echo "serve_compare: $url is wrong" >&2; curl -si "$url" >&2; cat "$work/quor.log" >&2; exit 1; }
done

# One wrk run: "rate p99 errors requests", the rate in requests/s or bytes/s.
measure() { # url connections bytes|requests [header]
    if [ -n "${4:-}" ]; then
        out=$($pin_client wrk -t4 -c"$2" -d"$duration" --latency -H "$4" "$1" </dev/null 2>&1 || true)
    else
        out=$($pin_client wrk -t4 -c"$2" -d"$duration" --latency "$1" </dev/null 2>&1 || true)
    fi
    echo "$out" | awk -v unit="$3" '
        function bytes(v) {
            if (v ~ /GB$/) return v * 1024 * 1024 * 1024
            if (v ~ /MB$/) return v * 1024 * 1024
            if (v ~ /KB$/) return v * 1024
            return v + 0
        }
        function ms(v) {
            if (v ~ /us$/) return v / 1000
            if (v ~ /ms$/) return v + 0
            if (v ~ /s$/) return v * 1000
            return v + 0
        }
        /^Requests\/sec:/ { rate = $2 }
        /^Transfer\/sec:/ { transfer = bytes($2) }
        / 99% / { p99 = ms($2) }
        / requests in / { done = $1 }
        /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
        /Non-2xx/ { errors += $5 }
        END { printf "%s %s %d %d\n", (unit == "bytes" ? transfer : rate), p99, errors, done }'
}

# Cases: name|path|connections|unit|header|servers
cases="action, keep-alive, c64|/greet/hello|64|requests||quor nginx raw
13-byte static file|/small.txt|64|requests||quor nginx h2o
13-byte file, c512|/small.txt|512|requests||quor nginx h2o
action, Connection: close|/greet/hello|64|requests|Connection: close|quor nginx raw
static, Connection: close|/small.txt|64|requests|Connection: close|quor nginx h2o
c512, default config|/greet/hello|512|requests||quor nginx raw
1 MiB file|/large.bin|64|bytes||quor nginx h2o"

port_of() {
    case $1 in quor) echo "$quor_port" ;; nginx) echo "$nginx_port" ;; h2o) echo "$h2o_port" ;; raw) echo "$raw_port" ;; esac
}
# The URL of a case's path on a server; the library alone answers every path
# alike and is asked for "/".
url_of() { # server path
    if [ "$1" = raw ]; then
        echo "http://127.0.0.1:$raw_port/"
    else
        echo "http://127.0.0.1:$(port_of "$1")$2"
    fi
}
# nginx's processor time is its master's and its workers', and so is quor's.
nginx_tree=$(benchTree "$nginx_pid")
quor_tree=$(benchTree "$quor_pid")
pids_of() {
    case $1 in quor) echo "$quor_tree" ;; nginx) echo "$nginx_tree" ;; h2o) echo "$h2o_pid" ;; raw) echo "$raw_pid" ;; esac
}

ticks=$(getconf CLK_TCK)
results=$work/results
: >"$results"

# One measured run of a server, with the steal of the server and client
# cores over it and the server's processor time per request; repeated while
# the server cores lost more than the bound and repeats remain. Appends the
# run that lost least to the results as "case|server|round|rate p99 errors
# cpu-us-per-request server-steal client-steal over-bound".
steady_run() { # case server round url connections unit header
    try=0
    kept=
    kept_steal=
    while :; do
        t0=$(date +%s)
        pids=$(pids_of "$2")
        # shellcheck disable=SC2086
        { server_before=$(benchCoreTimes $server_cores); client_before=$(benchCoreTimes $client_cores)
          cpu_before=$(benchCpuTicks $pids); }
        run=$(measure "$4" "$5" "$6" "$7")
        # shellcheck disable=SC2086
        { cpu=$(($(benchCpuTicks $pids) - cpu_before))
          server_steal=$(benchStealShare "$server_before" "$(benchCoreTimes $server_cores)")
          client_steal=$(benchStealShare "$client_before" "$(benchCoreTimes $client_cores)"); }
        line=$(echo "$run" | awk -v cpu="$cpu" -v hz="$ticks" -v ss="$server_steal" -v cs="$client_steal" \
            '{ printf "%s %s %s %.2f %s %s", $1, $2, $3, ($4 > 0 ? cpu * 1e6 / hz / $4 : 0), ss, cs }')
        benchCountRepeat "$try" "$t0"
        if [ -z "$kept" ] || benchLess "$server_steal" "$kept_steal"; then
            kept=$line
            kept_steal=$server_steal
        fi
        benchRepeatAgain "$try" "$kept_steal" || break
        try=$((try + 1))
    done
    echo "$1|$2|$3|$kept $(benchOverBound "$kept_steal")" >>"$results"
}

# The words after the first, turned left by the first: "1 a b c" gives "b c a".
rotate() { # count word...
    turn=$1
    shift
    turn=$((turn % $#))
    head='' tail='' i=0
    for word in "$@"; do
        if [ "$i" -lt "$turn" ]; then head="$head $word"; else tail="$tail $word"; fi
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    echo $tail $head
}

# One untimed second of load on every server first, so that no server's
# first measured run is the one that warms the machine up.
measured=$duration
duration=1s
for name_server in quor nginx raw; do
    measure "$(url_of "$name_server" /greet/hello)" 64 requests >/dev/null
done
measure "$(url_of h2o /small.txt)" 64 requests >/dev/null
duration=$measured

# Each round takes a case's servers in another order, so that none always
# runs first or last.
round=1
while [ "$round" -le "$rounds" ]; do
    while IFS='|' read -r name path conns unit header servers; do
        # shellcheck disable=SC2086
        for name_server in $(rotate $((round - 1)) $servers); do
            steady_run "$name" "$name_server" "$round" "$(url_of "$name_server" "$path")" \
                "$conns" "$unit" "$header"
        done
    done <<CASES
$cases
CASES
    round=$((round + 1))
done

# Slow clients: 1000 connections that send a request head one byte a second,
# from one address; a normal client from another address measures its
# requests with and without them.
slow_case() { # port -> "median_ms p99_ms" without, then with
    python3 - "$1" <<'PY'
import socket, sys, time, statistics, threading
port = int(sys.argv[1])
def normal(n=300):
    times = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        t = time.perf_counter()
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            b = s.recv(4096)
            if not b:
                break
            data += b
        times.append((time.perf_counter() - t) * 1000)
        s.close()
        if not data.startswith(b"HTTP/1.1 200"):
            return None
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]
before = normal()
slow = []
for _ in range(1000):
    s = socket.socket()
    s.bind(("127.0.0.3", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /small.txt HTTP/1.1\r\n")
    slow.append(s)
stop = False
def trickle():
    while not stop:
        for s in slow:
            try:
                s.send(b"X")
            except OSError:
                pass
        time.sleep(1)
threading.Thread(target=trickle, daemon=True).start()
time.sleep(1)
after = normal()
stop = True
fmt = lambda r: "failed" if r is None else "%.2f %.2f" % r
print(fmt(before), "|", fmt(after))
PY
}

# Field F of a server's kept runs in a case: 1 rate, 2 p99 ms, 3 errors,
# 4 processor µs per request, 5 server-core steal %, 6 client-core steal %,
# 7 whether the run stayed over the steal bound.
column() { # case server field
    awk -F'|' -v c="$1" -v s="$2" '$1 == c && $2 == s { print $4 }' "$results" | awk -v f="$3" '{ print $f }'
}
stat() { column "$@" | benchMedian; }
highest() { column "$@" | sort -g | tail -n 1; }
count() { column "$@" | awk '{ n += $1 } END { print n + 0 }'; }
# Field F of server A over server B within each round, as
# "median (lowest-highest)" over the rounds.
paired() { # case a b field
    awk -F'|' -v c="$1" -v a="$2" -v b="$3" -v f="$4" '
        $1 == c { split($4, v, " "); if ($2 == a) x[$3] = v[f]; if ($2 == b) y[$3] = v[f] }
        END { for (r in x) if (y[r] > 0) print x[r] / y[r] }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
show() { # value unit
    if [ "$1" = - ]; then
        echo -
    elif [ "$2" = bytes ]; then
        awk -v v="$1" 'BEGIN { printf "%.2fGiB/s", v / 1073741824 }'
    else
        awk -v v="$1" 'BEGIN { printf "%.0f", v }'
    fi
}
# A server's median rate, with its errors and a "!" when a run never got
# under the steal bound.
figure() { # case server unit
    _f=$(show "$(stat "$1" "$2" 1)" "$3")
    [ "$(count "$1" "$2" 3)" = 0 ] || _f="$_f($(count "$1" "$2" 3) err)"
    [ "$(count "$1" "$2" 7)" = 0 ] || _f="$_f!"
    echo "$_f"
}
fixed() { # digits value
    awk -v d="$1" -v v="$2" 'BEGIN { if (v == "-") print v; else printf "%." d "f", v }'
}
has() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }

echo "Serving: $placement; wrk -d$duration, $rounds interleaved rounds; $server_threads server threads; quor: $quor_serve"
echo "raw: libmicrohttpd started as quor starts it by default (epoll thread pool of $server_threads, backlog 511, 1024 connections, 32 KiB per connection, 30 s timeout)"
echo "Steal bound: a run whose server cores lost over $steal_max % to the host is repeated up to $steal_tries times (within $steal_budget s of repeats), keeping the least stolen; ! = never under the bound"
echo
echo "Throughput: medians; quor/peer as the ratio of the medians, and per round: median (lowest-highest)"
printf '%-26s %13s %13s %13s %13s %7s %-17s %7s %-17s %7s %-17s\n' case quor nginx h2o raw \
    q/nginx "  per round" q/h2o "  per round" q/raw "  per round"
while IFS='|' read -r name path conns unit header servers; do
    r=-
    h=-
    has raw "$servers" && r=$(figure "$name" raw "$unit")
    has h2o "$servers" && h=$(figure "$name" h2o "$unit")
    printf '%-26s %13s %13s %13s %13s %7s %-17s %7s %-17s %7s %-17s\n' "$name" "$(figure "$name" quor "$unit")" \
        "$(figure "$name" nginx "$unit")" "$h" "$r" \
        "$(ratio "$(stat "$name" quor 1)" "$(stat "$name" nginx 1)")" "$(paired "$name" quor nginx 1)" \
        "$(ratio "$(stat "$name" quor 1)" "$(has h2o "$servers" && stat "$name" h2o 1 || echo -)")" \
        "$(has h2o "$servers" && paired "$name" quor h2o 1 || echo -)" \
        "$(ratio "$(stat "$name" quor 1)" "$(has raw "$servers" && stat "$name" raw 1 || echo -)")" \
        "$(has raw "$servers" && paired "$name" quor raw 1 || echo -)"
done <<CASES
$cases
CASES

echo
echo "Server processor time per request (µs, user + system, stolen time excluded): medians; peer/quor per round"
echo "(above 1: quor's code costs less); p99 latency (ms); steal of the server cores (median, highest) and client cores (median), %"
printf '%-26s %7s %7s %7s %7s %-17s %-17s %-17s %6s %6s %6s %6s %11s %6s\n' case quor nginx h2o raw \
    "nginx/quor" "h2o/quor" "raw/quor" p99-q p99-n p99-h p99-r "steal srv" cli
while IFS='|' read -r name path conns unit header servers; do
    rc=-
    rp=-
    rr=-
    hc=-
    hp=-
    hr=-
    if has raw "$servers"; then
        rc=$(fixed 1 "$(stat "$name" raw 4)")
        rp=$(fixed 2 "$(stat "$name" raw 2)")
        rr=$(paired "$name" raw quor 4)
    fi
    if has h2o "$servers"; then
        hc=$(fixed 1 "$(stat "$name" h2o 4)")
        hp=$(fixed 2 "$(stat "$name" h2o 2)")
        hr=$(paired "$name" h2o quor 4)
    fi
    all_steal=$(for s in $servers; do column "$name" "$s" 5; done | benchMedian)
    top_steal=$(for s in $servers; do column "$name" "$s" 5; done | sort -g | tail -n 1)
    client_steal=$(for s in $servers; do column "$name" "$s" 6; done | benchMedian)
    printf '%-26s %7s %7s %7s %7s %-17s %-17s %-17s %6s %6s %6s %6s %11s %6s\n' "$name" \
        "$(fixed 1 "$(stat "$name" quor 4)")" "$(fixed 1 "$(stat "$name" nginx 4)")" "$hc" "$rc" \
        "$(paired "$name" nginx quor 4)" "$hr" "$rr" \
        "$(fixed 2 "$(stat "$name" quor 2)")" "$(fixed 2 "$(stat "$name" nginx 2)")" "$hp" "$rp" \
        "$(fixed 1 "$all_steal") ($top_steal)" "$(fixed 1 "$client_steal")"
done <<CASES
$cases
CASES

# System calls per request: strace -c -f on the server during a short run
# at 8 connections, the calls counted over the requests wrk made.
if [ "${SYSCALLS:-1}" != 0 ] && command -v strace >/dev/null; then
    echo
    echo "System calls per request (strace -c -f, wrk -c8 -d2s; strace slows every server alike)"
    printf '%-26s %8s %8s %8s %8s\n' case quor nginx h2o raw
    while IFS='|' read -r name path conns unit header servers; do
        line=$(printf '%-26s' "$name")
        for name_server in quor nginx h2o raw; do
            if ! has "$name_server" "$servers"; then
                line="$line $(printf '%8s' -)"
                continue
            fi
            trace=$work/strace.$name_server
            # shellcheck disable=SC2046
            strace -q -c -f -o "$trace" $(for p in $(pids_of "$name_server"); do printf -- '-p %s ' "$p"; done) 2>/dev/null &
            tracer=$!
            sleep 0.5
            duration=2s
            run=$(measure "$(url_of "$name_server" "$path")" 8 requests "$header")
            duration=$measured
            kill -INT "$tracer" 2>/dev/null || true
            wait "$tracer" 2>/dev/null || true
            calls=$(awk '$NF == "total" { print $4 }' "$trace")
            done_requests=$(echo "$run" | awk '{ print $4 }')
            line="$line $(awk -v c="${calls:-0}" -v n="$done_requests" 'BEGIN { if (n > 0) printf "%8.2f", c / n; else printf "%8s", "-" }')"
        done
        echo "$line"
    done <<CASES
$cases
CASES
fi

echo
echo "1000 slow clients from 127.0.0.3; a normal client from 127.0.0.2 (median p99 ms: without | with; steal of the server cores)"
for name_server in quor nginx; do
    # shellcheck disable=SC2086
    before=$(benchCoreTimes $server_cores)
    line=$(slow_case "$(port_of "$name_server")")
    # shellcheck disable=SC2086
    printf '%-8s %s  steal %s %%\n' "$name_server" "$line" "$(benchStealShare "$before" "$(benchCoreTimes $server_cores)")"
done
echo
echo "Total $(($(date +%s) - started)) s, of which $extra_seconds s in $extra_runs repeated runs"
