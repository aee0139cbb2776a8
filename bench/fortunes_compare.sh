#!/bin/sh
# Pages that read the database, side by side with hand-written servers, in
# one run on the same loopback with wrk: the fortunes page (the 12 rows of a
# table, HTML-escaped in a page) read by `quor serve` through the query
# interface and through qelCountRecs + qelReadRecAt, on sdb and on pdb, and
# one insert per request on sdb. The peers (bench/fortunes_sqlite.c,
# bench/fortunes_pq.c, built here) are the HTTP library with sqlite3 or
# libpq by hand: prepared statements and a connection per server thread, in
# quor's thread pool. Every pair's bodies are checked byte for byte before
# anything is timed. Servers run on cores 0-1 and wrk -t4 on 2-3 when the
# machine has 4 or more; each case runs $ROUNDS times, the servers' order
# turning from round to round, and a run whose server cores lost more than
# STEAL_MAX percent to the host is repeated (see serve_compare.sh).
#
# The table gives the medians of requests per second, of the 99th
# percentile latency and of the processor time per request, and quor / peer
# as the median of the ratios taken within each round.
#
#   bench/fortunes_compare.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=5s ROUNDS=5 CONNECTIONS=64 bench/fortunes_compare.sh
#   ONLY=insert bench/fortunes_compare.sh        (the cases whose name matches)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
. "$here/lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-4s}
rounds=${ROUNDS:-5}
conns=${CONNECTIONS:-64}
benchSteadyInit 120
benchNeed fortunes_compare wrk curl python3 cc taskset
benchWorkDir fortunes

if [ "$(nproc)" -ge 4 ]; then
    server_threads=2
    server_cores="0 1"
    client_cores="2 3"
    pin_server="taskset -c 0,1"
    pin_client="taskset -c 2,3"
else
    server_threads=$(nproc)
    server_cores=$(seq 0 $(($(nproc) - 1)))
    client_cores=$server_cores
    pin_server=
    pin_client=
fi

await() {
    tries=0
    until curl -fs -o /dev/null "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "fortunes_compare: $1 does not answer" >&2; cat "$work"/*.log >&2; exit 1; }
        sleep 0.05
    done
}

# The databases: the same 12 fortunes in an sdb file for quor and one for
# the peers, and a table that takes the inserts.
seed_sqlite() { # file
    python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA journal_mode = WAL")
db.execute("CREATE TABLE fortune (id INTEGER PRIMARY KEY, message TEXT)")
db.execute("CREATE TABLE entry (id INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT)")
messages = [
    "fortune: No such file or directory",
    "A computer scientist is someone who fixes things that aren't broken.",
    "After enough decimal places, nobody gives a damn.",
    "A bad random number generator: 1, 1, 1, 1, 1, 4.33e+67, 1, 1, 1",
    "A computer program does what you tell it to do, not what you want it to do.",
    "Emacs is a nice operating system, but I prefer UNIX. — Tom Christaensen",
    "Any program that runs right is obsolete.",
    "A list is only as strong as its weakest link. — Donald Knuth",
    "Feature: A bug with seniority.",
    "Computers make very fast, very accurate mistakes.",
    "<script>alert(\"This should not be displayed in a browser alert box.\");</script>",
    "フレームワークのベンチマーク & <b>friends</b>",
]
db.executemany("INSERT INTO fortune (id, message) VALUES (?, ?)", list(enumerate(messages, 1)))
db.commit()
PY
}

# quor: one application with the three actions.
app=$work/app
mkdir -p "$app/controllers" "$app/db"
seed_sqlite "$app/db/app.sdb"
cat >"$app/controllers/fortune.c" <<'C'
#include "quor.h"

static void head(QuorRequest *rq) {
    quorSetHeader(rq, "Content-Type", "text/html; charset=utf-8");
    quorWrite(rq, "<!DOCTYPE html>\n<html><head><title>Fortunes</title></head><body>\n<table>\n"
                  "<tr><th>id</th><th>message</th></tr>\n");
}

