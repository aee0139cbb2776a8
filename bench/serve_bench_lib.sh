# Shared by the serving benchmark scripts (sourced, POSIX sh): checks the
# tools a script needs, gives it a private work directory that is removed,
# with the server in $server stopped, whenever the script ends, and reads
# the two measures that the host's stolen time cannot bend: how much time a
# set of cores lost to the host, and how much processor time a server used;
# and the pieces the scripts share: the steal bound and its repeats, the
# benchmarks' action, nginx's configuration, a free port.
# Helper-local variables start with _b so that they do not clobber the
# sourcing script's.

# benchNeed NAME TOOL...: exits with one line when a tool is missing.
benchNeed() {
    _bname=$1
    shift
    for _btool in "$@"; do
        command -v "$_btool" >/dev/null || { echo "$_bname: $_btool is not installed" >&2; exit 1; }
    done
}

# benchWorkDir PREFIX: sets $work and an empty $server; the script sets
# $server to the pid (or the space-separated pids) of the servers it starts.
benchWorkDir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/quor-$1-XXXXXX")
    server=
    trap benchCleanup EXIT
    trap 'exit 130' INT TERM
}

benchCleanup() {
    for _bpid in $server; do kill -TERM "$_bpid" 2>/dev/null || true; done
    for _bpid in $server; do wait "$_bpid" 2>/dev/null || true; done
    rm -rf "$work"
}

# benchCoreTimes CPU...: "busy idle stolen" clock ticks so far, summed over
# the given cores (numbers, e.g. 0 1), from /proc/stat. Busy is user, nice,
# system, irq and softirq; idle includes iowait; stolen is the time the host
# ran something else while this machine's core wanted to run.
benchCoreTimes() {
    awk -v list=" $* " '
        /^cpu[0-9]+ / {
            if (index(list, " " substr($1, 4) " ")) {
                busy += $2 + $3 + $4 + $7 + $8; idle += $5 + $6; stolen += $9
            }
        }
        END { printf "%d %d %d\n", busy, idle, stolen }' /proc/stat
}

# benchStealShare BEFORE AFTER: the share of the cores' time stolen between
# two benchCoreTimes readings, stolen / (busy + idle + stolen), in percent.
benchStealShare() {
    echo "$1 $2" | awk '{ b = $4 - $1; i = $5 - $2; s = $6 - $3; t = b + i + s
        printf "%.1f\n", (t > 0 ? 100 * s / t : 0) }'
}

# benchCpuTicks PID...: processor time (user + system, every thread) that
# these processes have used so far, in clock ticks. Time stolen by the host
# is not charged to a process, so this measures the server's own code even
# when its throughput was cut by the host.
benchCpuTicks() {
    _bticks=0
    for _bpid in "$@"; do
        _bt=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$_bpid/stat" 2>/dev/null || echo 0)
        _bticks=$((_bticks + _bt))
    done
    echo "$_bticks"
}

# benchTree PID: the process and its children (nginx's master and workers).
benchTree() {
    { echo "$1"; pgrep -P "$1" || true; } | tr '\n' ' '
}

# benchMedian: the median of the numbers on standard input ("-" if none).
benchMedian() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]
        else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# benchLess A B: true when the number A is below B.
benchLess() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 < b + 0) }'; }

# The steal bound of a script that repeats runs whose server cores lost too
# much time to the host. benchSteadyInit BUDGET reads STEAL_MAX (percent,
# default 10), STEAL_TRIES (repeats per run, default 3) and STEAL_BUDGET
# (seconds of repeats in all, default BUDGET), and zeroes the counters
# $extra_runs and $extra_seconds.
benchSteadyInit() {
    steal_max=${STEAL_MAX:-10}
    steal_tries=${STEAL_TRIES:-3}
    steal_budget=${STEAL_BUDGET:-$1}
    extra_runs=0
    extra_seconds=0
}

# benchCountRepeat TRY STARTED: counts run number TRY (0 for the first),
# begun at STARTED (date +%s), as a repeat when it was one.
benchCountRepeat() {
    if [ "$1" -gt 0 ]; then
        extra_runs=$((extra_runs + 1))
        extra_seconds=$((extra_seconds + $(date +%s) - $2))
    fi
}

# benchRepeatAgain TRY KEPT_STEAL: true when the run kept so far lost more
# than the bound and repeats are left (per run and in the budget).
benchRepeatAgain() {
    benchLess "$steal_max" "$2" && [ "$1" -lt "$steal_tries" ] && [ "$extra_seconds" -lt "$steal_budget" ]
}

# benchOverBound KEPT_STEAL: 1 when the kept run is still over the bound, else 0.
benchOverBound() {
    if benchLess "$steal_max" "$1"; then echo 1; else echo 0; fi
}

# benchGreetController DIR APP: the benchmarks' action, /greet/hello, which
# answers a fixed 13-byte text, as DIR/greet.c of application APP.
benchGreetController() {
    cat >"$1/greet.c" <<C
#include "quor.h"

static void hello(QuorRequest *rq) {
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWrite(rq, "Hello, world\\n");
}

QUOR_EXPORT int quor_controller_$2_greet(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/greet/hello", hello);
    return 0;
}
C
}

# benchNginxConf DIR PORT ROOT WORKERS CONNECTIONS [single]: DIR/nginx.conf
# for nginx as the benchmarks' peer: access log off, files from ROOT, the
# same 13-byte answer as the action at /greet/hello, listening on
# 127.0.0.1:PORT; "single" runs it as one process without a master.
benchNginxConf() {
    mkdir -p "$1"
    {
        [ "${6:-}" = single ] && echo "master_process off;"
        cat <<NGINX
worker_processes $4;
pid $1/nginx.pid;
error_log $1/error.log;
daemon off;
events { worker_connections $5; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    types { text/plain txt; }
    client_body_temp_path $1;
    proxy_temp_path $1;
    fastcgi_temp_path $1;
    uwsgi_temp_path $1;
    scgi_temp_path $1;
    server {
        listen 127.0.0.1:$2;
        root $3;
        location = /greet/hello { default_type text/plain; return 200 "Hello, world\\n"; }
    }
}
NGINX
    } >"$1/nginx.conf"
}

# benchFreePort [PORT...]: a loopback port nothing listens on just now, and
# none of the ports given: those handed to servers that may not have bound
# them yet (the kernel can hand out the same free port twice in a row).
benchFreePort() {
    python3 - "$@" <<'PY'
import socket, sys
taken = set(sys.argv[1:])
while True:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    if str(port) not in taken:
        print(port)
        break
PY
}
