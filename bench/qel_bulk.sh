#!/bin/sh
# Bulk insert and read back, 100k records, through the database interface
# against the sqlite3 and psql shells, on a throw-away PostgreSQL cluster.
#
#   bench/qel_bulk.sh [path/to/build]      (default: build)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
[ -x "$build/bin/quor_bench" ] || { echo "qel_bulk: build $build/bin/quor_bench first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "qel_bulk: sqlite3 is not installed" >&2; exit 1; }

state=$(mktemp "${TMPDIR:-/tmp}/quor-bulk-cluster-XXXXXX")
trap 'bash "$here/../.ci/postgres.sh" stop "$state"' EXIT
bash "$here/../.ci/postgres.sh" start "$state"
url=$(cat "$state")
case "$url" in pdb://*) ;; *) echo "qel_bulk: $url" >&2; exit 1 ;; esac
QUOR_BENCH_PDB=$url "$build/bin/quor_bench" --benchmark_filter="${FILTER:-BM_(QelSdb|Sqlite3Shell|QelPdb|PsqlShell)}"
