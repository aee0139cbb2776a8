#!/bin/sh
# Serving side by side: `quor serve` in release mode, nginx and the HTTP
# library on its own (bench/raw_mhd.c, built here), in one run on the same
# loopback, with wrk. On a machine with 6 or more cores every server is
# pinned to 2 cores and wrk -t4 to 4 others. Each case runs 3 times,
# interleaved across the servers; the table gives the medians: requests per
# second (or bytes per second for the large file), the 99th percentile
# latency, quor / nginx and quor / raw. A last case measures what 1000 slow
# clients add to a normal client's request.
#
#   bench/serve_compare.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=5s ROUNDS=3 bench/serve_compare.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-4s}
rounds=${ROUNDS:-3}
for tool in wrk curl python3 nginx cc taskset; do
    command -v "$tool" >/dev/null || { echo "serve_compare: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-compare-XXXXXX")
pids=
cleanup() {
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

cores=$(nproc)
if [ "$cores" -ge 6 ]; then
    server_cpus=0,1
    client_cpus=2-5
    server_threads=2
    pin_server="taskset -c $server_cpus"
    pin_client="taskset -c $client_cpus"
    placement="servers on cores $server_cpus, wrk -t4 on cores $client_cpus"
else
    server_threads=$cores
    pin_server=
    pin_client=
    placement="not pinned ($cores cores)"
fi

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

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
cat >"$app/controllers/greet.c" <<'C'
#include "quor.h"

static void hello(QuorRequest *rq) {
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWrite(rq, "Hello, world\n");
}

QUOR_EXPORT int quor_controller_bench_greet(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/greet/hello", hello);
    return 0;
}
C
(cd "$app" && "$quor" --quiet mode release >/dev/null)
quor_port=$(free_port)
(cd "$app" && exec $pin_server "$quor" --log stdout:0 serve "127.0.0.1:$quor_port" >"$work/quor.log" 2>&1) &
pids="$pids $!"

# nginx: a config of its own, access log off, one worker per server core.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes $server_threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    types { text/plain txt; }
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        root $docs;
        location = /greet/hello { default_type text/plain; return 200 "Hello, world\n"; }
    }
}
NGINX
$pin_server nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids="$pids $!"

# The library alone.
cc -O2 -o "$work/raw_mhd" "$here/raw_mhd.c" -lmicrohttpd
raw_port=$(free_port)
$pin_server "$work/raw_mhd" "$raw_port" "$server_threads" &
pids="$pids $!"

await "http://127.0.0.1:$quor_port/greet/hello"
await "http://127.0.0.1:$nginx_port/greet/hello"
await "http://127.0.0.1:$raw_port/"
for url in "http://127.0.0.1:$quor_port/small.txt" "http://127.0.0.1:$nginx_port/small.txt"; do
    [ "$(curl -fs "$url")" = "Hello, world" ] || { echo "serve_compare: $url is wrong" >&2; curl -si "$url" >&2; cat "$work/quor.log" >&2; exit 1; }
done

# One wrk run: "rate p99 errors", the rate in requests/s or bytes/s.
measure() { # url connections bytes|requests [header]
    if [ -n "${4:-}" ]; then
        out=$($pin_client wrk -t4 -c"$2" -d"$duration" --latency -H "$4" "$1" 2>&1 || true)
    else
        out=$($pin_client wrk -t4 -c"$2" -d"$duration" --latency "$1" 2>&1 || true)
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
        /Socket errors:/ { errors += $4 + $6 + $8 + $10; gsub(",", "", errors) }
        /Non-2xx/ { errors += $5 }
        END { printf "%s %s %d\n", (unit == "bytes" ? transfer : rate), p99, errors }'
}

# Cases: name|path|connections|unit|header|servers
cases="action, keep-alive, c64|/greet/hello|64|requests||quor nginx raw
13-byte static file|/small.txt|64|requests||quor nginx
action, Connection: close|/greet/hello|64|requests|Connection: close|quor nginx raw
static, Connection: close|/small.txt|64|requests|Connection: close|quor nginx
c512, default config|/greet/hello|512|requests||quor nginx raw
1 MiB file|/large.bin|64|bytes||quor nginx"

port_of() {
    case $1 in quor) echo "$quor_port" ;; nginx) echo "$nginx_port" ;; raw) echo "$raw_port" ;; esac
}

results=$work/results
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
    echo "$cases" | while IFS='|' read -r name path conns unit header servers; do
        for server in $servers; do
            target=$path
            [ "$server" = raw ] && target=/
            line=$(measure "http://127.0.0.1:$(port_of "$server")$target" "$conns" "$unit" "$header")
            echo "$name|$server|$line" >>"$results"
        done
    done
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

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print v[int((NR + 1) / 2)] }'; }
stat() { # case server field
    awk -F'|' -v c="$1" -v s="$2" '$1 == c && $2 == s { print $3 }' "$results" |
        awk -v f="$3" '{ print $f }' | median
}

echo "Serving: $placement; wrk -d$duration, medians of $rounds interleaved runs; $server_threads server threads"
echo "raw: libmicrohttpd started as quor starts it by default (epoll thread pool of $server_threads, backlog 511, 1024 connections, 32 KiB per connection, 30 s timeout)"
printf '%-28s %12s %9s %12s %9s %12s %9s %8s %8s\n' case quor p99ms nginx p99ms raw p99ms q/nginx q/raw
echo "$cases" | while IFS='|' read -r name path conns unit header servers; do
    q=$(stat "$name" quor 1)
    qp=$(stat "$name" quor 2)
    qe=$(stat "$name" quor 3)
    n=$(stat "$name" nginx 1)
    np=$(stat "$name" nginx 2)
    r=-
    rp=-
    case $servers in *raw*) r=$(stat "$name" raw 1); rp=$(stat "$name" raw 2) ;; esac
    show() { # value unit
        if [ "$2" = bytes ]; then
            awk -v v="$1" 'BEGIN { printf "%.2fGiB/s", v / 1073741824 }'
        else
            awk -v v="$1" 'BEGIN { printf "%.0f", v }'
        fi
    }
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
    qs=$(show "$q" "$unit")
    [ "$qe" != 0 ] && qs="$qs($qe err)"
    printf '%-28s %12s %9s %12s %9s %12s %9s %8s %8s\n' "$name" "$qs" "$qp" "$(show "$n" "$unit")" "$np" \
        "$( [ "$r" = - ] && echo - || show "$r" "$unit")" "$rp" "$(ratio "$q" "$n")" "$(ratio "$q" "$r")"
done

echo
echo "1000 slow clients from 127.0.0.3; a normal client from 127.0.0.2 (median p99 ms: without | with)"
printf '%-8s %s\n' quor "$(slow_case "$quor_port")"
printf '%-8s %s\n' nginx "$(slow_case "$nginx_port")"
