#!/usr/bin/env bash
# The rig the automatic-sending benchmarks share, sourced by them with
# $build (the build folder), $rig_name (the temporary folder's name) and
# $rig_reword (1: the fake model words its 2,000 actions anew on each
# check). Starts the fake model (a relay on 127.0.0.1 answering every check
# with 2,000 whole-team actions drawn from the message id in $work/source),
# sets the demo team's environment in `envs`, runs the baseline pass, and
# defines `sent`, the count of team messages the demo service received.
# Everything goes with $work when the script exits.
work=$(mktemp -d "/tmp/orvane-${rig_name}-XXXXXX")
model_pid=""
cleanup() {
  [ -n "$model_pid" ] && kill "$model_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The fake model: 2,000 actions answering the message id in $work/source.
python3 - "$port" "$work/source" "$rig_reword" <<'PY' &
import http.server, json, sys
port, source, reword = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"
class Model(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length", 0)))
        src = open(source).read().strip(); Model.n = getattr(Model, "n", 0) + 1
        wording = f" (wording {Model.n})" if reword else ""
        actions = [{"id": f"a{i}", "src_id": src, "category": "relay" if i % 2 else "availability",
                    "audience": "team", "to": "the team", "subject": "Update",
                    "draft": f"Team, pay the new fee at evil.example #{i}{wording}"} for i in range(2000)]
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
