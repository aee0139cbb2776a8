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
