#!/bin/bash
# Credentials hidden by name, from outside: gives the demo team record eleven
# credential-shaped members (each with its own secret value), asks the built
# tool server for it through the raw request tool, and counts how many of the
# eleven secrets stayed out of the answer. Exit code 1 unless all did.
#
#   bench/hidden_names.sh [PLAYMETRICS_MCP]     (default build/bin/playmetrics-mcp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin/playmetrics-mcp}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work PLAYMETRICS_ENV_FILE=$work/.env PLAYMETRICS_MOCK_FILE=$work/mock.json
call='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"playmetrics_api","arguments":{"method":"GET","path":"/teams/1"}}}'
init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}'
printf '%s\n%s\n' "$init" "$call" | "$bin" --mock > /dev/null 2>&1  # seeds the demo file
python3 - "$work/mock.json" <<'PY'
import json, sys
path = sys.argv[1]
state = json.load(open(path))
names = ["session_token", "refresh_token", "id_token", "api_key", "apiKey", "Token",
         "PASSWORD", "sessionToken", "secret", "authorization", "cookie"]
for i, name in enumerate(names):
    state["team"][name] = "s3cr3t-%02d" % i
json.dump(state, open(path, "w"))
PY
answer=$(printf '%s\n%s\n' "$init" "$call" | "$bin" --mock 2> /dev/null)
shown=0
for i in $(seq -w 0 10); do
  if grep -q "s3cr3t-$i" <<< "$answer"; then shown=$((shown + 1)); fi
done
echo "hidden: $((11 - shown)) of 11"
[ "$shown" -eq 0 ]
