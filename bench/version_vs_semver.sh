#!/usr/bin/env bash
# Range-matching throughput of quor's ruxIsVersionAcceptable against the npm
# package semver's satisfies, on the same version and expressions, in one
# run. Prints checks per second for both and their ratio (quor / semver).
#
# Usage: bench/version_vs_semver.sh [build-dir]   (default: build)
# Needs cmake, ninja, node and npm; semver is installed into a temporary
# folder that is removed at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${BENCH_SECONDS:-1}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quor_bench >/dev/null

echo "Installing semver into $work ..." >&2
(cd "$work" && npm init -y >/dev/null && npm install --no-audit --no-fund --silent semver >/dev/null)

# quor: one Google Benchmark case per expression; its label is the expression.
"$build/bin/quor_bench" --benchmark_filter=BM_IsVersionAcceptable \
  --benchmark_min_time="$seconds" --benchmark_format=json >"$work/quor.json"

# The same checks under node. semver writes a conjunction as a blank where
# quor writes "&&"; every other expression is passed as it is.
cat >"$work/semver_bench.js" <<'JS'
const semver = require('semver');
const fs = require('fs');
const [quorFile, seconds] = process.argv.slice(2);
const quor = JSON.parse(fs.readFileSync(quorFile, 'utf8'));
const version = '6.2.1';
const rows = [];
for (const b of quor.benchmarks) {
  if (b.error_occurred) throw new Error(`quor benchmark failed: ${b.label}: ${b.error_message}`);
  const expression = b.label;
  const semverExpression = expression.replace(/\s*&&\s*/g, ' ');
  if (!semver.satisfies(version, semverExpression)) {
    throw new Error(`semver does not accept ${version} for ${semverExpression}`);
  }
  // Warm up, then count whole batches until the time is spent.
  let accepted = 0;
  for (let i = 0; i < 20000; i++) accepted += semver.satisfies(version, semverExpression) ? 1 : 0;
  let checks = 0;
  const start = process.hrtime.bigint();
  const limit = BigInt(Math.round(Number(seconds) * 1e9));
  let elapsed = 0n;
  do {
    for (let i = 0; i < 10000; i++) accepted += semver.satisfies(version, semverExpression) ? 1 : 0;
    checks += 10000;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < limit);
  if (accepted !== checks + 20000) throw new Error('semver changed its answer');
  rows.push({ expression, semverExpression, quor: b.items_per_second,
              semver: checks / (Number(elapsed) / 1e9) });
}
const fmt = (n) => Math.round(n).toLocaleString('en-US').padStart(12);
console.log(`version ${version}, semver ${require('semver/package.json').version}, node ${process.version}`);
console.log(`${'expression'.padEnd(22)} ${'quor checks/s'.padStart(13)} ${'semver checks/s'.padStart(15)}  ratio`);
let slower = 0;
for (const r of rows) {
  const ratio = r.quor / r.semver;
  if (ratio < 1) slower++;
  console.log(`${r.expression.padEnd(22)} ${fmt(r.quor)}  ${fmt(r.semver)}    ${ratio.toFixed(2)}`);
}
console.log(slower === 0 ? 'quor is at least as fast on every expression'
                         : `quor is slower on ${slower} expression(s)`);
JS
(cd "$work" && node semver_bench.js "$work/quor.json" "$seconds")
