#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and
# runs each, all at once, for a bounded time from its seed corpus in fuzz/corpus/.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSFERRY_FUZZ=ON
cmake --build build-fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
targets=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  mkdir -p "$work/$name/corpus" "$work/$name/crashes"
  # New inputs go to the scratch corpus, never into the repository's seeds.
  build-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$work/$name/crashes/" "$work/$name/corpus" "$seeds" \
    >"$work/$name/log" 2>&1 &
  pids+=($!)
  targets+=("$name")
done

status=0
for i in "${!pids[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$name: $(grep -E '^Done' "$work/$name/log" || echo done)"
  else
    status=1
    echo "fuzz_$name FAILED:"
    tail -n 40 "$work/$name/log"
    for crash in "$work/$name"/crashes/*; do
      [ -f "$crash" ] && { echo "input ($crash):"; od -c "$crash" | head -20; }
    done
  fi
done
exit $status
