#!/usr/bin/env bash
# Runs the unit and integration labels of both builds and the browser, ui, keychain and worker
# labels of the plain build while stress-ng keeps every core busy, a number of rounds in a row
# (3 unless given), so that a test that only passes on a quiet machine shows. Expects `build`
# and `build-asan` as scripts/test.sh leaves them; MOSSFERRY_LOAD_JOBS sets ctest's -j (4 by
# default).
# MOSSFERRY_LOAD_TOGETHER=1 runs the four passes of a round at the same time (each with
# its own -j), which loads the machine further and takes about the time of the longest.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
jobs=${MOSSFERRY_LOAD_JOBS:-4}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One CPU worker per core, for as long as the rounds take.
stress-ng --cpu 0 --quiet &
stress=$!
homes=$(mktemp -d)
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null; rm -rf "$homes"' EXIT

# As in scripts/test.sh: a private D-Bus session with a fresh, unlocked keyring in a home of
# its own, and a virtual display.
run() {
  local dir=$1 home
  shift
  home=$(mktemp -d "$homes/home.XXXX")
  HOME="$home" dbus-run-session -- sh -c '
    echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    dir=$1 jobs=$2; shift 2
    exec env QT_QUICK_BACKEND=software xvfb-run -a -s "-screen 0 1920x1200x24" \
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"' sh "$dir" "$jobs" "$@"
}

failed=0
for round in $(seq 1 "$rounds"); do
  pids=()
  for pass in "build unit|integration" "build-asan unit|integration" "build browser" "build ui|keychain|worker"; do
    set -- $pass
    echo "== round $round: $2 in $1 (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    if [ "${MOSSFERRY_LOAD_TOGETHER:-0}" = 1 ]; then
      log="$homes/round-$round-$1-${2%%|*}.log"
      run "$1" -L "$2" >"$log" 2>&1 &
      pids+=("$!:$log")
      sleep 5  # xvfb-run -a picks a free display; starting two at once may pick the same
    else
      run "$1" -L "$2" || failed=1
    fi
  done
  for entry in "${pids[@]}"; do
    wait "${entry%%:*}" || failed=1
    cat "${entry#*:}"
  done
done
exit "$failed"
