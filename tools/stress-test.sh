#!/usr/bin/env bash
# Runs tests of an existing build again and again while stress-ng keeps every
# CPU busy, to show that they pass on a loaded machine.
#
#   tools/stress-test.sh [-b BUILD_DIR] [-n ROUNDS] [-c WORKERS] [-j JOBS] [CTEST_ARGS...]
#
# Defaults: build/ci, 3 rounds, one stress worker per CPU, 4 tests side by side,
# and the browser and window tests (-L "browser|window"). Other arguments go to
# ctest, e.g. -R 'browser.page-shell|WelcomeWindow'. Ends with one line: the
# rounds run, those that failed and the time they took.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/ci rounds=3 workers=$(nproc) jobs=4
while [ $# -gt 1 ]; do
  case $1 in
    -b) build=$2 ;;
    -n) rounds=$2 ;;
    -c) workers=$2 ;;
    -j) jobs=$2 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift 2
done
[ $# -gt 0 ] || set -- -L "browser|window"
command -v stress-ng >/dev/null || { echo "stress-test: stress-ng is not installed (tools/bootstrap.sh)" >&2; exit 2; }
[ -d "$build" ] || { echo "stress-test: no build in $build" >&2; exit 2; }

stress-ng --cpu "$workers" --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT

failed=0 times=()
for ((i = 1; i <= rounds; i++)); do
  start=$SECONDS
  if (cd "$build" && ctest --output-on-failure -j "$jobs" "$@"); then
    times+=("round $i passed in $((SECONDS - start))s")
  else
    failed=$((failed + 1))
    times+=("round $i FAILED after $((SECONDS - start))s")
  fi
done
echo "stress-test: $rounds rounds beside stress-ng --cpu $workers, $failed failed ($(IFS=','; echo "${times[*]}" | sed 's/,/, /g'))"
[ "$failed" -eq 0 ]
