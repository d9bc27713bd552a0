#!/usr/bin/env bash
# Builds quorel and opens a Markdown document (default: the README).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/bootstrap.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOREL_TESTS=OFF -DQUOREL_TEST_HOOKS=OFF >/dev/null
cmake --build "$top/build/release" --target quorel
exec "$top/build/release/quorel" "${1:-$top/README.md}"
