#!/bin/sh
# Request framing side by side: the same raw requests, each on a connection
# of its own, sent to `quor serve` (release mode, default settings) and to
# nginx, and what each answered: the statuses of the replies in order, "+"
# between them (a second reply means bytes meant as a body ran as a request),
# "close" when the server then ended the connection, "wait" when it kept
# silent for the whole wait. The last column marks the cases where the two
# differ; the reasons are in the notes printed below the table.
#
#   bench/framing_compare.sh [path/to/quor]      (default: build/bin/quor)
#   WAIT=2 bench/framing_compare.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
benchNeed framing_compare python3 nginx curl
benchWorkDir framing

app=$work/app
mkdir -p "$app/controllers" "$app/dist" "$work/docs"
echo "{ name: 'bench' }" >"$app/quor.json"
benchGreetController "$app/controllers" bench
(cd "$app" && "$quor" --quiet mode release >/dev/null)
quor_port=$(benchFreePort)
(cd "$app" && exec "$quor" --log stdout:0 serve "127.0.0.1:$quor_port" >"$work/quor.log" 2>&1) &
server="$server $!"

nginx_port=$(benchFreePort "$quor_port")
chmod 755 "$work" "$work/docs"
benchNginxConf "$work/nginx" "$nginx_port" "$work/docs" 1 1024
nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
server="$server $!"

for url in "http://127.0.0.1:$quor_port/greet/hello" "http://127.0.0.1:$nginx_port/greet/hello"; do
    tries=0
    until curl -fs -o /dev/null "$url"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "framing_compare: $url does not answer" >&2; exit 1; }
        sleep 0.05
    done
done

python3 - "$quor_port" "$nginx_port" "${WAIT:-2}" <<'PY'
import socket, sys, time

quor_port, nginx_port, wait = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
smuggled = b"GET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
chunked_smuggle = b"0\r\n\r\n" + smuggled
length = b"Content-Length: %d\r\n" % len(chunked_smuggle)

def post(framing):
    return b"POST /greet/hello HTTP/1.1\r\nHost: x\r\n" + framing + b"\r\n"