static void row(QuorRequest *rq, QelRecord *rec) {
    quorWrite(rq, "<tr><td>");
    quorWriteSafe(rq, qelGetField(rec, "id"));
    quorWrite(rq, "</td><td>");
    quorWriteSafe(rq, qelGetField(rec, "message"));
    quorWrite(rq, "</td></tr>\n");
}

static void foot(QuorRequest *rq) { quorWrite(rq, "</table>\n</body></html>\n"); }

/* The documented way: one query. */
static void query(QuorRequest *rq) {
    QelQuery *q = qelQuery(quorGetDatabase(rq), "fortune");
    head(rq);
    qelOrderBy(q, "id", 0);
    for (QelRecord *rec; (rec = qelNext(q));) row(rq, rec);
    if (qelQueryError(q) < 0) quorSetStatus(rq, 500);
    qelEndQuery(q);
    foot(rq);
}

/* The row-at-index way: a count, then one read per row. */
static void rows(QuorRequest *rq) {
    QelDatabase *db = quorGetDatabase(rq);
    int count = qelCountRecs(db, "fortune");
    head(rq);
    if (count < 0) quorSetStatus(rq, 500);
    for (int i = 0; i < count; i++) {
        QelRecord *rec = qelReadRecAt(db, "fortune", i);
        if (!rec) continue;
        row(rq, rec);
        qelFreeRec(db, rec);
    }
    foot(rq);
}

static void insert(QuorRequest *rq) {
    QelDatabase *db = quorGetDatabase(rq);
    QelRecord *rec = qelCreateRec(db, "entry");
    qelSetField(rec, "value", "a value");
    if (qelUpdateRec(db, rec) < 0) quorSetStatus(rq, 500);
    qelFreeRec(db, rec);
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWrite(rq, "ok\n");
}

QUOR_EXPORT int quor_controller_bench_fortune(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/fortune/query", query);
    quorDefineAction(route, "/fortune/rows", rows);
    quorDefineAction(route, "/fortune/insert", insert);
    return 0;
}
C
echo "{ name: 'bench', quor: { database: 'sdb://db/app.sdb' } }" >"$app/quor.json"
(cd "$app" && "$quor" --quiet mode release >/dev/null)
quor_port=$(benchFreePort)
(cd "$app" && exec $pin_server "$quor" --log stdout:0 serve "127.0.0.1:$quor_port" >"$work/quor.log" 2>&1) &
quor_pid=$!
server="$server $quor_pid"

# The peers.
cc -O2 -o "$work/fortunes_sqlite" "$here/fortunes_sqlite.c" -lmicrohttpd -lsqlite3
seed_sqlite "$work/peer.sdb"
ports="$quor_port"
start_peer() { # mode -> port
    _p=$(benchFreePort $ports)
    ports="$ports $_p"
    $pin_server "$work/fortunes_sqlite" "$_p" "$server_threads" "$work/peer.sdb" "$1" >"$work/peer-$1.log" 2>&1 &
    server="$server $!"
    eval "peer_pid_$1=$!"
    eval "peer_port_$1=$_p"
}
start_peer one
start_peer thirteen
start_peer insert

# pdb: a throw-away cluster with the same table, a second quor application
# on it and the libpq peer; skipped (and said so) when no cluster starts.
pdb=no
if [ -f "$here/../.ci/postgres.sh" ] && command -v psql >/dev/null; then
    bash "$here/../.ci/postgres.sh" start "$work/cluster" >/dev/null 2>&1 || true
    url=$(cat "$work/cluster" 2>/dev/null || echo none)
    case "$url" in
        pdb://*)
            pdb=yes
            conninfo="postgresql://${url#pdb://}"
            python3 - "$app/db/app.sdb" >"$work/fortunes.sql" <<'PY'
import sqlite3, sys
print("CREATE TABLE fortune (id bigint PRIMARY KEY, message text);")
for id, message in sqlite3.connect(sys.argv[1]).execute("SELECT id, message FROM fortune"):
    print("INSERT INTO fortune VALUES (%d, '%s');" % (id, message.replace("'", "''")))
