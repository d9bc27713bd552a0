#!/usr/bin/env bash
# Builds quorel and passes every test: a warnings-as-errors build with the full
# suite (unit, engine, server, page, browser and window tests), then an
# AddressSanitizer + UndefinedBehaviorSanitizer build with all but the browser
# and real-window tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/bootstrap.sh

jobs=$(nproc)
[ "$jobs" -gt 12 ] && jobs=12

cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOREL_WERROR=ON -DQUOREL_TEST_HOOKS=ON >/dev/null
cmake --build build/ci -j "$jobs"
(cd build/ci && ctest --output-on-failure -j "$jobs" --timeout 900)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUOREL_SANITIZE=ON -DQUOREL_WERROR=ON -DQUOREL_TEST_HOOKS=ON >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900 -LE "browser|window")
