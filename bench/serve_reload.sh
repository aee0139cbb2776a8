#!/bin/sh
# Edit to reload: how long after a controller or a page is saved (from the
# moment the rename that publishes the new file returned) the first request
# answers with the change, while `quor serve` runs in development mode, with
# cc and with tcc as the compiler. The save itself (writing the file and the
# rename, the editor's share) is shown apart. Each edit's reload is set
# against that same edit's build, which the server logs at level 2 ("Built
# ... in N ms"), so that the handler's share shows edit by edit: reload less
# build. Beside them, the compiler alone on the same source (median of 5).
# On a machine with 6 or more cores the server and its compiler run on cores
# 0-3 and the client on cores 4-5.
#
#   bench/serve_reload.sh [path/to/quor]      (default: build/bin/quor)
#   EDITS=20 bench/serve_reload.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
edits=${EDITS:-20}
benchNeed serve_reload python3 curl cc tcc taskset
include=$(realpath "$(dirname "$quor")/../include")
if [ "$(nproc)" -ge 6 ]; then
    pin_server="taskset -c 0-3"
    pin_client="taskset -c 4-5"
    placement="server and compiler on cores 0-3, client on cores 4-5"
else
    pin_server=
    pin_client=
    placement="not pinned ($(nproc) cores)"
fi

benchWorkDir reload

echo "Edit to reload in development mode, $edits edits each (milliseconds); $placement"
printf '%-5s %-10s %8s %8s %8s %8s %8s %8s %9s %6s %6s\n' cc source reload max build max excess max compiler save max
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
    # The log reaches its file through a pipe, as it reaches a terminal:
    # the server's writes do not wait for the file system's journal.
    mkfifo "$work/$compiler.pipe"
    cat "$work/$compiler.pipe" >"$work/$compiler.log" &
    (cd "$app" && exec $pin_server "$quor" --log stdout:2 serve "127.0.0.1:$port" >"$work/$compiler.pipe" 2>&1) &
    server=$!
    tries=0
    until curl -fs -o /dev/null "http://127.0.0.1:$port/probe.txt"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "serve_reload: server did not start" >&2; cat "$work/$compiler.log" >&2; exit 1; }
        sleep 0.05
    done
    # Each path is seen a few times before its first edit, as a developer
    # looks at a page before changing it: every server thread has answered.
    for _ in 1 2 3 4 5 6 7 8; do
        curl -fs -o /dev/null "http://127.0.0.1:$port/page" -o /dev/null "http://127.0.0.1:$port/note/show"
    done
    $pin_client python3 - "$app" "$port" "$edits" "$compiler" "$include" "$work/$compiler.log" "$pin_server" <<'PY'
import os, re, socket, statistics, subprocess, sys, time, glob
app, port, edits, compiler, include, log = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
pin = sys.argv[7].split()

logged = open(log, "rb")
logged.seek(0, os.SEEK_END)

def build_times(source):
    """The build times the server logged for `source` since the last call."""
    text = logged.read().decode("utf-8", "replace")
    return [float(m.group(1)) for m in re.finditer(r"Built (?:.*/)?%s in ([0-9.]+) ms" % re.escape(source), text)]

def get(path):
    # The client spins on its own cores rather than sleeping in recv, so that
    # its own wake-up is not counted as the server's time.
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    s.setblocking(False)
    data = b""
    while True:
        try:
            b = s.recv(65536)
        except BlockingIOError:
            continue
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
    "controller": ("/note/show", "note.c", lambda i: save("controllers/note.c", controller.replace("note 0", "note %d" % i)), "note %d"),
    "page": ("/page", "page.quor", lambda i: save("dist/page.quor", "<p>page %d</p>\n" % i), "<p>page %d</p>"),
}
def compile_time(source):
    times = []
    for _ in range(5):
        t = time.perf_counter()
        subprocess.run(pin + [compiler, "-shared", "-fPIC", "-g", "-Wall", "-I" + include, "-o",
                        os.path.join(app, "bench.so"), source], check=True)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)

for name, (path, source, edit, expect) in cases.items():
    times, builds = [], []
    build_times(source)
    saves = []
    for i in range(1, edits + 1):
        time.sleep(0.05)
        t = time.perf_counter()
        edit(i)
        saved = time.perf_counter()
        body = get(path)
        times.append((time.perf_counter() - saved) * 1000)
        saves.append((saved - t) * 1000)
        if (expect % i) not in body:
            print("serve_reload: stale answer for %s: %s" % (name, body[-80:]), file=sys.stderr)
            sys.exit(1)
        built = build_times(source)
        for _ in range(100):  # the line may still be on its way through the pipe
            if built:
                break
            time.sleep(0.01)
            built += build_times(source)
        time.sleep(0.01)
        built += build_times(source)
        if len(built) != 1:
            print("serve_reload: edit %d of the %s logged %d builds" % (i, name, len(built)), file=sys.stderr)
            sys.exit(1)
        builds.append(built[0])
    excess = [r - b for r, b in zip(times, builds)]
    if name == "controller":
        source = os.path.join(app, "controllers/note.c")
    else:
        source = max(glob.glob(os.path.join(app, "cache", "view_*.c")), key=os.path.getmtime)
    c = compile_time(source)
    med = statistics.median
    print("%-5s %-10s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %9.1f %6.1f %6.1f" % (compiler, name, med(times), max(times),
          med(builds), max(builds), med(excess), max(excess), c, med(saves), max(saves)))
    if os.environ.get("SHOW_EDITS"):
        for r, b, w in zip(times, builds, saves):
            print("      edit: save %.1f reload %.1f build %.1f excess %.1f" % (w, r, b, r - b))

# The same request after the same pause with nothing edited: what any
# request costs here, the floor under the excess above.
plain = []
for _ in range(edits):
    time.sleep(0.05)
    t = time.perf_counter()
    get("/note/show")
    plain.append((time.perf_counter() - t) * 1000)
print("%-5s %-10s %8.1f %8.1f" % (compiler, "no edit", statistics.median(plain), max(plain)))
PY
    kill -INT "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