PY
            psql -q -d "$conninfo" -f "$work/fortunes.sql" >/dev/null
            papp=$work/papp
            mkdir -p "$papp/controllers"
            cp "$app/controllers/fortune.c" "$papp/controllers/"
            echo "{ name: 'bench', quor: { database: '$url' } }" >"$papp/quor.json"
            (cd "$papp" && "$quor" --quiet mode release >/dev/null)
            pquor_port=$(benchFreePort $ports)
            ports="$ports $pquor_port"
            (cd "$papp" && exec $pin_server "$quor" --log stdout:0 serve "127.0.0.1:$pquor_port" >"$work/pquor.log" 2>&1) &
            pquor_pid=$!
            server="$server $pquor_pid"
            cc -O2 -I"$(pg_config --includedir 2>/dev/null || echo /usr/include/postgresql)" \
                -o "$work/fortunes_pq" "$here/fortunes_pq.c" -lmicrohttpd -lpq
            pq_port=$(benchFreePort $ports)
            ports="$ports $pq_port"
            $pin_server "$work/fortunes_pq" "$pq_port" "$server_threads" "$conninfo" >"$work/pq.log" 2>&1 &
            pq_pid=$!
            server="$server $pq_pid"
            ;;
        *) echo "fortunes_compare: no PostgreSQL cluster ($url): the pdb case is left out" >&2 ;;
    esac
fi
cleanup_cluster() { [ "$pdb" = yes ] && bash "$here/../.ci/postgres.sh" stop "$work/cluster" >/dev/null 2>&1; benchCleanup; }
trap cleanup_cluster EXIT

# name -> URL and pids.
url_of() {
    case $1 in
        quor-query) echo "http://127.0.0.1:$quor_port/fortune/query" ;;
        quor-rows) echo "http://127.0.0.1:$quor_port/fortune/rows" ;;
        quor-insert) echo "http://127.0.0.1:$quor_port/fortune/insert" ;;
        peer-one) echo "http://127.0.0.1:$peer_port_one/" ;;
        peer-13) echo "http://127.0.0.1:$peer_port_thirteen/" ;;
        peer-insert) echo "http://127.0.0.1:$peer_port_insert/" ;;
        pquor-query) echo "http://127.0.0.1:$pquor_port/fortune/query" ;;
        peer-pq) echo "http://127.0.0.1:$pq_port/" ;;
    esac
}
pids_of() {
    case $1 in
        quor-*) benchTree "$quor_pid" ;;  # the supervisor and its workers
        pquor-*) benchTree "$pquor_pid" ;;
        peer-one) echo "$peer_pid_one" ;;
        peer-13) echo "$peer_pid_thirteen" ;;
        peer-insert) echo "$peer_pid_insert" ;;
        peer-pq) echo "$pq_pid" ;;
    esac
}

cases="fortunes, query interface, sdb|quor-query peer-one
fortunes, qelCountRecs + qelReadRecAt, sdb|quor-rows peer-13
one insert per request, sdb|quor-insert peer-insert"
[ "$pdb" = yes ] && cases="$cases
fortunes, query interface, pdb|pquor-query peer-pq"
# ONLY=PATTERN keeps the cases whose name matches it (grep -E).
[ -n "${ONLY:-}" ] && cases=$(echo "$cases" | grep -E -- "$ONLY" || true)
[ -n "$cases" ] || { echo "fortunes_compare: no case matches ONLY=$ONLY" >&2; exit 1; }

for name in quor-query peer-one peer-13 peer-insert; do await "$(url_of $name)"; done
[ "$pdb" = yes ] && { await "$(url_of pquor-query)"; await "$(url_of peer-pq)"; }

