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
# On a virtual machine the host may take the cores away for a while (steal
# time, the 8th number of a cpu line in /proc/stat, in 1/100 s); a reload
# held up that way says nothing about the server. So the steal of the cores
# used is read before each save and after its answer, and each row gives the
# maximum excess over every edit and over the edits during which no steal
# was recorded, with how many edits that leaves, and the steal share of the
# row. Every edit stays in the raw data (SHOW_EDITS=1 prints it, RAW=file
# writes it as tab-separated values); the edits left out of the second
# maximum are listed under the row.
#
#   bench/serve_reload.sh [path/to/quor]      (default: build/bin/quor)
#   EDITS=20 SHOW_EDITS=1 RAW=reload.tsv bench/serve_reload.sh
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
    cores=0-5
else
    pin_server=
    pin_client=
    placement="not pinned ($(nproc) cores)"
    cores=all
fi
raw=${RAW:+$(realpath "$RAW")}
[ -z "$raw" ] || printf 'compiler\tsource\tedit\tsave\treload\tbuild\texcess\tsteal\n' >"$raw"

benchWorkDir reload

echo "Edit to reload in development mode, $edits edits each (milliseconds); $placement"
echo "excess = reload - build; 'calm' = the edits during which no steal was recorded on cores $cores"
echo "(steal is counted in 10 ms steps per core, so a calm edit may still have lost up to that)"
printf '%-5s %-10s %7s %7s %7s %7s %7s %7s %6s %7s %7s %6s %8s %6s %6s\n' cc source reload max build max \
    excess max calm "calm" "calm" steal compiler save max
printf '%-5s %-10s %7s %7s %7s %7s %7s %7s %6s %7s %7s %6s %8s %6s %6s\n' "" "" med "" med "" \
    med "" edits med max % med med ""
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
    $pin_client python3 - "$app" "$port" "$edits" "$compiler" "$include" "$work/$compiler.log" "$pin_server" \
        "$cores" "$raw" <<'PY'
import os, re, socket, statistics, subprocess, sys, time, glob
app, port, edits, compiler, include, log = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
pin = sys.argv[7].split()
cores, raw = sys.argv[8], sys.argv[9]

def cpu_times():
    """(steal, all) of the cores used so far, in 1/100 s."""
    steal = total = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if not name.startswith("cpu"):
                break
            if cores == "all" and name != "cpu":
                continue
            if cores != "all" and (name == "cpu" or int(name[3:]) > 5):
                continue
            numbers = [int(x) for x in fields[:8]]
            steal += numbers[7]
            total += sum(numbers)
    return steal, total

logged = open(log, "rb")
logged.seek(0, os.SEEK_END)

def build_times(source):
    """The build times the server logged for `source` since the last call."""
    text = logged.read().decode("utf-8", "replace")
    return [float(m.group(1)) for m in re.finditer(r"Built (?:.*/)?%s in ([0-9.]+) ms" % re.escape(source), text)]

def get(path):
    # The client spins on its own cores rather than sleeping in recv, so that
    # its own wake-up is not counted as the server's time. The address is
    # given as numbers: no name lookup in the timed part.
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.connect(("127.0.0.1", port))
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

def row_steal(start, end):
    """The steal share of the cores between two cpu_times() readings, in %."""
    return 100.0 * (end[0] - start[0]) / max(1, end[1] - start[1])

def write_raw(name, rows):
    if raw:
        with open(raw, "a") as f:
            for i, values in enumerate(rows, 1):
                f.write("%s\t%s\t%d\t%s\n" % (compiler, name, i, "\t".join("%.2f" % v if isinstance(v, float) else str(v) for v in values)))

# This process's own first requests are not timed: its first connection
# costs it several milliseconds of one-time set-up, which used to land on
# the first edit of the run.
for path, *_ in cases.values():
    for _ in range(3):
        get(path)

for name, (path, source, edit, expect) in cases.items():
    times, builds = [], []
    build_times(source)
    saves, steals = [], []
    row_start = cpu_times()
    for i in range(1, edits + 1):
        time.sleep(0.05)
        before = cpu_times()[0]
        t = time.perf_counter()
        edit(i)
        saved = time.perf_counter()
        body = get(path)
        times.append((time.perf_counter() - saved) * 1000)
        steals.append(cpu_times()[0] - before)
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
    row_end = cpu_times()
    excess = [r - b for r, b in zip(times, builds)]
    calm = [e for e, s in zip(excess, steals) if s == 0]
    if name == "controller":
        source = os.path.join(app, "controllers/note.c")
    else:
        source = max(glob.glob(os.path.join(app, "cache", "view_*.c")), key=os.path.getmtime)
    c = compile_time(source)
    med = statistics.median
    print("%-5s %-10s %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %6s %7s %7s %6.1f %8.1f %6.1f %6.1f" % (compiler, name,
          med(times), max(times), med(builds), max(builds), med(excess), max(excess),
          "%d/%d" % (len(calm), edits), "%.1f" % med(calm) if calm else "-", "%.1f" % max(calm) if calm else "-",
          row_steal(row_start, row_end), c, med(saves), max(saves)))
    stolen = ["%d (%.1f, steal %d)" % (i, e, s) for i, (e, s) in enumerate(zip(excess, steals), 1) if s]
    if stolen:
        print("      not calm, edit (excess, steal in 1/100 s): " + ", ".join(stolen))
    write_raw(name, list(zip(saves, times, builds, excess, steals)))
    if os.environ.get("SHOW_EDITS"):
        for i, (r, b, w, s) in enumerate(zip(times, builds, saves, steals), 1):
            print("      edit %2d: save %.1f reload %.1f build %.1f excess %.1f steal %d" % (i, w, r, b, r - b, s))

# The same request after the same pause with nothing edited: what any
# request costs here, the floor under the excess above.
plain, steals = [], []
row_start = cpu_times()
for _ in range(edits):
    time.sleep(0.05)
    before = cpu_times()[0]
    t = time.perf_counter()
    get("/note/show")
    plain.append((time.perf_counter() - t) * 1000)
    steals.append(cpu_times()[0] - before)
row_end = cpu_times()
calm = [p for p, s in zip(plain, steals) if s == 0]
print("%-5s %-10s %7.1f %7.1f %31s %6s %7s %7s %6.1f" % (compiler, "no edit", statistics.median(plain), max(plain), "",
      "%d/%d" % (len(calm), edits), "%.1f" % statistics.median(calm) if calm else "-",
      "%.1f" % max(calm) if calm else "-", row_steal(row_start, row_end)))
write_raw("no edit", [("", p, "", "", s) for p, s in zip(plain, steals)])
PY
    kill -INT "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
