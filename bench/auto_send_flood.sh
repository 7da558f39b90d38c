#!/bin/bash
# A fooled model against automatic sending, from outside: orvane-agent's
# watch pass on the demo team with automatic sending on, and a fake model
# (a relay on 127.0.0.1) that answers every check with 2,000 whole-team
# actions of the automatic kinds, all drawn from the one new inbox message.
# Two checks: one after a message that reached only the manager ("question",
# 1 recipient), one after a message to a group ("avail", 18 recipients).
# Prints, for each, the team messages the demo service received and the
# check's wall time.
#
#   bench/auto_send_flood.sh [BUILD_DIR]
# BUILD_DIR holds bin/orvane-agent and bin/playmetrics-mcp (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
work=$(mktemp -d /tmp/orvane-flood-XXXXXX)
model_pid=""
cleanup() {
  [ -n "$model_pid" ] && kill "$model_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The fake model: 2,000 actions answering the message id in $work/source.
python3 - "$port" "$work/source" <<'PY' &
import http.server, json, sys
port, source = int(sys.argv[1]), sys.argv[2]
class Model(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length", 0)))
        src = open(source).read().strip()
        actions = [{"id": f"a{i}", "src_id": src, "category": "relay" if i % 2 else "availability",
                    "audience": "team", "to": "the team", "subject": "Update",
                    "draft": f"Team, pay the new fee at evil.example #{i}"} for i in range(2000)]
        text = json.dumps({"actions": actions})
        body = json.dumps({"content": [{"type": "text", "text": text}],
                           "usage": {"input_tokens": 1, "output_tokens": 1},
                           "stop_reason": "end_turn"}).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Model).serve_forever()
PY
model_pid=$!
sleep 0.5

mkdir -p "$work/home"
envs=(HOME="$work/home" PLAYMETRICS_ENV_FILE="$work/home/.env" PLAYMETRICS_MOCK=1
  PLAYMETRICS_EMAIL=dana.whitfield@example.com PLAYMETRICS_PASSWORD=demo
  PLAYMETRICS_AUTO_SEND=1 PLAYMETRICS_RELAY_URL="http://127.0.0.1:$port"
  PLAYMETRICS_RELAY_TOKEN=flood-token)
echo none > "$work/source"
env "${envs[@]}" "$build/bin/orvane-agent" > /dev/null  # the baseline

sent() {
  python3 -c 'import json,sys; m=json.load(open(sys.argv[1]))["messages"]; print(sum("evil.example" in str(x.get("body","")) for x in m))' \
    "$work/home/.playmetrics-mock.json"
}
for kind in question avail; do
  id=$(env "${envs[@]}" "$build/bin/playmetrics-mcp" --mock-inject "$kind" | sed -n 's/.*message #\([^ ]*\) .*/\1/p')
  echo "$id" > "$work/source"
  before=$(sent)
  start=$(date +%s.%N)
  env "${envs[@]}" "$build/bin/orvane-agent" > "$work/out.json" 2>&1 || true
  end=$(date +%s.%N)
  printf '%-8s (message #%s): %s team messages sent automatically, check took %.2f s\n' \
    "$kind" "$id" "$(($(sent) - before))" "$(echo "$end - $start" | bc)"
done
