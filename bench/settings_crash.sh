#!/bin/bash
# Settings temporaries under crashes, 100 times: builds the benchmark tree
# (build/bench, release, benchmarks on) and runs orvane_settings_crash_bench,
# which kills a settings save at a random moment and then restarts a program
# that reads the settings (by default the built tool server listing its
# tools), counting the ".halvik-env-*" temporaries left after that restart.
# Exit code 1 when any was left.
#
#   bench/settings_crash.sh [TRIALS] [RESTART_COMMAND]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
trials=${1:-100}
restart=${2:-"$root/build/bin/playmetrics-mcp --list-tools"}
if [ ! -f "$root/build/bench/build.ninja" ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON \
    -DORVANE_TESTS=ON > /dev/null
fi
ninja -C "$root/build/bench" -j "${JOBS:-4}" orvane_settings_crash_bench > /dev/null
exec "$root/build/bench/bin/orvane_settings_crash_bench" --trials "$trials" --restart "$restart"
