#!/usr/bin/env bash
# Build every fuzz target with clang, replay the kept crash inputs of each
# (fuzz/regressions/<target>/), then fuzz each target for a while on a copy of
# its seed corpus. A new crash fails the run; its input is printed and left in
# the work directory, to be kept in fuzz/regressions/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${QUOR_FUZZ_SECONDS:-30}
jobs=$(nproc)
targets=()
for source in fuzz/*_fuzz.cc; do
  targets+=("$(basename "$source" .cc)")
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUOR_FUZZ=ON -DQUOR_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  regressions=fuzz/regressions/$name
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $target: replaying $(ls "$regressions" | wc -l) kept inputs"
    "build-fuzz/bin/$target" "$regressions"/*
  fi
  corpus=$work/$name
  mkdir -p "$corpus" "$work/found-$name"
  cp fuzz/corpus/"$name"/* "$corpus"/
  echo "== $target: fuzzing for ${seconds} s"
  if ! "build-fuzz/bin/$target" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="$work/found-$name/" "$corpus" 2> "$work/$name.log"; then
    tail -n 40 "$work/$name.log"
    echo "$target found a failing input:" "$work/found-$name"/*
    trap - EXIT
    exit 1
  fi
  tail -n 1 "$work/$name.log"
done
