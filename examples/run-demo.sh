#!/usr/bin/env bash
# Builds quor and serves the blog example on this machine (Debian 12):
# installs the build packages that are missing, configures in build/ and
# builds only the tool and the files it finds beside itself (not the tests
# or benchmarks), copies examples/blog to build/demo-blog (afresh on every run, so the
# example itself stays clean), writes its login pages (quor generate auth),
# makes its database and modules, then serves it until Ctrl-C. Reading is
# open to everyone; writing a post asks for a login at /login: the script
# adds the user "demo" with the password in QUOR_DEMO_PASSWORD, or a new
# random one, and prints both.
#
#   bash examples/run-demo.sh [port]     (port 4000 unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

port=${1:-4000}
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "run-demo.sh: the port must be a number from 1 to 65535, not \"$port\"" >&2
    exit 2
fi

packages=(build-essential gcc g++ cmake ninja-build pkg-config ca-certificates curl
          libpcre3-dev libssl-dev libcrypt-dev libsqlite3-dev libpq-dev libgnutls28-dev
          libdw-dev libelf-dev libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A first configuration builds optimized without debug information, which
# halves the compile time of the usual RelWithDebInfo (the same -O2 code); a
# build/ that is already configured keeps its settings.
if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build
else
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_C_FLAGS_RELEASE=-O2
fi
cmake --build build -j "$(nproc)" --target quor
quor="$root/build/bin/quor"

app="$root/build/demo-blog"
rm -rf "$app"
cp -R "$root/examples/blog" "$app"
cd "$app"
"$quor" generate auth
"$quor" migrate
"$quor" compile

user=demo
password=${QUOR_DEMO_PASSWORD:-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')}
# The password goes in on standard input (typed once, then confirmed), so it
# never shows in the process list.
printf '%s\n%s\n' "$password" "$password" | "$quor" user add "$user" - author

echo
echo "The blog is at http://127.0.0.1:$port/ (Ctrl-C stops it; its files are in $app)"
echo "Writing a post asks for a login at http://127.0.0.1:$port/login: user $user, password $password"
exec "$quor" serve "127.0.0.1:$port"
