#!/bin/sh
# Builds the fast JSON reader's differential libFuzzer target with clang.
#   fuzz/build_json_fuzz.sh [OUT_DIR]   then: OUT_DIR/json_reader_fuzz -runs=1000000 CORPUS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/fuzz}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$here/json_reader_fuzz.cpp" "$root/common/json_reader.cpp" "$root/common/utf8.cpp" -o "$out/json_reader_fuzz"
echo "$out/json_reader_fuzz"
