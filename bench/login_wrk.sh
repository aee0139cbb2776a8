#!/bin/sh
# Cost of login and TLS when serving: `quor serve` on two loopback ports (one
# plain, one https:// with a certificate made here) and wrk against one
# action, answered
#   - anonymously, on a route that needs no login;
#   - with Digest (each request a new response, nonce-count up), on a route
#     that needs a login; the client computes the responses itself, so the
#     same client work against the open route is shown too;
#   - with Basic for an md5-cipher user and for a Blowfish (bcrypt) user;
#   - over TLS with keep-alive, against plain HTTP with keep-alive;
#   - over TLS and over plain HTTP with a new connection per request (the
#     TLS handshake rate).
# Prints requests per second for each.
#
#   bench/login_wrk.sh [path/to/quor]      (default: build/bin/quor)
#   DURATION=5s THREADS=2 CONNECTIONS=32 bench/login_wrk.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/serve_bench_lib.sh"
quor=$(realpath "${1:-$here/../build/bin/quor}")
duration=${DURATION:-5s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-32}
benchNeed login_wrk wrk curl python3 openssl

benchWorkDir login

freePort() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
hash() { printf '%s' "$1" | openssl md5 -r | cut -d' ' -f1; }

# One controller in three homes: the open route, a Digest route, a Basic route.
app=$work/demo
for home in "$app" "$app/d" "$app/b"; do
    mkdir -p "$home/controllers" "$home/dist"
    cat >"$home/controllers/greet.c" <<'C'
#include "quor.h"

static void hello(QuorRequest *rq) {
    const char *user = quorGetUser(rq);
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWriteFmt(rq, "Hello, %s\n", user ? user : "world");
}

QUOR_EXPORT int quor_controller_demo_greet(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/greet/hello", hello);
    return 0;
}
C
done
mkdir -p "$app/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$app/tls/key.pem" -out "$app/tls/cert.pem" 2>/dev/null
chmod 600 "$app/tls/key.pem"
plain=$(freePort)
secure=$(freePort)
cat >"$app/quor.json" <<JSON
{ name: 'demo',
  http: {
    server: { listen: [ 'http://127.0.0.1:$plain', 'https://127.0.0.1:$secure' ] },
    ssl: { certificate: 'tls/cert.pem', key: 'tls/key.pem' },
    auth: { realm: 'demo', nonceLifetime: 3600, limits: { failures: 1000000 },
      users: { alice: { password: '$(hash alice:demo:alice-pw)' } } },
    routes: [
      { name: 'd', prefix: '/d', home: 'd', auth: { require: true, type: 'digest' } },
      { name: 'b', prefix: '/b', home: 'b', auth: { require: true, type: 'basic' } },
    ],
  },
}
JSON
cd "$app"
# bob gets a Blowfish hash (the default cipher) with the realm above.
"$quor" --route default user add bob bob-pw >"$work/user.log" 2>&1 || { cat "$work/user.log" >&2; exit 1; }
"$quor" --quiet serve >"$work/serve.log" 2>&1 &
server=$!

url=http://127.0.0.1:$plain
tls=https://127.0.0.1:$secure
tries=0
until curl -fs -o /dev/null "$url/greet/hello"; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "login_wrk: server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
    sleep 0.05
done
check() {  # expected body, curl words...
    expected=$1
    shift
    got=$(curl -fsS "$@")
    [ "$got" = "$expected" ] || { echo "login_wrk: $* gave \"$got\"" >&2; exit 1; }
}
check "Hello, world" "$url/greet/hello"
check "Hello, alice" --digest -u alice:alice-pw "$url/d/greet/hello"
check "Hello, alice" -u alice:alice-pw "$url/b/greet/hello"
check "Hello, bob" -u bob:bob-pw "$url/b/greet/hello"
check "Hello, world" --cacert "$app/tls/cert.pem" "$tls/greet/hello"

# One Digest nonce per wrk thread; nonces change once a second.
nonces=
i=0
while [ "$i" -lt "$threads" ]; do
    header=$(curl -s -o /dev/null -D - "$url/d/greet/hello" | tr -d '\r' | grep -i '^WWW-Authenticate:')
    nonce=$(printf '%s' "$header" | sed 's/.*nonce="\([^"]*\)".*/\1/')
    opaque=$(printf '%s' "$header" | sed 's/.*opaque="\([^"]*\)".*/\1/')
    nonces="$nonces $nonce $opaque"
    i=$((i + 1))
    [ "$i" -lt "$threads" ] && sleep 1.1
done

basic() { printf '%s' "$1" | base64; }
run() {  # label, wrk words...
    label=$1
    shift
    result=$(wrk -t"$threads" -c"$connections" -d"$duration" "$@")
    rate=$(printf '%s\n' "$result" | awk '/Requests\/sec/ {print $2}')
    bad=$(printf '%s\n' "$result" | awk '/Non-2xx/ {print $5}')
    printf '%-44s %12s req/s%s\n' "$label" "$rate" "${bad:+  ($bad answers not 2xx)}"
}

echo "wrk -t$threads -c$connections -d$duration, one action (text/plain, 13-14 bytes)"
run "anonymous, open route" "$url/greet/hello"
# shellcheck disable=SC2086
DIGEST_SEND=0 run "anonymous, same Digest client work" -s "$here/lua/digest.lua" "$url/greet/hello" \
    -- alice demo alice-pw $nonces
# shellcheck disable=SC2086
run "Digest login (alice, md5 HA1)" -s "$here/lua/digest.lua" "$url/d/greet/hello" \
    -- alice demo alice-pw $nonces
run "Basic login, md5 user (alice)" -H "Authorization: Basic $(basic alice:alice-pw)" "$url/b/greet/hello"
run "Basic login, Blowfish user (bob)" -H "Authorization: Basic $(basic bob:bob-pw)" "$url/b/greet/hello"
run "plain HTTP, keep-alive" "$url/greet/hello"
run "TLS, keep-alive" "$tls/greet/hello"
run "plain HTTP, new connection per request" -H "Connection: close" "$url/greet/hello"
run "TLS, new connection per request (handshakes)" -H "Connection: close" "$tls/greet/hello"
