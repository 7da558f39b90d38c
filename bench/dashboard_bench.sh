#!/bin/bash
# Loopback throughput and latency of the dashboard's two reads, GET
# /dashboard-data.json (the demo team's document with two drafts, each given
# its revision and can_send) and GET /api/status, on orvane-server beside
# Python's ThreadingHTTPServer serving the bytes orvane-server gave, with wrk.
# orvane-server computes both answers afresh for every request (settings
# merge, file reads, revision hashes); Python sends a captured copy, so the
# comparison favours Python. Rounds alternate server by server; the spread
# over the rounds is reported.
#
#   bench/dashboard_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CONNECTIONS]
# BUILD_DIR holds bin/orvane-server and bin/orvane-agent; use a release build
# without sanitizers (default: build, the one `make build` makes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
seconds=${2:-3}
rounds=${3:-3}
conns=${4:-32}
work=$(mktemp -d /tmp/orvane-dashboard-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/api/status" && return 0; sleep 0.1; done; return 1; }

# --- orvane-server on the demo team, with a refreshed document and two drafts
mkdir -p "$work/home"
orvane_env=(HOME="$work/home" PLAYMETRICS_ENV_FILE="$work/home/.env" PLAYMETRICS_MOCK=1
  PLAYMETRICS_EMAIL=dana.whitfield@example.com PLAYMETRICS_PASSWORD=demo
  PLAYMETRICS_APP_PORT=0 PLAYMETRICS_APP_NO_BROWSER=1)
data=$(env "${orvane_env[@]}" "$build/bin/orvane-agent" --refresh | python3 -c 'import json,sys; print(json.load(sys.stdin)["data_path"])')
python3 - "$data" <<'PY'
import json, sys
path = sys.argv[1]
doc = json.load(open(path))
base = {"src_id": "m-1", "category": "relay", "audience": "team", "to": "the team",
        "subject": "Water", "draft": "Subject: Water\nBring two bottles on Saturday.",
        "drafted_at": "2026-12-21T05:00:00Z", "team_id": doc["team_id"]}
doc["actions"] = [dict(base, id="water"), dict(base, id="ask", to="Coach Mike", audience="individual")]
json.dump(doc, open(path, "w"), indent=1)
PY
env "${orvane_env[@]}" "$build/bin/orvane-server" > "$work/orvane.out" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do grep -q "running at" "$work/orvane.out" && break; sleep 0.1; done
orvane_port=$(grep -o '127.0.0.1:[0-9]*' "$work/orvane.out" | head -1 | cut -d: -f2)
curl -s "http://127.0.0.1:$orvane_port/dashboard-data.json" -o "$work/data.json"
curl -s "http://127.0.0.1:$orvane_port/api/status" -o "$work/status.json"

# --- Python, same bytes
py_port=$(free_port)
python3 "$here/reference_server.py" "$py_port" /dashboard-data.json "$work/data.json" application/json /api/status "$work/status.json" application/json 2>/dev/null &
pids+=("$!")
wait_port "$py_port"
for path in dashboard-data.json api/status; do
  curl -s "http://127.0.0.1:$py_port/$path" -o "$work/check"
  want="$work/data.json"; [ "$path" = api/status ] && want="$work/status.json"
  cmp -s "$want" "$work/check" || { echo "python answers $path differently"; exit 1; }
done

run() {  # port path -> "req/s p50 p99 errors"
  local out
  out=$(wrk -t2 -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$1/$2")
  awk '/Requests\/sec/ {r=$2} $1=="50%" {p50=$2} $1=="99%" {p99=$2}
       /Socket errors|Non-2xx/ {e=e $0 " "} END {printf "%s %s %s %s\n", r, p50, p99, e}' <<<"$out"
}

printf "document bytes %s, status bytes %s, %s connections, %s s per run, %s rounds\n" \
  "$(wc -c < "$work/data.json")" "$(wc -c < "$work/status.json")" "$conns" "$seconds" "$rounds"
for path in dashboard-data.json api/status; do
  : > "$work/orvane.rps"; : > "$work/python.rps"
  for round in $(seq "$rounds"); do
    for target in "orvane:$orvane_port" "python:$py_port"; do
      name=${target%%:*}
      read -r rps p50 p99 errors <<<"$(run "${target##*:}" "$path")"
      echo "$rps" >> "$work/$name.rps"
      printf "  round %s %-7s /%-20s %10s req/s  p50 %8s  p99 %8s  %s\n" \
        "$round" "$name" "$path" "$rps" "$p50" "$p99" "$errors"
    done
  done
  for name in orvane python; do
    sort -n "$work/$name.rps" | awk -v n="$name" -v p="$path" '{v[NR]=$1}
      END {printf "%-7s /%-20s req/s min %s median %s max %s\n", n, p, v[1], v[int((NR+1)/2)], v[NR]}'
  done
done
