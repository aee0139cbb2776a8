#!/bin/sh
# Makes a Debian package of the application in the current directory for a
# platform (this machine's unless named): the application linked into one
# executable (quor --static compile), its documents, quor.json, package.json
# and migrations in /usr/lib/NAME, a freshly migrated database as the
# initial state, and a systemd unit that runs the executable as the
# dedicated system user NAME, with the database in the state directory
# /var/lib/NAME (the only place it may write) and the rest of the system
# read-only.
#
#   sh /usr/share/quor/deb/make-deb.sh [os-arch-profile]
#   QUOR=build/bin/quor sh share/deb/make-deb.sh linux-arm64-release
#
# Writes NAME_VERSION_ARCH.deb in the current directory (VERSION from
# package.json, else 0.1.0) and prints its path.
set -eu

quor=${QUOR:-quor}
platform=${1:-}
fail() { echo "make-deb.sh: $*" >&2; exit 1; }
[ -f quor.json ] || fail "run it in the application's directory (no quor.json here)"
command -v dpkg-deb >/dev/null || fail "dpkg-deb is not installed (Debian package dpkg)"

case "$platform" in
    "") arch=$(dpkg --print-architecture); platformArgs=""; stripper=strip ;;
    linux-x64-*) arch=amd64; platformArgs="--platform $platform"; stripper=x86_64-linux-gnu-strip ;;
    linux-arm64-*) arch=arm64; platformArgs="--platform $platform"; stripper=aarch64-linux-gnu-strip ;;
    linux-arm-*) arch=armhf; platformArgs="--platform $platform"; stripper=arm-linux-gnueabihf-strip ;;
    *) fail "no Debian architecture for the platform \"$platform\"" ;;
esac

# Linked afresh, so the build names the executable it wrote (an up-to-date
# one would be left as it is, without a Link line).
# shellcheck disable=SC2086  # the platform option is two words
link=$("$quor" $platformArgs --rebuild --static compile | sed -n 's/^ *\[Link\] //p')
[ -n "$link" ] && [ -x "$link" ] || fail "the static build wrote no executable"
name=$(basename "$link")
package=$(echo "$name" | tr 'A-Z_' 'a-z-')
version=0.1.0
if [ -f package.json ]; then
    found=$(sed -n "s/.*[\"']\{0,1\}version[\"']\{0,1\}[[:space:]]*:[[:space:]]*[\"']\([^\"']*\)[\"'].*/\1/p" package.json | head -n 1)
    [ -n "$found" ] && version=$found
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
lib=$root/usr/lib/$name
mkdir -p "$lib" "$root/usr/share/$name" "$root/lib/systemd/system" "$root/DEBIAN"
cp "$link" "$lib/$name"
# Stripped by the platform's binutils (of its cross compiler) when present.
"$stripper" "$lib/$name" 2>/dev/null || true
documents=$("$quor" edit directories.documents 2>/dev/null || true)
[ -n "$documents" ] && [ "$documents" != undefined ] || documents=dist
[ -d "$documents" ] && cp -R "$documents" "$lib/"
for file in quor.json package.json; do
    [ -f "$file" ] && cp "$file" "$lib/"
done
[ -d migrations ] && cp -R migrations "$lib/"

# The database: migrated afresh on a copy of the application, shipped as
# the initial state, and reached from /usr/lib/NAME through a link into the
# state directory.
database=$("$quor" edit quor.database 2>/dev/null || true)
stateDir=""
case "$database" in
    sdb://*|mdb://*)
        file=${database#*://}
        stateDir=${file%%/*}
        [ "$stateDir" != "$file" ] || fail "the database $database must lie in a directory of its own (sdb://db/app.sdb)"
        mkdir -p "$work/app"
        cp -R . "$work/app/"
        rm -rf "$work/app/$stateDir"
        (cd "$work/app" && "$quor" --quiet migrate >/dev/null) || fail "cannot migrate a fresh database"
        mkdir -p "$root/usr/share/$name/initial"
        cp -R "$work/app/$stateDir" "$root/usr/share/$name/initial/"
        ln -s "/var/lib/$name/$stateDir" "$lib/$stateDir"
        ;;
esac

depends="libc6, libgnutls30, adduser"
if command -v readelf >/dev/null && readelf -d "$link" | grep -q 'libpq\.so'; then
    depends="$depends, libpq5"
fi
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $name maintainers <root@localhost>
Depends: $depends
Section: web
Priority: optional
Description: $name, a web application built with quor
 The application linked into one executable, served by systemd as the
 system user $name (unit $name.service), its data in /var/lib/$name.
CONTROL

cat >"$root/lib/systemd/system/$name.service" <<UNIT
[Unit]
Description=$name web application
After=network.target

[Service]
User=$name
Group=$name
WorkingDirectory=/usr/lib/$name
ExecStart=/usr/lib/$name/$name
Restart=on-failure
# The database lives in the state directory, the only place it may write.
StateDirectory=$name
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
NoNewPrivileges=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectControlGroups=yes
RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
# Listening on a port below 1024 (http.server.listen of quor.json), and no
# other privilege.
AmbientCapabilities=CAP_NET_BIND_SERVICE
CapabilityBoundingSet=CAP_NET_BIND_SERVICE

[Install]
WantedBy=multi-user.target
UNIT

cat >"$root/DEBIAN/postinst" <<POSTINST
#!/bin/sh
set -e
if [ "\$1" = configure ]; then
    getent passwd $name >/dev/null || adduser --system --group --home /var/lib/$name --no-create-home $name
    mkdir -p /var/lib/$name
    if [ -n "$stateDir" ] && [ ! -e /var/lib/$name/$stateDir ]; then
        cp -R /usr/share/$name/initial/$stateDir /var/lib/$name/
    fi
    chown -R $name:$name /var/lib/$name
    chmod 0750 /var/lib/$name
    # quor.json holds the users' password hashes: readable by the service only.
    chown root:$name /usr/lib/$name/quor.json
    chmod 0640 /usr/lib/$name/quor.json
    if [ -d /run/systemd/system ]; then
        systemctl daemon-reload
        systemctl enable $name.service
        systemctl restart $name.service
    fi
fi
POSTINST
cat >"$root/DEBIAN/prerm" <<PRERM
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
    systemctl stop $name.service || true
    [ "\$1" = remove ] && systemctl disable $name.service || true
fi
PRERM
chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"
out=$(pwd)/${package}_${version}_$arch.deb
dpkg-deb --root-owner-group --build "$root" "$out" >/dev/null
echo "$out"
