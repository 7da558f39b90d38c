#!/bin/sh
# Builds the libFuzzer targets with clang (kept out of the CMake build).
#   fuzz/build.sh [OUT_DIR]      then: OUT_DIR/settings_reader_fuzz -max_total_time=180 CORPUS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/fuzz}
mkdir -p "$out"
common="env json_text json_reader log settings settings_table settings_text text utf8 atomic_file crypto paths"
sources=""
for name in $common; do sources="$sources $root/common/$name.cpp"; done
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -DORVANE_SOURCE_DIR="\"$root\"" "$here/settings_reader_fuzz.cpp" $sources -lcrypto -o "$out/settings_reader_fuzz"
echo "$out/settings_reader_fuzz"
