#!/bin/sh
# Builds the tool server's message fuzz target with clang (kept out of the CMake build).
#   fuzz/build_mcp_fuzz.sh [OUT_DIR]
#   then: OUT_DIR/mcp_message_fuzz -max_len=4096 -close_fd_mask=2 -dict=fuzz/mcp_message.dict \
#           CORPUS_DIR fuzz/seeds/mcp_message
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/fuzz}
mkdir -p "$out"
sources=""
for f in "$root"/common/*.cpp "$root"/playmetrics_mcp/*.cpp; do
  case "$f" in *_test.cpp|*_main.cpp|*_fuzz.cpp) continue ;; esac
  sources="$sources $f"
done
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -DORVANE_SOURCE_DIR="\"$root\"" -DORVANE_DEFAULT_FIREBASE_API_KEY="\"\"" \
  "$here/mcp_message_fuzz.cpp" $sources -ldl -lcrypto -ldate-tz -lpthread -o "$out/mcp_message_fuzz"
echo "$out/mcp_message_fuzz"
