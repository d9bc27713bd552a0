#!/usr/bin/env bash
# Builds quorel and passes every test: a warnings-as-errors build with the full
# suite (unit, engine, server, page, browser and window tests), then an
# AddressSanitizer + UndefinedBehaviorSanitizer build with all but the browser
# and real-window tests. Ends with a one-line summary (tests run, passed and
# failed, the time of each stage), also when a stage fails.
#
# QUOREL_TEST_TIME_SCALE (default 1) stretches every time-out of the tests and
# of CTest, for a machine busy with other work.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

jobs=$(nproc)
[ "$jobs" -gt 12 ] && jobs=12
scale=${QUOREL_TEST_TIME_SCALE:-1}
timeout=$(awk -v s="$scale" 'BEGIN { t = int(900 * s + 0.5); if (!(t >= 1)) t = 900; print t }')
log_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorel-test.XXXXXX")
trap 'rm -rf "$log_dir"' EXIT

times=()   # "stage 12s" for each stage that ran
counts=()  # "suite: R run, P passed, F failed" for each test stage
run_total=0 pass_total=0 fail_total=0

summary() {
  local line="summary: $run_total tests run, $pass_total passed, $fail_total failed"
  [ ${#counts[@]} -gt 0 ] && line+=" ($(IFS=';'; echo "${counts[*]}" | sed 's/;/; /g'))"
  line+=" | $(IFS=','; echo "${times[*]}" | sed 's/,/, /g')"
  echo "$line"
}

# Runs one stage and records its time; a failing stage ends the run with the summary.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    times+=("$name FAILED after $((SECONDS - start))s")
    summary
    exit "$rc"
  fi
  times+=("$name $((SECONDS - start))s")
}

# ctest in a build folder with the given arguments; its counts go into the summary.
run_ctest() {
  local suite=$1 dir=$2
  shift 2
  local out="$log_dir/$suite.log"
  (cd "$dir" && "$@" ctest --output-on-failure -j "$jobs" --timeout "$timeout" "${CTEST_ARGS[@]}") 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [ -n "$line" ]; then
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    run_total=$((run_total + total))
    pass_total=$((pass_total + total - failed))
    fail_total=$((fail_total + failed))
    counts+=("$suite: $total run, $((total - failed)) passed, $failed failed")
  else
    counts+=("$suite: no ctest summary")
  fi
  return "$rc"
}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

CTEST_ARGS=()
stage bootstrap bash tools/bootstrap.sh
stage build configure_and_build build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOREL_WERROR=ON -DQUOREL_TEST_HOOKS=ON
stage tests run_ctest tests build/ci env

CTEST_ARGS=(-LE "browser|window")
stage "asan build" configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DQUOREL_SANITIZE=ON -DQUOREL_WERROR=ON -DQUOREL_TEST_HOOKS=ON
stage "asan tests" run_ctest "asan tests" build/asan env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
summary
