#!/bin/bash
# Loopback throughput and latency of orvane-server against Python's
# ThreadingHTTPServer and nginx (one worker, keep-alive off), all answering
# the same bytes, with wrk:
#   - GET /setup (the setup page with its token script), and
#   - a refused request (a Host that is not the bound address: 403 JSON),
# each at 32 connections and at 1 connection; plus orvane-server's idle RSS.
#
#   bench/server_bench.sh [BUILD_DIR] [SECONDS]
# BUILD_DIR holds bin/orvane-server; use a release build without sanitizers
# (default: build, the one `make build` makes). Targets: >= 10x Python at 32 connections,
# p99 < 2 ms at 32, within 2x of nginx, idle RSS < 10 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
seconds=${2:-5}
work=$(mktemp -d /tmp/orvane-server-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done; return 1; }

# --- orvane-server
mkdir -p "$work/home"
HOME="$work/home" PLAYMETRICS_ENV_FILE="$work/home/.env" PLAYMETRICS_APP_PORT=0 \
  PLAYMETRICS_APP_NO_BROWSER=1 "$build/bin/orvane-server" > "$work/orvane.out" 2>&1 &
orvane_pid=$!
pids+=("$orvane_pid")
for _ in $(seq 100); do grep -q "running at" "$work/orvane.out" && break; sleep 0.1; done
orvane_port=$(grep -o '127.0.0.1:[0-9]*' "$work/orvane.out" | head -1 | cut -d: -f2)
sleep 1
idle_rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$orvane_pid/status")
curl -s "http://127.0.0.1:$orvane_port/setup" -o "$work/page.html"

# --- Python, same bytes
py_port=$(free_port)
python3 "$here/server_python.py" "$py_port" "$work/page.html" 2>/dev/null &
pids+=("$!")
wait_port "$py_port"

# --- nginx, same bytes: one worker, no keep-alive
ng_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/www"
cp "$work/page.html" "$work/www/setup"
chmod a+rx "$work" "$work/www" && chmod a+r "$work/www/setup"  # the nginx worker may run as another user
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
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$ng_port;
    root $work/www;
    add_header Cache-Control no-store always;
    add_header X-Content-Type-Options nosniff always;
    add_header X-Frame-Options DENY always;
    add_header Referrer-Policy no-referrer always;
    location = /setup {
      if (\$http_host !~ "^(127\\.0\\.0\\.1|localhost):$ng_port\$") {
        return 403 '{"ok": false, "error": "Untrusted request origin."}';
      }
      default_type "text/html; charset=utf-8";
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")
wait_port "$ng_port"

# Checks the three answer the same bodies before measuring.
for port in "$orvane_port" "$py_port" "$ng_port"; do
  curl -s "http://127.0.0.1:$port/setup" -o "$work/check.html"
  cmp -s "$work/page.html" "$work/check.html" || { echo "page differs on $port"; head -c 300 "$work/check.html"; exit 1; }
  refusal=$(curl -s -H "Host: elsewhere:1" "http://127.0.0.1:$port/setup")
  [ "$refusal" = '{"ok": false, "error": "Untrusted request origin."}' ] || { echo "refusal differs on $port: $refusal"; exit 1; }
done

# wrk prints latency percentiles with --latency; pull req/s, p50, p99.
measure() {  # name port connections label [wrk options...]
  local name=$1 port=$2 conns=$3 label=$4
  shift 4
  local out
  out=$(wrk -t"$(( conns < 2 ? 1 : 2 ))" -c"$conns" -d"${seconds}s" --latency "$@" "http://127.0.0.1:$port/setup")
  local rps p50 p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors|Non-2xx/ {printf "%s ", $0}' <<<"$out")
  printf "%-8s %-7s %5s conns  %10s req/s  p50 %8s  p99 %8s  %s\n" "$name" "$label" "$conns" "$rps" "$p50" "$p99" "$errors"
}

printf "orvane-server idle RSS: %s kB\n" "$idle_rss_kb"
printf "page bytes: %s\n" "$(wc -c < "$work/page.html")"
for conns in 32 1; do
  for target in "orvane:$orvane_port" "python:$py_port" "nginx:$ng_port"; do
    name=${target%%:*}
    port=${target##*:}
    measure "$name" "$port" "$conns" "setup"
    measure "$name" "$port" "$conns" "403" -H "Host: elsewhere:1"
  done
done
