#!/bin/bash
# Loopback throughput, latency and CPU per request of orvane-server (demo
# mode) against Python's ThreadingHTTPServer (listen backlog 128) and nginx
# (one worker, keep-alive off), all answering GET /setup with the same bytes,
# measured with wrk:
#   1. shared cores: the three alternate round by round (the order rotates),
#      ROUNDS rounds of SECONDS each at 1, 32 and 256 connections;
#   2. per core: orvane-server and nginx each pinned to one core with taskset
#      (wrk on other cores), alternating, at 32 connections;
#   3. memory: orvane-server's RSS when idle, with 2,000 idle connections
#      (silent ones, which the server does not take before their first byte,
#      then ones that sent the start of a head), and with 500 unfinished 2 MB
#      finance POSTs, each closed again.
# Each row gives the median over the rounds of req/s (with the lowest and
# highest round), p50 and p99 latency, and CPU time per request (the server's
# user + system time over its requests, all its threads or processes).
# orvane-server runs under `ulimit -n 1024`, the usual desktop limit.
#
#   bench/server_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [PEER_BUILD]
# BUILD_DIR holds bin/orvane-server; use a release build without sanitizers
# (default: build, the one `make build` makes). PEER_BUILD, when given, holds
# another orvane-server (an earlier commit's) that joins the per-core rounds. Goals: >= 10x Python, within
# 2x of nginx per core, p99 < 2 ms at 32 connections on a quiet machine, idle
# RSS < 10 MB and < 12 MB after the idle connections.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
seconds=${2:-10}
rounds=${3:-3}
peer_build=${4:-}
work=$(mktemp -d /tmp/orvane-server-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)
cores=$(nproc)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done; return 1; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# User + system ticks of a process and its children's threads (all tasks).
cpu_ticks() {  # pid...
  local total=0 pid t
  for pid in "$@"; do
    for t in /proc/"$pid"/task/*/stat; do
      total=$((total + $(awk '{print $14 + $15}' "$t" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}

start_orvane() {  # [taskset prefix...]: sets orvane_pid, orvane_port
  mkdir -p "$work/home"
  : > "$work/orvane.out"
  (ulimit -n 1024
   exec env -i PATH="$PATH" HOME="$work/home" PLAYMETRICS_ENV_FILE="$work/home/.env" \
     PLAYMETRICS_MOCK=1 PLAYMETRICS_MOCK_FILE="$work/home/mock-store.json" \
     HALVIK_FINANCE_DB="$work/home/finance.sqlite3" PLAYMETRICS_APP_PORT=0 \
     PLAYMETRICS_APP_NO_BROWSER=1 "$@" "${server_bin:-$build/bin/orvane-server}") > "$work/orvane.out" 2>&1 &
  orvane_pid=$!
  pids+=("$orvane_pid")
  for _ in $(seq 100); do grep -q "running at" "$work/orvane.out" && break; sleep 0.1; done
  orvane_port=$(grep -o '127.0.0.1:[0-9]*' "$work/orvane.out" | head -1 | cut -d: -f2)
}

start_nginx() {  # [taskset prefix...]: sets ng_pid (master), ng_port
  ng_port=$(free_port)
  rm -rf "$work/nginx" && mkdir -p "$work/nginx/logs"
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
    listen 127.0.0.1:$ng_port backlog=4096;
    root $work/www;
    add_header Cache-Control no-store always;
    add_header X-Content-Type-Options nosniff always;
    add_header X-Frame-Options DENY always;
    add_header Referrer-Policy no-referrer always;
    location = /setup {
      default_type "text/html; charset=utf-8";
    }
  }
}
CONF
  "$@" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  ng_pid=$!
  pids+=("$ng_pid")
  wait_port "$ng_port"
}

# Every process of nginx: the master and its worker.
nginx_pids() { echo "$ng_pid" $(pgrep -P "$ng_pid" || true); }

# One wrk round; prints "rps p50_us p99_us cpu_us_per_request errors".
measure() {  # port connections wrk_cpus pid...
  local port=$1 conns=$2 wrk_cpus=$3
  shift 3
  local before after out
  before=$(cpu_ticks "$@")
  out=$(taskset -c "$wrk_cpus" wrk -t"$(( conns < 2 ? 1 : 2 ))" -c"$conns" -d"${seconds}s" \
        --latency "http://127.0.0.1:$port/setup")
  after=$(cpu_ticks "$@")
  awk -v cpu=$((after - before)) -v hz="$ticks" '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1e6; return v }
    /requests in/ { requests = $1 }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = us($2) }
    $1 == "99%" { p99 = us($2) }
    /Socket errors|Non-2xx/ { errors = errors $0 ";" }
    END { printf "%.0f %.0f %.0f %.1f %s\n", rps, p50, p99, requests ? cpu / hz * 1e6 / requests : 0, errors == "" ? "-" : errors }' <<<"$out"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs `rounds` rounds alternating the named targets; prints one row each.
compare() {  # label connections target... (target = name:port:wrk_cpus:pid[,pid])
  local label=$1 conns=$2
  shift 2
  local targets=("$@") round i n=${#targets[@]}
  for target in "${targets[@]}"; do : > "$work/rows.${target%%:*}"; done
  for round in $(seq "$rounds"); do
    for i in $(seq 0 $((n - 1))); do
      local target=${targets[$(( (i + round) % n ))]}
      IFS=: read -r name port wrk_cpus pidlist <<<"$target"
      measure "$port" "$conns" "$wrk_cpus" ${pidlist//,/ } >> "$work/rows.$name"
    done
  done
  for target in "${targets[@]}"; do
    local name=${target%%:*} rows="$work/rows.${target%%:*}"
    printf "%-10s %-9s %4s conns  %7s req/s (%s-%s)  p50 %6s us  p99 %6s us  %6s us CPU/req  %s\n" \
      "$name" "$label" "$conns" \
      "$(cut -d' ' -f1 "$rows" | median)" "$(cut -d' ' -f1 "$rows" | sort -n | head -1)" \
      "$(cut -d' ' -f1 "$rows" | sort -n | tail -1)" \
      "$(cut -d' ' -f2 "$rows" | median)" "$(cut -d' ' -f3 "$rows" | median)" \
      "$(cut -d' ' -f4 "$rows" | median)" "$(cut -d' ' -f5- "$rows" | sort -u | tr '\n' ' ')"
  done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores; $seconds s rounds x $rounds"

# --- 1. shared cores
start_orvane
sleep 1
idle_rss_kb=$(rss_kb "$orvane_pid")
curl -s "http://127.0.0.1:$orvane_port/setup" -o "$work/page.html"
mkdir -p "$work/www" && cp "$work/page.html" "$work/www/setup"
chmod a+rx "$work" "$work/www" && chmod a+r "$work/www/setup"  # the nginx worker may run as another user

py_port=$(free_port)
python3 "$here/reference_server.py" "$py_port" /setup "$work/page.html" "text/html; charset=utf-8" 2>/dev/null &
py_pid=$!
pids+=("$py_pid")
wait_port "$py_port"
start_nginx

for port in "$orvane_port" "$py_port" "$ng_port"; do
  curl -s "http://127.0.0.1:$port/setup" -o "$work/check.html"
  cmp -s "$work/page.html" "$work/check.html" || { echo "page differs on $port"; exit 1; }
done
printf "page bytes: %s\n" "$(wc -c < "$work/page.html")"
all_cpus="0-$((cores - 1))"
for conns in 1 32 256; do
  compare shared "$conns" "orvane:$orvane_port:$all_cpus:$orvane_pid" \
    "python:$py_port:$all_cpus:$py_pid" "nginx:$ng_port:$all_cpus:$(nginx_pids | tr ' ' ',')"
done
kill "$py_pid" "$ng_pid" "$orvane_pid" 2>/dev/null || true
wait "$py_pid" "$ng_pid" "$orvane_pid" 2>/dev/null || true

# --- 2. per core: each server on core 1, wrk on cores 2 and 3
peer=()
if [ -n "$peer_build" ]; then
  server_bin="$peer_build/bin/orvane-server" start_orvane taskset -c 1
  peer=("earlier:$orvane_port:2-3:$orvane_pid")
  peer_pid=$orvane_pid
fi
start_orvane taskset -c 1
start_nginx taskset -c 1
for port in "$orvane_port" "$ng_port"; do wait_port "$port"; done
for conns in 1 32; do
  compare "one core" "$conns" "orvane:$orvane_port:2-3:$orvane_pid" \
    "nginx:$ng_port:2-3:$(nginx_pids | tr ' ' ',')" "${peer[@]}"
done
kill "$ng_pid" ${peer_pid:-} 2>/dev/null || true

# --- 3. memory: idle, after 2,000 idle connections, after 500 unfinished 2 MB POSTs
printf "orvane-server RSS: idle %s kB" "$idle_rss_kb"
token=$(curl -s "http://127.0.0.1:$orvane_port/setup" | grep -o '__HALVIK_TOKEN="[^"]*"' | cut -d'"' -f2)
python3 - "$orvane_port" "$token" "$orvane_pid" <<'PY'
import socket, sys, time
port, token, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def rss():
    return next(l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS"))
def get_ok():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(f"GET /setup HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return data.startswith(b"HTTP/1.0 200")
for kind, start in (("idle", b""), ("started-head", b"GET /setup HTTP/1.1\r\n")):
    socks = []
    for _ in range(2000):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            if start:
                s.sendall(start)
            socks.append(s)
        except OSError:
            pass
    time.sleep(0.5)
    began = time.monotonic()
    ok = get_ok()
    took = (time.monotonic() - began) * 1000
    during = rss()
    for s in socks:
        s.close()
    time.sleep(2)
    print(f", with 2,000 {kind} connections {during} kB (a GET among them: {'answered' if ok else 'FAILED'} in {took:.1f} ms), after they closed {rss()} kB", end="")
body = 2_000_000
head = (f"POST /api/finance HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
        f"X-Halvik-Token: {token}\r\nContent-Length: {body}\r\n\r\n").encode()
socks = []
piece = b"x" * (1 << 16)
for _ in range(500):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(head + b'{"a": "')
    socks.append(s)
for _ in range((body - 1_000_000) // len(piece)):
    for s in socks:
        s.sendall(piece)
time.sleep(1)
peak = rss()
for s in socks:
    s.close()
time.sleep(3)
print(f", with 500 unfinished 2 MB POSTs {peak} kB, after they closed {rss()} kB")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
