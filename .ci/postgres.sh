#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests and benchmarks.
#   postgres.sh start STATE   makes a cluster in a fresh temporary directory
#                             owned by the postgres user (PostgreSQL refuses
#                             to run as root), listening only on a unix socket
#                             in that directory, and writes its database URL
#                             to STATE (or "error: why" when it cannot start)
#   postgres.sh stop STATE    stops that cluster and removes its directory
# With QUOR_TEST_PDB set, that database is used and nothing is started.
# The cluster has a database "quor_test" and a role "quor_pass" that must log
# in with the password "quor-pass-1" (for the password tests); every other
# local role is trusted.
set -uo pipefail

action=${1:-}
state=${2:-}
if [ -z "$action" ] || [ -z "$state" ]; then
  echo "usage: postgres.sh start|stop STATE" >&2
  exit 2
fi

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

# Runs a command as the cluster's owner: postgres when we are root.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

fail() {
  echo "error: $*" >"$state"
  echo "postgres.sh: $*" >&2
  # The tests report the reason; the start step itself does not fail, so
  # that only the tests that need the cluster fail with it.
  exit 0
}

start() {
  if [ -n "${QUOR_TEST_PDB:-}" ]; then
    echo "$QUOR_TEST_PDB" >"$state"
    return
  fi
  [ -n "$bin" ] && [ -x "$bin/initdb" ] || fail "PostgreSQL is not installed (Debian package postgresql)"
  local dir
  dir=$(mktemp -d /tmp/quor-pdb.XXXXXX) || fail "cannot make a temporary directory"
  echo "dir $dir" >"$state.dir"
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || fail "there is no postgres user"
    chown postgres: "$dir"
  fi
  as_owner "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C --no-sync \
    >"$dir/initdb.log" 2>&1 || fail "initdb failed: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
  # Password logins for one role, trust for the rest; unix socket only.
  as_owner sh -c "printf 'local all quor_pass scram-sha-256\nlocal all all trust\n' >'$dir/data/pg_hba.conf'"
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=400 -c fsync=off -c synchronous_commit=off" \
    start >/dev/null 2>&1 || fail "the server did not start: $(tail -n 3 "$dir/server.log" 2>/dev/null | tr '\n' ' ')"
  as_owner "$bin/psql" -h "$dir" -U postgres -d postgres -qAt -v ON_ERROR_STOP=1 \
    -c "CREATE DATABASE quor_test" \
    -c "CREATE ROLE quor_pass LOGIN PASSWORD 'quor-pass-1'" \
    -c "GRANT ALL ON DATABASE quor_test TO quor_pass" >/dev/null 2>&1 || fail "cannot make the test database"
  echo "pdb:///quor_test?host=$dir&user=postgres" >"$state"
}

stop() {
  if [ -f "$state.dir" ]; then
    local dir
    dir=$(sed -n 's/^dir //p' "$state.dir")
    if [ -n "$dir" ] && [ -d "$dir" ]; then
      [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
      rm -rf "$dir"
    fi
    rm -f "$state.dir"
  fi
  rm -f "$state"
}

case "$action" in
  start) stop; start ;;
  stop) stop ;;
  *) echo "usage: postgres.sh start|stop STATE" >&2; exit 2 ;;
esac
