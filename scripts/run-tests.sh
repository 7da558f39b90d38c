#!/usr/bin/env bash
# Runs every registered test of a build tree and prints the summary line.
set -uo pipefail
build=${1:-build/asan}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
