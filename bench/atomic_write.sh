#!/bin/sh
# Builds and runs the atomic-write benchmark in a release build without
# sanitizers: bench/atomic_write.sh [BUILD_DIR] [ROUNDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON \
  > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
ninja -C "$build" orvane_atomic_write_bench > /dev/null
"$build/bin/orvane_atomic_write_bench" "$build/atomic-write-bench" "${2:-200}"
