#!/usr/bin/env bash
# CI: the Debian package. Makes it from a built tree (build/ unless given),
# installs it with apt-get as a user would, checks that the installed quor
# prints its version, compiles a one-controller application, opens its
# SQLite database and serves it, then
# installs a newer release over it and checks that the application's files
# and the user's home are unchanged and still build. Removes the package at
# the end.
#
#   bash .ci/deb.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    $SUDO apt-get purge -y quor >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Two releases of the same version: the second upgrades the first.
(cd "$build" && rm -f quor_*.deb &&
    cpack -G DEB -D CPACK_DEBIAN_PACKAGE_RELEASE=1 >/dev/null &&
    cpack -G DEB -D CPACK_DEBIAN_PACKAGE_RELEASE=2 >/dev/null)
first=$(ls "$build"/quor_*-1_*.deb)
second=$(ls "$build"/quor_*-2_*.deb)
cp "$first" "$second" "$work/"
echo "Package contents:"
dpkg -c "$first"
dpkg -I "$first" | grep -E '^ (Package|Version|Depends):'

cd "$work"
$SUDO apt-get install -y "./$(basename "$first")"
test "$(command -v quor)" = /usr/bin/quor
test "$(quor --version)" = "$(sed -n 's/^project(quor VERSION \([0-9.]*\).*/\1/p' "$OLDPWD/CMakeLists.txt")"
dpkg -L quor | grep -qx /usr/share/man/man1/quor.1
dpkg -L quor | grep -qx /usr/share/bash-completion/completions/quor

# One controller, generated from the installed templates and compiled
# against the installed header.
export HOME="$work/home"
mkdir -p "$HOME/.dorvs" hello
cd hello
quor init hello
quor generate controller hello index
quor --show compile | tee compile.log
grep -q -- "-I/usr/include" compile.log
ls cache/*.so >/dev/null
# The database part (SQLite here) loads from the installed tree too.
quor edit quor.database=sdb://db/app.sdb
quor migrate
quor migrate status
test -f db/app.sdb
# So does the HTTP part: the installed quor serves the controller's action.
# A random port, and another when that one is taken; a server that stops
# early ends the wait, and its log is shown.
status=""
for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    quor serve "127.0.0.1:$port" >serve.log 2>&1 &
    server=$!
    for _ in $(seq 100); do
        status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/hello/index" || true)
        [ "$status" = 200 ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    running=yes
    kill -INT "$server" 2>/dev/null || running=no
    code=0
    wait "$server" || code=$?
    if [ "$running" = no ] && [ "$status" = 200 ]; then
        echo "deb.sh: quor serve stopped by itself after serving (status $code)" >&2
        cat serve.log >&2
        exit 1
    fi
    [ "$status" = 200 ] && break
    grep -q "Cannot listen" serve.log || break
done
if [ "$status" != 200 ]; then
    echo "deb.sh: the installed quor did not serve (status $status)" >&2
    cat serve.log >&2
    exit 1
fi
# The installed tool finds its platform files and platform libraries: a
# cross build for arm64, and the application linked into one executable.
quor --platform linux-arm64-debug compile
ls cache/linux-arm64-debug/*.so >/dev/null
quor --static compile >static.log
grep -q '\[Link\] hello' static.log
test -x hello
rm -rf cache/linux-arm64-debug hello static.log
echo "/* the user's change */" >> controllers/hello.c
echo "user data" > "$HOME/.dorvs/note"
cd "$work"
before=$(find hello home -type f -print0 | sort -z | xargs -0 sha256sum)

$SUDO apt-get install -y "./$(basename "$second")"
dpkg-query -W -f='${Version}\n' quor | grep -q -- '-2$'
after=$(find hello home -type f -print0 | sort -z | xargs -0 sha256sum)
if [ "$before" != "$after" ]; then
    echo "deb.sh: the upgrade changed the user's files" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
fi
cd hello
quor compile
echo "deb.sh: package installed, compiled an application and upgraded cleanly"
