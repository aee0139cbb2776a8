#!/bin/sh
# Several `quor serve` instances behind nginx, on one PostgreSQL database:
# a throw-away cluster, an application whose action inserts a row per POST,
# migrated once, two instances on loopback ports, and nginx in front with an
# upstream of one instance, then of both. wrk POSTs through nginx; prints
# requests per second for one instance against two, and checks with psql
# that every answered POST left its row.
#
#   bench/pdb_instances.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=5s THREADS=4 CONNECTIONS=64 bench/pdb_instances.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-5s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
for tool in wrk curl nginx psql python3; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "pdb_instances: $tool is not installed" >&2; exit 1; }
done
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-instances-XXXXXX")
chmod 755 "$work"
servers=""
proxy=""
cleanup() {
    [ -n "$proxy" ] && kill "$proxy" 2>/dev/null && wait "$proxy" 2>/dev/null
    for pid in $servers; do
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    bash "$here/../.ci/postgres.sh" stop "$work/cluster"
    rm -rf "$work"
}
trap cleanup EXIT

bash "$here/../.ci/postgres.sh" start "$work/cluster"
url=$(cat "$work/cluster")
case "$url" in pdb://*) ;; *) echo "pdb_instances: $url" >&2; exit 1 ;; esac
psql_uri="postgresql://${url#pdb://}"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

app=$work/notes
mkdir -p "$app/controllers" "$app/migrations"
echo "{ name: 'notes', quor: { database: '$url' } }" >"$app/quor.json"
cat >"$app/migrations/20250101000000_create_note.c" <<'C'
#include "quor.h"
static int up(QelDatabase *db) {
    if (qelAddTable(db, "note") < 0) return -1;
    if (qelAddColumn(db, "note", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY) < 0) return -1;
    return qelAddColumn(db, "note", "body", QEL_TYPE_TEXT, 0);
}
static int down(QelDatabase *db) { return qelRemoveTable(db, "note"); }
QUOR_EXPORT int quor_migration_create_note(QelDatabase *db, RuxModule *module) {
    (void) module;
    db->forward = up;
    db->backward = down;
    return 0;
}
C
cat >"$app/controllers/note.c" <<'C'
#include "quor.h"

static void add(QuorRequest *rq) {
    QelDatabase *db = quorGetDatabase(rq);
    QelRecord *rec = db ? qelCreateRec(db, "note") : NULL;
    int rc = rec ? qelSetField(rec, "body", quorGetParam(rq, "body", "")) : -1;
    if (rc >= 0) rc = qelUpdateRec(db, rec);
    quorSetHeader(rq, "Content-Type", "text/plain");
    if (rc < 0) quorSetStatus(rq, 500);
    quorWriteFmt(rq, "%s\n", rc < 0 ? "failed" : qelGetField(rec, "id"));
    if (rec) qelFreeRec(db, rec);
}

QUOR_EXPORT int quor_controller_notes_note(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "/note/add", add);
    return 0;
}
C
cd "$app"
"$quor" --quiet migrate >"$work/migrate.log" 2>&1 || { cat "$work/migrate.log" >&2; exit 1; }
"$quor" --quiet compile >"$work/compile.log" 2>&1 || { cat "$work/compile.log" >&2; exit 1; }

ports=""
for n in 1 2; do
    port=$(free_port)
    "$quor" --quiet serve "127.0.0.1:$port" >"$work/serve$n.log" 2>&1 &
    servers="$servers $!"
    ports="$ports $port"
done
for port in $ports; do
    tries=0
    until curl -fs -o /dev/null -d body=warm "http://127.0.0.1:$port/note/add"; do
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || { echo "pdb_instances: an instance did not start" >&2; cat "$work"/serve*.log >&2; exit 1; }
        sleep 0.05
    done
done

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "body=benchmark"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA

# nginx in front: an upstream of the given instances, its files in the work directory.
start_proxy() {
    front=$(free_port)
    rm -rf "$work/nginx"
    mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
    chmod -R 777 "$work/nginx"
    upstream=""
    for port in "$@"; do upstream="$upstream    server 127.0.0.1:$port;
"; done
    cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    upstream quor {
$upstream        keepalive 32;
    }
    server {
        listen 127.0.0.1:$front;
        location / {
            proxy_pass http://quor;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$host;
        }
    }
}
NGINX
    "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/start.log" &
    proxy=$!
    tries=0
    until curl -fs -o /dev/null -d body=warm "http://127.0.0.1:$front/note/add"; do
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || { echo "pdb_instances: nginx did not start" >&2; cat "$work/nginx/logs/"*.log >&2; exit 1; }
        sleep 0.05
    done
}

stop_proxy() {
    kill "$proxy" 2>/dev/null || true
    wait "$proxy" 2>/dev/null || true
    proxy=""
}

measure() {
    wrk -t"$threads" -c"$connections" -d"$duration" -s "$work/post.lua" "http://127.0.0.1:$front/note/add" |
        awk '/^Requests\/sec:/ { rate = $2 } /^ *[0-9]+ requests in/ { n = $1 }
             /Non-2xx/ { bad = $NF } END { print rate, n, bad + 0 }'
}

echo "nginx -> quor serve -> PostgreSQL, POST /note/add (one row each), wrk -t$threads -c$connections -d$duration, $(nproc) cores"
first=${ports# }
first=${first%% *}
start_proxy "$first"
set -- $(measure)
stop_proxy
one=$1; sent=$2; bad=$3
# shellcheck disable=SC2086
start_proxy $ports
set -- $(measure)
stop_proxy
two=$1; sent=$((sent + $2)); bad=$((bad + $3))
printf '%-14s %12s requests/s\n' "one instance" "$one" "two instances" "$two"

# wrk counts the answers it saw; requests still open when it stopped may
# have stored their rows as well.
rows=$(psql -qAt "$psql_uri" -c "SELECT count(*) FROM note WHERE body = 'benchmark'")
echo "rows stored: $rows for $sent answers counted ($bad non-2xx answers)"
[ "$bad" -eq 0 ] || { echo "pdb_instances: failed answers" >&2; exit 1; }
[ "$rows" -ge "$sent" ] || { echo "pdb_instances: rows missing" >&2; exit 1; }
