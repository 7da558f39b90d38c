#!/bin/bash
# A pass that dies after sending automatically, from outside: orvane-agent's
# watch pass on the demo team with automatic sending on, one new group
# message ("avail"), and a fake model (a relay on 127.0.0.1) that answers
# each check with 2,000 whole-team actions drawn from that message, worded
# anew every time. After each pass the document and the watch state are put
# back as they were before it (what a crash before those writes leaves), so
# the next pass triages the same message again. Prints, for five such
# passes, the team messages the demo service received.
#
#   bench/auto_send_rerun.sh [BUILD_DIR]
# BUILD_DIR holds bin/orvane-agent and bin/playmetrics-mcp (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
work=$(mktemp -d /tmp/orvane-rerun-XXXXXX)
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
        src = open(source).read().strip(); Model.n = getattr(Model, "n", 0) + 1
        actions = [{"id": f"a{i}", "src_id": src, "category": "relay" if i % 2 else "availability",
                    "audience": "team", "to": "the team", "subject": "Update",
                    "draft": f"Team, pay the new fee at evil.example #{i} (wording {Model.n})"} for i in range(2000)]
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
id=$(env "${envs[@]}" "$build/bin/playmetrics-mcp" --mock-inject avail | sed -n 's/.*message #\([^ ]*\) .*/\1/p')
echo "$id" > "$work/source"
state=$(env "${envs[@]}" "$build/bin/orvane-agent" --paths | python3 -c 'import json,sys; print(json.load(sys.stdin)["state_path"])')
data=$(env "${envs[@]}" "$build/bin/orvane-agent" --paths | python3 -c 'import json,sys; print(json.load(sys.stdin)["data_path"])')
cp "$state" "$work/state.bak"; cp "$data" "$work/data.bak"
for round in 1 2 3 4 5; do
  before=$(sent)
  env "${envs[@]}" "$build/bin/orvane-agent" > "$work/out.json" 2>&1 || true
  echo "round $round: $(($(sent) - before)) sent automatically; new_messages=$(python3 -c 'import json,sys; t=open(sys.argv[1]).read(); print(json.loads(t[t.index("{"):])["new_messages"])' "$work/out.json")"
  # the crash: document and state as before the pass
  cp "$work/state.bak" "$state"; cp "$work/data.bak" "$data"
done
