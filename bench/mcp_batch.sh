#!/bin/bash
# Lines that are not one request object, from outside: after "initialize"
# agreed on 2025-03-26, sends the built tool server a batch of two pings, a
# batch of notifications only, an empty batch and the line 42, then a ping,
# and prints each answer line. Exit code 1 unless the batch is answered by an
# array of both answers and the server answered the last ping.
#
#   bench/mcp_batch.sh [PLAYMETRICS_MCP]     (default build/bin/playmetrics-mcp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin/playmetrics-mcp}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work PLAYMETRICS_ENV_FILE=$work/.env PLAYMETRICS_MOCK_FILE=$work/mock.json
answers=$(
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}' \
    '[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}]' \
    '[{"jsonrpc":"2.0","method":"notifications/initialized"}]' \
    '[]' \
    '42' \
    '{"jsonrpc":"2.0","id":3,"method":"ping"}' |
    "$bin" --mock 2> /dev/null | tail -n +2
)
printf '%s\n' "$answers"
batch=no
grep -qx '\[{"jsonrpc": "2.0", "id": 1, "result": {}}, {"jsonrpc": "2.0", "id": 2, "result": {}}\]' \
  <<< "$answers" && batch=yes
echo "batch answered: $batch"
[ "$batch" = yes ] && grep -q '"id": 3, "result"' <<< "$answers"
