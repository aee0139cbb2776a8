#!/bin/sh
# What idle keep-alive connections cost, side by side: `quor serve` (release
# mode, one worker with one request thread, the connection limit raised
# above the count; the memory of its supervisor and worker, each page once),
# the same application linked into one executable (quor --static compile),
# nginx (one worker, no master) and h2o (one thread). For each server, COUNT
# connections from 127.0.0.2 each fetch a small file and stay open; then the
# server's resident memory is read before, while they are open and after
# they are closed, and a client from 127.0.0.1 times SAMPLES requests, each
# on a new connection, while they are open. A last row runs quor with its
# default limits (1024 connections), so the idle connections exceed the
# limit: the other client must still get in at once.
#
# h2o is the Debian package of that name, installed for this script only.
#
#   bench/idle_connections.sh [path/to/quor]      (default: build/bin/quor)
#   COUNT=5000 SAMPLES=300 bench/idle_connections.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
count=${COUNT:-5000}
samples=${SAMPLES:-300}
benchNeed idle_connections python3 nginx h2o curl
benchWorkDir idle
ulimit -n $((count * 2 + 1024))

docs=$work/docs
mkdir -p "$docs"
printf 'Hello, world\n' >"$docs/small.txt"
chmod 755 "$work" "$docs"
chmod 644 "$docs/small.txt"

await() {
    tries=0
    until curl -fs -o /dev/null "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "idle_connections: $1 does not answer" >&2; exit 1; }
        sleep 0.05
    done
}

# quorApp DIR LIMITS [SERVER]: an application serving small.txt from dist/.
quorApp() {
    mkdir -p "$1/dist"
    cp "$docs/small.txt" "$1/dist/"
    echo "{ name: 'idle', http: { server: { ${3:-} }, limits: { $2 } } }" >"$1/quor.json"
    (cd "$1" && "$quor" --quiet mode release >/dev/null)
}

# measure NAME PID PORT: one row of the table.
measure() {
    python3 - "$1" "$2" "$3" "$count" "$samples" <<'PY'
import socket, sys, time

name, pid, port, count, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
request = b"GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n"

def rss_kib():
    # The resident memory of the server and its children, each page counted
    # once: quor's worker is a fork of its supervisor and shares its pages
    # (nginx's master, if any, has none here). The page frames come from
    # /proc/PID/pagemap, which shows them to root; otherwise the processes'
    # VmRSS are added up.
    frames = set()
    total = 0
    for p in [pid] + children(pid):
        try:
            for line in open(f"/proc/{p}/status"):
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
            frames |= page_frames(p)
        except (FileNotFoundError, PermissionError):
            pass
    return len(frames) * 4 if frames else total

def page_frames(p):
    found = set()
    with open(f"/proc/{p}/maps") as maps, open(f"/proc/{p}/pagemap", "rb") as pagemap:
        for line in maps:
            start, end = (int(x, 16) for x in line.split()[0].split("-"))
            if line.rstrip().endswith("[vsyscall]"):
                continue
            pagemap.seek(start // 4096 * 8)
            data = pagemap.read((end - start) // 4096 * 8)
            for i in range(0, len(data), 8):
                entry = int.from_bytes(data[i:i + 8], "little")
                if entry >> 63 and entry & ((1 << 55) - 1):
                    found.add(entry & ((1 << 55) - 1))
    return found

def children(p):
    try:
        return [int(c) for c in open(f"/proc/{p}/task/{p}/children").read().split()]
    except FileNotFoundError:
        return []

def fetch(sock):
    sock.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"Hello, world\n"):
        chunk = sock.recv(4096)
        if not chunk:
            return False
        data += chunk
    return True

time.sleep(0.5)
before = rss_kib()
held = []
for i in range(count):
    s = socket.socket()
    s.bind(("127.0.0.2", 0))
    s.connect(("127.0.0.1", port))
    if fetch(s):
        held.append(s)
    else:
        s.close()
time.sleep(1)
with_idle = rss_kib()
# Connections the server closed to make room read as ended.
alive = 0
for s in held:
    s.setblocking(False)
    try:
        alive += 0 if s.recv(1) == b"" else 1
    except BlockingIOError:
        alive += 1
    except ConnectionResetError:
        pass
times = []
failed = 0
for i in range(samples):
    started = time.perf_counter()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        ok = fetch(s)
        s.close()
    except OSError:
        ok = False
    times.append((time.perf_counter() - started) * 1000)
    failed += 0 if ok else 1
for s in held:
    s.close()
time.sleep(2)
after = rss_kib()
times.sort()
p50, p99 = times[len(times) // 2], times[int(len(times) * 0.99) - 1]
per = (with_idle - before) * 1024 / max(alive, 1)
back = (after - before) / before * 100
print(f"{name:<22} {before:>9} {with_idle:>9} {after:>9} {alive:>6} {per:>10.0f} {back:>+8.1f}% {p50:>7.2f} {p99:>7.2f} {failed:>5}")
PY
}

echo "$count connections from 127.0.0.2; $samples requests on new connections from 127.0.0.1"
printf '%-22s %9s %9s %9s %6s %10s %9s %7s %7s %5s\n' server "rss KiB" "idle KiB" "after" open "B/idle" "after/0" "p50 ms" "p99 ms" fail

app=$work/quor
# One worker process with one request thread, as nginx runs one worker and
# h2o one thread here.
quorApp "$app" "threads: 1, connections: $((count + 1000))" "workers: 1"
port=$(benchFreePort)
(cd "$app" && exec "$quor" --log stdout:0 serve "127.0.0.1:$port" >"$work/quor.log" 2>&1) &
pid=$!
server=$pid
await "http://127.0.0.1:$port/small.txt"
measure "quor" "$pid" "$port"
kill "$pid"; wait "$pid" 2>/dev/null || true

nport=$(benchFreePort "$port")
benchNginxConf "$work/nginx" "$nport" "$docs" 1 $((count + 1000)) single
nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pid=$!
server=$pid
await "http://127.0.0.1:$nport/small.txt"
measure "nginx" "$pid" "$nport"
kill "$pid"; wait "$pid" 2>/dev/null || true

hport=$(benchFreePort "$port" "$nport")
cat >"$work/h2o.conf" <<H2O
listen:
  host: 127.0.0.1
  port: $hport
num-threads: 1
max-connections: $((count + 1000))
error-log: $work/h2o-error.log
hosts:
  default:
    paths:
      /:
        file.dir: $docs
H2O
h2o -c "$work/h2o.conf" >"$work/h2o.log" 2>&1 &
pid=$!
server=$pid
await "http://127.0.0.1:$hport/small.txt"
measure "h2o" "$pid" "$hport"
kill "$pid"; wait "$pid" 2>/dev/null || true

# The same application linked into one executable (quor --static compile).
app=$work/quor
(cd "$app" && "$quor" --quiet --static compile >/dev/null)
port=$(benchFreePort "$port" "$nport" "$hport")
(cd "$app" && exec ./idle --log stdout:0 "127.0.0.1:$port" >"$work/quor-static.log" 2>&1) &
pid=$!
server=$pid
await "http://127.0.0.1:$port/small.txt"
measure "quor, static" "$pid" "$port"
kill "$pid"; wait "$pid" 2>/dev/null || true

app=$work/quor-default
quorApp "$app" ""
port=$(benchFreePort "$port" "$nport" "$hport")
(cd "$app" && exec "$quor" --log stdout:0 serve "127.0.0.1:$port" >"$work/quor-default.log" 2>&1) &
pid=$!
server=$pid
await "http://127.0.0.1:$port/small.txt"
measure "quor, default limits" "$pid" "$port"