# The same work on both sides: every pair's bodies, byte for byte.
same() { # a b
    curl -fs "$(url_of "$1")" >"$work/body-a" || { echo "fortunes_compare: $1 failed" >&2; cat "$work"/*.log >&2; exit 1; }
    curl -fs "$(url_of "$2")" >"$work/body-b" || { echo "fortunes_compare: $2 failed" >&2; exit 1; }
    cmp -s "$work/body-a" "$work/body-b" || {
        echo "fortunes_compare: $1 and $2 answer differently" >&2
        diff "$work/body-a" "$work/body-b" >&2 || true
        exit 1
    }
    # And the work asked for: the page's rows, or the insert's answer.
    case $1 in
        *insert) grep -qx ok "$work/body-a" ;;
        *) [ "$(grep -c '<tr><td>' "$work/body-a")" = 12 ] ;;
    esac || { echo "fortunes_compare: $1 answers without its work" >&2; exit 1; }
}
while IFS='|' read -r name servers; do
    # shellcheck disable=SC2086
    same $servers
done <<CASES
$cases
CASES

measure() { # url -> "rate p99 errors requests"
    $pin_client wrk -t2 -c"$conns" -d"$duration" --latency "$1" </dev/null 2>&1 | benchWrkFigures
}

results=$work/results
: >"$results"
steady_run() { # case server round
    echo "$1|$2|$3|$(benchSteadyRun "$(pids_of "$2")" measure "$(url_of "$2")")" >>"$results"
}

# A second of untimed load on each server first.
measured=$duration
duration=1s
while IFS='|' read -r name servers; do
    for s in $servers; do measure "$(url_of "$s")" >/dev/null; done
done <<CASES
$cases
CASES
duration=$measured

round=1
while [ "$round" -le "$rounds" ]; do
    while IFS='|' read -r name servers; do
        # shellcheck disable=SC2086
        set -- $servers
        if [ $((round % 2)) -eq 0 ]; then order="$2 $1"; else order="$1 $2"; fi
        for s in $order; do steady_run "$name" "$s" "$round"; done
    done <<CASES
$cases
CASES
    round=$((round + 1))
done

column() { awk -F'|' -v c="$1" -v s="$2" '$1 == c && $2 == s { print $4 }' "$results" | awk -v f="$3" '{ print $f }'; }
stat() { column "$@" | benchMedian; }
count() { column "$@" | awk '{ n += $1 } END { print n + 0 }'; }
paired() { # case a b field
    awk -F'|' -v c="$1" -v a="$2" -v b="$3" -v f="$4" '
        $1 == c { split($4, v, " "); if ($2 == a) x[$3] = v[f]; if ($2 == b) y[$3] = v[f] }
        END { for (r in x) if (y[r] > 0) print x[r] / y[r] }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "fortunes_compare: $rounds rounds of $duration, wrk -t2 -c$conns, $server_threads server threads"
printf '%-44s %-12s %9s %9s %9s | %-18s %-18s %-18s\n' case server "req/s" "p99 ms" "cpu us" \
    "req/s quor/peer" "p99 quor/peer" "cpu quor/peer"
while IFS='|' read -r name servers; do
    # shellcheck disable=SC2086
    set -- $servers
    for s in "$1" "$2"; do
        errors=$(count "$name" "$s" 3)
        over=$(count "$name" "$s" 7)
        flag=""
        [ "$errors" = 0 ] || flag=" ($errors errors)"
        [ "$over" = 0 ] || flag="$flag !"
        if [ "$s" = "$1" ]; then
            printf '%-44s %-12s %9.0f %9.2f %9.1f | %-18s %-18s %-18s%s\n' "$name" "$s" \
                "$(stat "$name" "$s" 1)" "$(stat "$name" "$s" 2)" "$(stat "$name" "$s" 4)" \
                "$(paired "$name" "$1" "$2" 1)" "$(paired "$name" "$1" "$2" 2)" \
                "$(paired "$name" "$1" "$2" 4)" "$flag"
        else
            printf '%-44s %-12s %9.0f %9.2f %9.1f |%s\n' "" "$s" \
                "$(stat "$name" "$s" 1)" "$(stat "$name" "$s" 2)" "$(stat "$name" "$s" 4)" "$flag"
        fi
    done
done <<CASES
$cases
CASES
echo "steal bound ${steal_max}%: $extra_runs runs repeated ($extra_seconds s); ! = a run stayed over it"
