#!/bin/sh
# Serving throughput: `quor serve` on a loopback port with a small demo
# application, and wrk against a static file, a page in a layout and a
# controller's action. Prints requests per second for each.
#
#   bench/serve_wrk.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=5s THREADS=2 CONNECTIONS=32 QUOR_FLAGS=--optimized bench/serve_wrk.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-5s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-32}
benchNeed serve_wrk wrk curl python3

benchWorkDir serve

app=$work/demo
mkdir -p "$app/controllers" "$app/layouts" "$app/dist/css"
echo "{ name: 'demo' }" >"$app/quor.json"
cat >"$app/layouts/default.quor" <<'QUOR'
<!DOCTYPE html>
<html>
<head><title>Demo</title><link rel="stylesheet" href="/css/site.css"></head>
<body>
<%@ content %>
</body>
</html>
QUOR
cat >"$app/dist/index.quor" <<'QUOR'
<h1>Hello, <%= quorGetParam(rq, "name", "world") %></h1>
<ul>
<% for (int i = 1; i <= 5; i++) { %>
  <li><% quorWriteFmt(rq, "item %d", i); %></li>
<% } %>
</ul>
QUOR
cat >"$app/controllers/greet.c" <<'C'
#include "quor.h"

static void hello(QuorRequest *rq) {
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWriteFmt(rq, "Hello, %s\n", quorGetParam(rq, "name", "world"));
}

QUOR_EXPORT int quor_controller_demo_greet(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/greet/hello", hello);
    return 0;
}
C
python3 -c 'print("body { font-family: sans-serif; color: #234; }\n" * 40, end="")' \
    >"$app/dist/css/site.css"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cd "$app"
# shellcheck disable=SC2086
"$quor" --quiet ${QUOR_FLAGS:-} serve "127.0.0.1:$port" >"$work/serve.log" 2>&1 &
server=$!

url=http://127.0.0.1:$port
tries=0
until curl -fs -o /dev/null "$url/css/site.css"; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "serve_wrk: server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
    sleep 0.05
done
# The page is built on its first request; every answer must be right before measuring.
for path in /css/site.css / /greet/hello; do
    curl -fs -o /dev/null "$url$path" || { echo "serve_wrk: $path failed" >&2; exit 1; }
done

echo "quor serve on loopback, wrk -t$threads -c$connections -d$duration, $(nproc) cores"
for target in "static file:/css/site.css" "page in a layout:/" "controller action:/greet/hello"; do
    name=${target%%:*}
    path=${target#*:}
    rate=$(wrk -t"$threads" -c"$connections" -d"$duration" "$url$path" |
        awk '/^Requests\/sec:/ { print $2 } /Non-2xx/ { bad = 1 } END { if (bad) print "errors" }')
    case $rate in *errors*) echo "serve_wrk: non-2xx answers for $path" >&2; exit 1 ;; esac
    printf '%-18s %-15s %12s requests/s\n' "$name" "$path" "$rate"
done
