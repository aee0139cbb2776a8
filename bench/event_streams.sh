#!/bin/sh
# 1000 open event streams on one `quor serve` (release mode): the server's
# memory (resident set) and threads with none open and with COUNT open, and
# a keep-alive action's throughput (wrk -c64) beside them, against the same
# action with no stream open, in one run. Every stream's tick sends an event
# each second; the client reads them all and reports how many arrived, so a
# stream that stopped is seen.
#
#   bench/event_streams.sh [path/to/quor]    COUNT=1000 DURATION=5s ROUNDS=3
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
count=${COUNT:-1000}
duration=${DURATION:-5s}
rounds=${ROUNDS:-3}
benchNeed event_streams wrk curl python3
benchWorkDir streams
# The server and the client each hold COUNT connections open.
ulimit -n $((count * 2 + 4096)) 2>/dev/null || true

app=$work/app
mkdir -p "$app/controllers" "$app/dist"
cat >"$app/quor.json" <<JSON
{ name: 'bench', http: { limits: { connections: $((count + 1024)) } } }
JSON
benchGreetController "$app/controllers" bench
cat >"$app/controllers/live.c" <<'C'
#include <stdio.h>
#include <stdlib.h>

#include "quor.h"

/* One event a second, numbered from the client's last. */
static int tick(QuorRequest *rq) {
    const char *last = quorStreamLastId(rq);
    char id[32];
    snprintf(id, sizeof id, "%ld", last ? atol(last) + 1 : 1);
    quorStreamEvent(rq, "tick", id, "tick");
    return 0;
}

static void events(QuorRequest *rq) {
    quorStartStream(rq, tick, 1000);
}

QUOR_EXPORT int quor_controller_bench_live(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/live/events", events);
    return 0;
}
C
(cd "$app" && "$quor" --quiet mode release >/dev/null)
port=$(benchFreePort)
(cd "$app" && exec "$quor" --log stdout:0 serve "127.0.0.1:$port" >"$work/quor.log" 2>&1) &
server=$!
tries=0
until curl -fs -o /dev/null "http://127.0.0.1:$port/greet/hello"; do
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || { echo "event_streams: the server does not answer" >&2; cat "$work/quor.log" >&2; exit 1; }
    sleep 0.05
done
pid=$server
status() { # field of /proc/PID/status
    awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"
}
rate() {
    wrk -t2 -c64 -d"$duration" "http://127.0.0.1:$port/greet/hello" 2>&1 |
        awk '/^Requests\/sec:/ { r = $2 } /Socket errors|Non-2xx/ { e = 1 } END { printf "%s%s\n", r, e ? "(errors)" : "" }'
}

# The client: opens the streams (the file "ready" says when), reads every
# one until the file "stop" appears, then prints "open events lowest
# seconds": streams open, events read, the fewest any stream got, and the
# time they were read.
cat >"$work/client.py" <<'PY'
import os, select, socket, sys, time
port, count, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
streams = {}
for i in range(count):
    s = socket.socket()
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /live/events HTTP/1.1\r\nHost: x\r\n\r\n")
    streams[s.fileno()] = [s, 0, b""]
poller = select.epoll()
for fd in streams:
    poller.register(fd, select.EPOLLIN)
open(os.path.join(work, "ready"), "w").close()
start = time.time()
while not os.path.exists(os.path.join(work, "stop")):
    for fd, _ in poller.poll(0.2):
        entry = streams[fd]
        data = entry[0].recv(65536)
        if not data:
            poller.unregister(fd)
            continue
        entry[1] += data.count(b"event: tick")
seconds = time.time() - start
alive = sum(1 for e in streams.values() if e[0].fileno() >= 0)
counts = [e[1] for e in streams.values()]
print(alive, sum(counts), min(counts), "%.1f" % seconds)
PY

idle_rss=$(status VmRSS)
idle_threads=$(status Threads)
baseline=
with=
round=1
while [ "$round" -le "$rounds" ]; do
    baseline="$baseline $(rate)"
    rm -f "$work/ready" "$work/stop"
    python3 "$work/client.py" "$port" "$count" "$work" >"$work/client.out" 2>&1 &
    client=$!
    tries=0
    until [ -e "$work/ready" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || { echo "event_streams: the streams did not open" >&2; cat "$work/client.out" >&2; exit 1; }
        sleep 0.05
    done
    sleep 1
    open_rss=$(status VmRSS)
    open_threads=$(status Threads)
    with="$with $(rate)"
    touch "$work/stop"
    wait "$client"
    read -r alive events lowest seconds <"$work/client.out" || { cat "$work/client.out" >&2; exit 1; }
    echo "round $round: $alive streams open, $events events read in $seconds s (fewest on one stream: $lowest); resident $open_rss kB, $open_threads threads"
    round=$((round + 1))
    sleep 1
done
median() { echo "$@" | tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
echo
echo "quor serve (release), $count event streams, one event a second each; wrk -t2 -c64 -d$duration, $rounds rounds"
printf '%-24s %14s %10s %16s\n' "" "resident (kB)" threads "action req/s"
printf '%-24s %14s %10s %16s\n' "no stream open" "$idle_rss" "$idle_threads" "$(median $baseline)"
printf '%-24s %14s %10s %16s\n' "$count streams open" "$open_rss" "$open_threads" "$(median $with)"
echo "per open stream: $(( (open_rss - idle_rss) / count )) kB; action rate each round without: $baseline; with: $with"
