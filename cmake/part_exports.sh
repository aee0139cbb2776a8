#!/bin/sh
# Writes the dynamic list of the symbols that a part (quor-db.so,
# quor-http.so) takes from the executable: every symbol its objects leave
# undefined (those the executable does not define are simply not exported).
# With the C++ runtime libraries given after "--", also writes OUTPUT.ld, a
# linker script that makes an executable carrying a static copy of that
# runtime take in every piece of it the part uses, so that the part runs on
# the executable's runtime rather than loading a second one.
#   part_exports.sh OUTPUT OBJECT... [-- RUNTIME_LIBRARY...]
set -eu
out=$1
shift
objects=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    objects="$objects $1"
    shift
done
[ $# -gt 0 ] && shift
# shellcheck disable=SC2086
nm -u --format=posix $objects | awk 'NF >= 2 { print $1 }' | sort -u >"$out.undefined"
{
    echo "{"
    awk '{ print "  \"" $0 "\";" }' "$out.undefined"
    echo "};"
} >"$out.tmp"
{
    echo "/* The C++ runtime pieces the part takes from the executable. */"
    echo "EXTERN("
    for library in "$@"; do
        nm -D --defined-only "$library" | awk '{ sub(/@.*/, "", $3); print $3 }'
    done | sort -u | comm -12 - "$out.undefined" | sed 's/^/  /'
    echo ")"
} >"$out.ld.tmp"
rm -f "$out.undefined"
mv "$out.ld.tmp" "$out.ld"
mv "$out.tmp" "$out"
