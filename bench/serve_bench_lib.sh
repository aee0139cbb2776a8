# Shared by the serving benchmark scripts (sourced, POSIX sh): checks the
# tools a script needs, and gives it a private work directory that is removed,
# with the server in $server stopped, whenever the script ends.

# benchNeed NAME TOOL...: exits with one line when a tool is missing.
benchNeed() {
    name=$1
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$name: $tool is not installed" >&2; exit 1; }
    done
}

# benchWorkDir PREFIX: sets $work and an empty $server; the script sets
# $server to the pid (or the space-separated pids) of the servers it starts.
benchWorkDir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/quor-$1-XXXXXX")
    server=
    trap benchCleanup EXIT
    trap 'exit 130' INT TERM
}

benchCleanup() {
    for pid in $server; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in $server; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
