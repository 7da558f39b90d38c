#!/bin/bash
# Loopback throughput, latency and CPU per request of the dashboard's two
# reads, GET /api/status and GET /dashboard-data.json, on orvane-server beside
# Python's ThreadingHTTPServer (bench/reference_server.py) serving the very
# bytes orvane-server gave, nginx serving them as files (one worker, no
# keep-alive: the floor of a loopback request here), and optionally a second
# orvane-server build (PEER_BUILD, e.g. one made from an earlier commit),
# measured with wrk:
#   - demo: the demo team's document with two drafts (each served with its
#     revision and can_send), and the status object;
#   - large: the same document with its events repeated to about LARGE_MB
#     megabytes as stored (default 9) and 200 drafts.
# The targets alternate round by round (the order rotates); each row gives the
# median over the rounds of req/s (lowest and highest round), p50 and p99
# latency and the server's CPU time per request (user + system of all its
# threads, from /proc; lowest and highest round), then the ratios of the
# medians. The servers run with the account's e-mail but no password, so no
# background refresh rewrites the document while it is measured. The machine
# load before and after is printed; on a shared machine it says how far the
# figures can be trusted.
#
#   bench/dashboard_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CONNECTIONS] [PEER_BUILD]
# BUILD_DIR holds bin/orvane-server and bin/orvane-agent; use release builds
# without sanitizers (default: build, the one `make build` makes). Goals:
# status <= 50 us CPU per request at 32 connections; the large document >= 0.5x
# Python; the demo document no slower than the earlier build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
seconds=${2:-3}
rounds=${3:-3}
conns=${4:-32}
peer_build=${5:-}
large_mb=${LARGE_MB:-9}
work=$(mktemp -d /tmp/orvane-dashboard-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/api/status" && return 0; sleep 0.1; done; return 1; }
# User + system ticks of processes, their ended threads included (Python
# starts a thread per request).
cpu_ticks() {  # pid...
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $seconds s rounds x $rounds, $conns connections"

# --- one home per store: the demo team refreshed, with two drafts; the large one inflated
account=(PLAYMETRICS_MOCK=1 PLAYMETRICS_EMAIL=dana.whitfield@example.com)
make_home() {  # dir kind
  mkdir -p "$1"
  local data
  data=$(env -i PATH="$PATH" HOME="$1" PLAYMETRICS_ENV_FILE="$1/.env" "${account[@]}" \
    PLAYMETRICS_PASSWORD=demo "$build/bin/orvane-agent" --refresh |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["data_path"])')
  python3 - "$data" "$2" "$large_mb" <<'PY'
import json, sys
path, kind, mb = sys.argv[1], sys.argv[2], float(sys.argv[3])
doc = json.load(open(path))
base = {"src_id": "m-1", "category": "relay", "audience": "team", "to": "the team",
        "subject": "Water", "draft": "Subject: Water\nBring two bottles on Saturday.",
        "drafted_at": "2026-12-21T05:00:00Z", "team_id": doc["team_id"]}
doc["actions"] = [dict(base, id="water"), dict(base, id="ask", to="Coach Mike", audience="individual")]
if kind == "large":
    events = doc.get("events") or [{}]
    doc["actions"] = [dict(base, id=f"d{i}", draft=f"Draft {i}: bring two bottles.") for i in range(200)]
    def inflate(n):
        doc["events"] = [dict(events[i % len(events)], id=f"{events[i % len(events)].get('id', '')}-{i}")
                         for i in range(n)]
        return len(json.dumps(doc, indent=1))
    n = 1000
    n = int(n * mb * 1e6 / inflate(n))  # sized once, then measured again
    inflate(int(n * mb * 1e6 / inflate(n)))
json.dump(doc, open(path, "w"), indent=1)
PY
  wc -c < "$data" > "$1.stored-bytes"
}
make_home "$work/demo" demo
make_home "$work/large" large

start_server() {  # bin_dir home -> sets port, pid
  local out="$2/server-$RANDOM.out"
  env -i PATH="$PATH" HOME="$2" PLAYMETRICS_ENV_FILE="$2/.env" "${account[@]}" \
    PLAYMETRICS_APP_PORT=0 PLAYMETRICS_APP_NO_BROWSER=1 "$1/bin/orvane-server" > "$out" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do grep -q "running at" "$out" && break; sleep 0.1; done
  port=$(grep -o '127.0.0.1:[0-9]*' "$out" | head -1 | cut -d: -f2)
}

# Targets: name:port:pids (comma-separated). The Python servers serve what the new build gave.
targets=()
for store in demo large; do
  start_server "$build" "$work/$store"
  targets+=("orvane-$store:$port:$pid")
  curl -s "http://127.0.0.1:$port/dashboard-data.json" -o "$work/$store.data.json"
  curl -s "http://127.0.0.1:$port/api/status" -o "$work/$store.status.json"
  if [ -n "$peer_build" ]; then
    start_server "$peer_build" "$work/$store"
    targets+=("earlier-$store:$port:$pid")
    for kind in data status; do
      path=dashboard-data.json; [ "$kind" = status ] && path=api/status
      curl -s "http://127.0.0.1:$port/$path" -o "$work/check"
      cmp -s "$work/$store.$kind.json" "$work/check" ||
        { echo "the earlier build answers /$path differently on the $store store"; exit 1; }
    done
  fi
  py_port=$(free_port)
  python3 "$here/reference_server.py" "$py_port" /dashboard-data.json "$work/$store.data.json" \
    application/json /api/status "$work/$store.status.json" application/json 2>/dev/null &
  pids+=("$!")
  targets+=("python-$store:$py_port:$!")
  wait_port "$py_port"
done
# nginx (one worker, keep-alive off) serving the demo store's two answers as
# files: the floor of a loopback request on this machine at this load.
if command -v nginx > /dev/null; then
  ng_port=$(free_port)
  mkdir -p "$work/nginx/logs" "$work/www/api"
  cp "$work/demo.data.json" "$work/www/dashboard-data.json"
  cp "$work/demo.status.json" "$work/www/api/status"
  chmod -R a+rX "$work/www" && chmod a+x "$work"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/logs/error.log crit;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  server_tokens off;
  keepalive_timeout 0;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$ng_port backlog=4096;
    root $work/www;
    add_header Cache-Control no-store always;
    add_header X-Content-Type-Options nosniff always;
    add_header X-Frame-Options DENY always;
    add_header Referrer-Policy no-referrer always;
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  ng_pid=$!
  pids+=("$ng_pid")
  wait_port "$ng_port"
  targets+=("nginx-demo:$ng_port:$ng_pid,$(pgrep -P "$ng_pid" | tr '\n' ',' | sed 's/,$//')")
fi
printf "answers: demo document %s bytes, large document %s bytes (%s stored), status %s bytes\n" \
  "$(wc -c < "$work/demo.data.json")" "$(wc -c < "$work/large.data.json")" \
  "$(cat "$work/large.stored-bytes")" "$(wc -c < "$work/demo.status.json")"

# One wrk run: "rps p50_us p99_us cpu_us_per_request errors".
measure() {  # port path pid
  local before after out
  before=$(cpu_ticks ${3//,/ })
  out=$(wrk -t2 -c"$conns" -d"${seconds}s" --timeout 10s --latency "http://127.0.0.1:$1/$2")
  after=$(cpu_ticks ${3//,/ })
  awk -v cpu=$((after - before)) -v hz="$ticks" '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1e6; return v }
    /requests in/ { requests = $1 }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = us($2) }
    $1 == "99%" { p99 = us($2) }
    /Socket errors|Non-2xx/ { errors = errors $0 ";" }
    END { printf "%.1f %.0f %.0f %.1f %s\n", rps, p50, p99, requests ? cpu / hz * 1e6 / requests : 0, errors == "" ? "-" : errors }' <<<"$out"
}

compare() {  # store path
  local store=$1 path=$2 mine=() round i n
  for t in "${targets[@]}"; do [[ $t == *-"$store":* ]] && mine+=("$t"); done
  n=${#mine[@]}
  for t in "${mine[@]}"; do : > "$work/rows.${t%%:*}"; done
  for round in $(seq "$rounds"); do
    for i in $(seq 0 $((n - 1))); do
      IFS=: read -r name port pid <<<"${mine[$(( (i + round) % n ))]}"
      measure "$port" "$path" "$pid" >> "$work/rows.$name"
    done
  done
  for t in "${mine[@]}"; do
    local name=${t%%:*} rows="$work/rows.${t%%:*}"
    printf "%-15s /%-20s %9s req/s (%s-%s)  p50 %7s us  p99 %7s us  %8s us CPU/req (%s-%s)  %s\n" \
      "$name" "$path" "$(cut -d' ' -f1 "$rows" | median)" "$(cut -d' ' -f1 "$rows" | sort -g | head -1)" \
      "$(cut -d' ' -f1 "$rows" | sort -g | tail -1)" "$(cut -d' ' -f2 "$rows" | median)" \
      "$(cut -d' ' -f3 "$rows" | median)" "$(cut -d' ' -f4 "$rows" | median)" \
      "$(cut -d' ' -f4 "$rows" | sort -g | head -1)" "$(cut -d' ' -f4 "$rows" | sort -g | tail -1)" \
      "$(cut -d' ' -f5- "$rows" | sort -u | tr '\n' ' ')"
    cut -d' ' -f1 "$rows" | median > "$work/median.$name"
  done
  local ours theirs
  ours=$(cat "$work/median.orvane-$store")
  for other in python earlier nginx; do
    [ -f "$work/median.$other-$store" ] || continue
    theirs=$(cat "$work/median.$other-$store")
    awk -v a="$ours" -v b="$theirs" -v o="$other" -v p="$path" -v s="$store" \
      'BEGIN {printf "  %s /%s: orvane = %.2fx %s\n", s, p, (b > 0 ? a / b : 0), o}'
  done
  rm -f "$work"/median.*
}

compare demo api/status
compare demo dashboard-data.json
compare large dashboard-data.json
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
