# Shared by the benchmark scripts that drive wrk (sourced, POSIX sh).

# benchWrkFigures: reads wrk's output (run with --latency) on stdin and
# prints "requests/s p99-ms errors requests transfer-bytes/s", errors being
# socket errors and non-2xx answers.
benchWrkFigures() {
    awk '
        function bytes(v) {
            if (v ~ /GB$/) return v * 1024 * 1024 * 1024
            if (v ~ /MB$/) return v * 1024 * 1024
            if (v ~ /KB$/) return v * 1024
            return v + 0
        }
        function ms(v) {
            if (v ~ /us$/) return v / 1000
            if (v ~ /ms$/) return v + 0
            if (v ~ /s$/) return v * 1000
            return v + 0
        }
        /^Requests\/sec:/ { rate = $2 }
        /^Transfer\/sec:/ { transfer = bytes($2) }
        / 99% / { p99 = ms($2) }
        / requests in / { done = $1 }
        /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
        /Non-2xx/ { errors += $5 }
        END { printf "%s %s %d %d %.0f\n", rate + 0, p99 + 0, errors, done, transfer }'
}

# benchSteadyRun PIDS COMMAND...: runs COMMAND, which prints what
# benchWrkFigures prints, while it reads the processor time of PIDS and the
# share that the cores in $server_cores and $client_cores lost to the host;
# repeats it while the server cores lost more than the steal bound and
# repeats are left (serve_bench_lib.sh's benchRepeatAgain); and prints the
# run with the least server steal as "requests/s p99-ms errors
# cpu-us-per-request server-steal client-steal over-bound".
benchSteadyRun() {
    _bpids=$1
    shift
    _btry=0
    _bkept=
    _bkept_steal=
    while :; do
        _bt0=$(date +%s)
        # shellcheck disable=SC2086
        { _bserver=$(benchCoreTimes $server_cores); _bclient=$(benchCoreTimes $client_cores)
          _bcpu=$(benchCpuTicks $_bpids); }
        _brun=$("$@")
        # shellcheck disable=SC2086
        { _bcpu=$(($(benchCpuTicks $_bpids) - _bcpu))
          _bss=$(benchStealShare "$_bserver" "$(benchCoreTimes $server_cores)")
          _bcs=$(benchStealShare "$_bclient" "$(benchCoreTimes $client_cores)"); }
        _bline=$(echo "$_brun" | awk -v cpu="$_bcpu" -v hz="$(getconf CLK_TCK)" -v ss="$_bss" -v cs="$_bcs" \
            '{ printf "%s %s %s %.2f %s %s", $1, $2, $3, ($4 > 0 ? cpu * 1e6 / hz / $4 : 0), ss, cs }')
        benchCountRepeat "$_btry" "$_bt0"
        if [ -z "$_bkept" ] || benchLess "$_bss" "$_bkept_steal"; then
            _bkept=$_bline
            _bkept_steal=$_bss
        fi
        benchRepeatAgain "$_btry" "$_bkept_steal" || break
        _btry=$((_btry + 1))
    done
    echo "$_bkept $(benchOverBound "$_bkept_steal")"
}