long_line = b"1;" + b"e" * (33 * 1024) + b"\r\na\r\n0\r\n\r\n"
cases = [
    ("CL then TE", post(length + b"Transfer-Encoding: chunked\r\n") + chunked_smuggle),
    ("TE then CL", post(b"Transfer-Encoding: chunked\r\n" + length) + chunked_smuggle),
    ("TE:<tab>chunked with CL", post(length + b"Transfer-Encoding:\tchunked\r\n") + chunked_smuggle),
    ("TE: CHUNKED with CL", post(length + b"Transfer-Encoding: CHUNKED\r\n") + chunked_smuggle),
    ("TE:chunked with CL", post(length + b"Transfer-Encoding:chunked\r\n") + chunked_smuggle),
    ("transfer-encoding with CL", post(length + b"transfer-encoding: chunked\r\n") + chunked_smuggle),
    ("TE in HTTP/1.0", b"POST /greet/hello HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_smuggle),
    ("TE: chunked<space>", post(b"Transfer-Encoding: chunked \r\n") + chunked_smuggle),
    ("TE: chunked, identity", post(b"Transfer-Encoding: chunked, identity\r\n") + smuggled),
    ("TE<space>: chunked with CL", post(length + b"Transfer-Encoding : chunked\r\n") + chunked_smuggle),
    ("CL folded", post(b"Content-Length:\r\n %d\r\n" % len(smuggled)) + smuggled),
    ("TE folded", post(b"Transfer-Encoding:\r\n chunked\r\n") + chunked_smuggle),
    ("fold after another header", post(b"X-A: b\r\n c\r\nContent-Length: 0\r\n") + smuggled),
    ("CL: +3", post(b"Content-Length: +3\r\n") + b"a=b" + smuggled),
    ("CL: 3, 3", post(b"Content-Length: 3, 3\r\n") + b"a=b" + smuggled),
    ("CL twice", post(b"Content-Length: 3\r\nContent-Length: 3\r\n") + b"a=b" + smuggled),
    ("CL: 0x3", post(b"Content-Length: 0x3\r\n") + b"a=b" + smuggled),
    ("CL: 12abc", post(b"Content-Length: 12abc\r\n") + b"a=b" + smuggled),
    ("CL: -5", post(b"Content-Length: -5\r\n") + b"a=b" + smuggled),
    ("CL: (empty)", post(b"Content-Length: \r\n") + b"a=b" + smuggled),
    ("CL: 3<space>", post(b"Content-Length: 3 \r\n") + b"a=b" + smuggled),
    ("CL past 64 bits", post(b"Content-Length: 18446744073709551619\r\n") + b"a=b" + smuggled),
    ("chunk line over 32 KiB", post(b"Transfer-Encoding: chunked\r\n") + long_line + smuggled),
    ("bare LF chunk lines", post(b"Transfer-Encoding: chunked\r\n") + b"3\na=b\n0\n\n" + smuggled),
    ("NUL before the space", b"GET /greet/hello\0 HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled),
    ("NUL inside the target", b"GET /greet/\0hello HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled),
    ("HTTP/1.1 without Host", b"GET /greet/hello HTTP/1.1\r\n\r\n" + smuggled),
    ("Host twice", b"GET /greet/hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled),
    ("space in a header name", b"GET /greet/hello HTTP/1.1\r\nHost: x\r\nX A: b\r\n\r\n" + smuggled),
    ("NUL in a field value", b"GET /greet/hello HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n" + smuggled),
    ("bare LF line ends", b"GET /greet/hello HTTP/1.1\nHost: x\n\n"),
    ("CR-only line ends", b"GET /greet/hello HTTP/1.1\rHost: x\r\r"),
]

notes = {
    "TE:<tab>chunked with CL": "both refuse and close; nginx says 501, quor 400 (a body framed two ways is malformed, not unimplemented)",
    "TE: chunked, identity": "both refuse and close; nginx says 501 for the list, quor 400 (chunked must be the last and only coding it frames by)",
    "TE: chunked<space>": "the value is chunked once its trailing blank goes; nginx frames by it, quor refuses a blank after a framing value, which front ends read differently",
    "CL: 3<space>": "as above: nginx frames by the length without its blank; quor refuses it",
    "CL past 64 bits": "both refuse and close; quor says 413 (a length it will not take), nginx 400",
    "chunk line over 32 KiB": "nginx takes chunk extensions of any length; quor refuses a size line over 4 KiB",
    "bare LF chunk lines": "nginx takes a bare LF as a chunk line end; quor refuses it, as it does in the head",
    "bare LF line ends": "RFC 9112 allows a server to take a bare LF as a line end; quor refuses it",
}

def statuses(data):
    out, rest = [], data
    while rest.startswith(b"HTTP/"):
        end = rest.find(b"\r\n\r\n")
        if end < 0:
            break
        head = rest[:end].decode("latin1")
        out.append(head.split(" ")[1])
        size = 0
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                size = int(value.strip() or 0)
        rest = rest[end + 4 + size:]
    return out, rest

def exchange(port, data):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(data)
    got, closed, started = b"", False, time.time()
    s.settimeout(wait)
    try:
        while time.time() - started < wait:
            b = s.recv(65536)
            if not b:
                closed = True
                break
            got += b
    except socket.timeout:
        pass
    except ConnectionResetError:
        closed = True
    s.close()
    codes, rest = statuses(got)
    text = "+".join(codes) if codes else "-"
    if rest:
        text += " +junk"
    text += " close" if closed else " wait"
    return text

width = max(len(name) for name, _ in cases)
print(f"{'case':<{width}}  {'quor':<16} {'nginx':<16} differ")
differ = []
for name, data in cases:
    q, n = exchange(quor_port, data), exchange(nginx_port, data)
    mark = "" if q == n else "*"
    if mark:
        differ.append(name)
    print(f"{name:<{width}}  {q:<16} {n:<16} {mark}")
print(f"\n{len(differ)} of {len(cases)} cases differ")
for name in differ:
    print(f"- {name}: {notes.get(name) or 'no reason noted'}")
PY
