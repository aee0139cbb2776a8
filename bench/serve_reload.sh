#!/bin/sh
# Edit to reload: how long after a controller or a page is saved the first
# request answers with the change, while `quor serve` runs in development
# mode, with cc and with tcc as the compiler. Beside it, the compiler alone
# on the same source, so that the handler's share shows (the time of the
# reload less the time of the compile).
#
#   bench/serve_reload.sh [path/to/quor]      (default: build/bin/quor)
#   EDITS=15 bench/serve_reload.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
edits=${EDITS:-15}
benchNeed serve_reload python3 curl cc tcc
include=$(realpath "$(dirname "$quor")/../include")

benchWorkDir reload

echo "Edit to reload in development mode, $edits edits each (milliseconds)"
printf '%-6s %-11s %8s %8s %10s %10s\n' cc source median max compile reload-compile
for compiler in cc tcc; do
    app=$work/$compiler
    mkdir -p "$app/controllers" "$app/dist" "$app/layouts"
    echo "{ name: 'reload', quor: { keep: true, env: { CC: '$compiler' } } }" >"$app/quor.json"
    printf '<html><body>\n<%%@ content %%>\n</body></html>\n' >"$app/layouts/default.quor"
    echo '<p>page 0</p>' >"$app/dist/page.quor"
    echo 'x' >"$app/dist/probe.txt"
    cat >"$app/controllers/note.c" <<'C'
#include "quor.h"
static void show(QuorRequest *rq) { quorWrite(rq, "note 0"); }
QUOR_EXPORT int quor_controller_reload_note(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/note/show", show);
    return 0;
}
C
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    (cd "$app" && exec "$quor" --log stdout:0 serve "127.0.0.1:$port" >"$work/$compiler.log" 2>&1) &
    server=$!
    tries=0
    until curl -fs -o /dev/null "http://127.0.0.1:$port/probe.txt"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "serve_reload: server did not start" >&2; cat "$work/$compiler.log" >&2; exit 1; }
        sleep 0.05
    done
    curl -fs -o /dev/null "http://127.0.0.1:$port/page"
    python3 - "$app" "$port" "$edits" "$compiler" "$include" <<'PY'
import os, socket, statistics, subprocess, sys, time, glob
app, port, edits, compiler, include = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]

def get(path):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    return data.decode("utf-8", "replace")

def save(rel, text):
    path = os.path.join(app, rel)
    with open(path + ".new", "w") as f:
        f.write(text)
    os.rename(path + ".new", path)

controller = open(os.path.join(app, "controllers/note.c")).read()
cases = {
    "controller": ("/note/show", lambda i: save("controllers/note.c", controller.replace("note 0", "note %d" % i)), "note %d"),
    "page": ("/page", lambda i: save("dist/page.quor", "<p>page %d</p>\n" % i), "<p>page %d</p>"),
}
def compile_time(source):
    times = []
    for _ in range(5):
        t = time.perf_counter()
        subprocess.run([compiler, "-shared", "-fPIC", "-g", "-Wall", "-I" + include, "-o",
                        os.path.join(app, "bench.so"), source], check=True)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)

for name, (path, edit, expect) in cases.items():
    times = []
    for i in range(1, edits + 1):
        time.sleep(0.05)
        t = time.perf_counter()
        edit(i)
        body = get(path)
        times.append((time.perf_counter() - t) * 1000)
        if (expect % i) not in body:
            print("serve_reload: stale answer for %s: %s" % (name, body[-80:]), file=sys.stderr)
            sys.exit(1)
    if name == "controller":
        source = os.path.join(app, "controllers/note.c")
    else:
        source = max(glob.glob(os.path.join(app, "cache", "view_*.c")), key=os.path.getmtime)
    c = compile_time(source)
    med = statistics.median(times)
    print("%-6s %-11s %8.1f %8.1f %10.1f %10.1f" % (compiler, name, med, max(times), c, med - c))
PY
    kill -INT "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
