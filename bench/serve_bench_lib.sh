# Shared by the serving benchmark scripts (sourced, POSIX sh): checks the
# tools a script needs, gives it a private work directory that is removed,
# with the server in $server stopped, whenever the script ends, and reads
# the two measures that the host's stolen time cannot bend: how much time a
# set of cores lost to the host, and how much processor time a server used.
# Helper-local variables start with _b so that they do not clobber the
# sourcing script's.

# benchNeed NAME TOOL...: exits with one line when a tool is missing.
benchNeed() {
    _bname=$1
    shift
    for _btool in "$@"; do
        command -v "$_btool" >/dev/null || { echo "$_bname: $_btool is not installed" >&2; exit 1; }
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
    for _bpid in $server; do kill -TERM "$_bpid" 2>/dev/null || true; done
    for _bpid in $server; do wait "$_bpid" 2>/dev/null || true; done
    rm -rf "$work"
}

# benchCoreTimes CPU...: "busy idle stolen" clock ticks so far, summed over
# the given cores (numbers, e.g. 0 1), from /proc/stat. Busy is user, nice,
# system, irq and softirq; idle includes iowait; stolen is the time the host
# ran something else while this machine's core wanted to run.
benchCoreTimes() {
    awk -v list=" $* " '
        /^cpu[0-9]+ / {
            if (index(list, " " substr($1, 4) " ")) {
                busy += $2 + $3 + $4 + $7 + $8; idle += $5 + $6; stolen += $9
            }
        }
        END { printf "%d %d %d\n", busy, idle, stolen }' /proc/stat
}

# benchStealShare BEFORE AFTER: the share of the cores' time stolen between
# two benchCoreTimes readings, stolen / (busy + idle + stolen), in percent.
benchStealShare() {
    echo "$1 $2" | awk '{ b = $4 - $1; i = $5 - $2; s = $6 - $3; t = b + i + s
        printf "%.1f\n", (t > 0 ? 100 * s / t : 0) }'
}

# benchCpuTicks PID...: processor time (user + system, every thread) that
# these processes have used so far, in clock ticks. Time stolen by the host
# is not charged to a process, so this measures the server's own code even
# when its throughput was cut by the host.
benchCpuTicks() {
    _bticks=0
    for _bpid in "$@"; do
        _bt=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$_bpid/stat" 2>/dev/null || echo 0)
        _bticks=$((_bticks + _bt))
    done
    echo "$_bticks"
}

# benchTree PID: the process and its children (nginx's master and workers).
benchTree() {
    { echo "$1"; pgrep -P "$1" || true; } | tr '\n' ' '
}

# benchMedian: the median of the numbers on standard input ("-" if none).
benchMedian() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]
        else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
