#!/bin/bash
# At most once under crashes, 1,000 times: builds the benchmark tree
# (build/bench, release, benchmarks on) and runs orvane_delivery_crash_bench,
# which kills a delivery at a random moment around its send and checks that
# the restart never delivers a second time and never shows a draft as
# sendable that a send then refuses. Prints the duplicate and stranded
# counts (the exit code is 1 when there is any).
#
#   bench/delivery_crash.sh [TRIALS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
trials=${1:-1000}
if [ ! -f "$root/build/bench/build.ninja" ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON \
    -DORVANE_TESTS=ON > /dev/null
fi
ninja -C "$root/build/bench" -j "${JOBS:-4}" orvane_delivery_crash_bench > /dev/null
exec "$root/build/bench/bin/orvane_delivery_crash_bench" --trials "$trials"
