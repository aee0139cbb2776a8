#!/bin/sh
# Writes the dynamic list of the symbols that a part (quor-db.so,
# quor-http.so) takes from the executable: every symbol its objects leave
# undefined (those the executable does not define are simply not exported).
#   part_exports.sh OUTPUT OBJECT...
set -eu
out=$1
shift
{
    echo "{"
    nm -u --format=posix "$@" | awk 'NF >= 2 { print "  \"" $1 "\";" }' | sort -u
    echo "};"
} >"$out.tmp"
mv "$out.tmp" "$out"
