#!/usr/bin/env bash
# Installs what the tests need, builds Mossferry twice (plain, and with address and
# undefined-behaviour sanitizers) and runs every test label in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
# The benchmarks are run by hand, but every one of them is built here, so that none rots.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSFERRY_BENCH=ON
cmake --build build -j "$jobs"
# The desktop app is left out of the sanitizer build: Qt and its web engine keep objects
# alive until exit by design, which the leak checker reports as leaks in every ui test.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOSSFERRY_SANITIZE=ON -DMOSSFERRY_DESKTOP=OFF
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The keychain tests get their own D-Bus session and a fresh, unlocked login keyring in a
# throw-away HOME, so they never touch a real user's secrets.
homes=$(mktemp -d)
trap 'rm -rf "$homes"' EXIT
for dir in build build-asan; do
  echo "== tests in $dir"
  # The worker test uses no compiled code, so it runs in the plain pass only; the browser
  # tests spend their time in Chromium and run once too, which keeps a two-core run short.
  skip=()
  if [ "$dir" = build-asan ]; then skip=(-LE 'worker|browser'); fi
  test_home="$homes/$dir"
  mkdir -p "$test_home"
  HOME="$test_home" dbus-run-session -- sh -c '
    # All of its output goes to /dev/null: the daemon may outlive the session and must not
    # hold our output open.
    echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    dir=$1 jobs=$2; shift 2
    # The window tests of the desktop app need a display: a virtual one, drawn in software
    # so that windows can be grabbed.
    exec env QT_QUICK_BACKEND=software xvfb-run -a -s "-screen 0 1920x1200x24" \
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"' sh "$dir" "$jobs" "${skip[@]}"
done
echo "== package" && bash scripts/package-test.sh build

echo "== fuzzing"
bash scripts/fuzz.sh "${MOSSFERRY_FUZZ_SECONDS:-60}"
