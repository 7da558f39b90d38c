#!/bin/sh
# Builds the reply-JSON, sent-message match and ledger-rules fuzz targets with clang (kept out of
# the CMake build).
#   fuzz/build_agent_fuzz.sh [OUT_DIR]
#   then: OUT_DIR/sent_match_fuzz -dict=fuzz/sent_match.dict CORPUS fuzz/seeds/sent_match
#         OUT_DIR/extract_json_fuzz -dict=fuzz/extract_json.dict CORPUS fuzz/seeds/extract_json
#         OUT_DIR/ledger_validate_fuzz -dict=fuzz/ledger_validate.dict CORPUS fuzz/seeds/ledger_validate
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/fuzz}
mkdir -p "$out"
common=""
for name in json_text json_reader json_util text utf8; do common="$common $root/common/$name.cpp"; done
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2086
clang++ $flags -I"$root" "$here/extract_json_fuzz.cpp" "$root/agent/extract_json.cpp" $common \
  -o "$out/extract_json_fuzz"
# shellcheck disable=SC2086
finance=""
for name in ledger active_set entry_fields fenwick saved_entry line_form; do
  finance="$finance $root/finance/$name.cpp"
done
# shellcheck disable=SC2086
clang++ $flags -I"$root" "$here/ledger_validate_fuzz.cpp" $finance $common \
  "$root/common/time_util.cpp" -ldate-tz -o "$out/ledger_validate_fuzz"
# shellcheck disable=SC2086
clang++ $flags -I"$root" "$here/sent_match_fuzz.cpp" "$root/agent/sent_match.cpp" $common \
  "$root/common/time_util.cpp" -ldate-tz -o "$out/sent_match_fuzz"
echo "$out/sent_match_fuzz"
echo "$out/extract_json_fuzz"
echo "$out/ledger_validate_fuzz"
