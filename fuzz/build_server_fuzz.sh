#!/bin/sh
# Builds the request-handling fuzz target with clang (kept out of the CMake build).
#   fuzz/build_server_fuzz.sh [OUT_DIR]
#   then: OUT_DIR/server_request_fuzz -max_total_time=180 -dict=fuzz/server_request.dict \
#           CORPUS_DIR fuzz/seeds/server_request
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/fuzz}
mkdir -p "$out"
sources=""
for f in "$root"/common/*.cpp "$root"/web/*.cpp "$root"/playmetrics_mcp/*.cpp; do
  case "$f" in *_test.cpp|*_main.cpp|*_fuzz.cpp) continue ;; esac
  sources="$sources $f"
done
for name in routes account_settings setup_route feed_lock session_token; do
  sources="$sources $root/app/$name.cpp"
done
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -DORVANE_SOURCE_DIR="\"$root\"" -DORVANE_DEFAULT_FIREBASE_API_KEY="\"\"" \
  -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW "$here/server_request_fuzz.cpp" $sources \
  -ldl -lcrypto -lre2 -ldate-tz -lpthread -o "$out/server_request_fuzz"
echo "$out/server_request_fuzz"
