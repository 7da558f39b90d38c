#!/bin/sh
# Builds the request-handling fuzz target with clang (kept out of the CMake build).
#   fuzz/build_server_fuzz.sh [OUT_DIR] [JOBS]
#   then: OUT_DIR/server_request_fuzz -max_total_time=180 -dict=fuzz/server_request.dict \
#           CORPUS_DIR fuzz/seeds/server_request
# The app's routes reach into every library below them, so all of them are
# compiled (JOBS at a time) and linked in.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/fuzz}
jobs=${2:-4}
rm -rf "$out/obj" && mkdir -p "$out/obj"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
  -I$root -DORVANE_SOURCE_DIR=\"$root\" -DORVANE_DEFAULT_FIREBASE_API_KEY=\"\" \
  -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW"
for folder in common storage web playmetrics_mcp agent finance app; do
  for f in "$root/$folder"/*.cpp; do
    case "$f" in *_test.cpp|*_main.cpp|*_fuzz.cpp) continue ;; esac
    echo "$f"
  done
done | FLAGS="$flags" OBJ="$out/obj" xargs -P "$jobs" -I{} sh -c \
  'clang++ $FLAGS -c "{}" -o "$OBJ/$(echo "{}" | sed "s|/|_|g").o"'
# shellcheck disable=SC2086
clang++ $flags -fsanitize=fuzzer "$here/server_request_fuzz.cpp" "$out"/obj/*.o \
  -lcurl -lSQLiteCpp -lsqlite3 -lcrypto -lre2 -ldate-tz -lpthread -ldl -o "$out/server_request_fuzz"
echo "$out/server_request_fuzz"
