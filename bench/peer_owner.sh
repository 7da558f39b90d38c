#!/bin/bash
# Who orvane-server serves, and what checking it costs:
#   1. another user of the computer (a process running as uid 65534) asks
#      for the dashboard page, the setup page with its token, and a
#      token-carrying POST /api/refresh: how many of the 3 get any answer
#      (goal: 0);
#   2. GET /setup at 32 connections with wrk (one connection per request, so
#      one owner lookup each): req/s, p50 and p99 latency and CPU per
#      request, the builds taking turns ROUNDS rounds (default 5) of SECONDS
#      (default 5) each; medians with the lowest and highest round. Goal: no
#      difference beyond the spread between a build without the check and
#      one with it.
#
#   bench/peer_owner.sh BUILD_DIR...   (run as root, to switch users)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_ROUND:-5}
work=$(mktemp -d /tmp/orvane-peer-bench-XXXXXX)
chmod 755 "$work"
cleanup() {
  stop_server
  for pid in "${pids[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/server_common.sh"
ticks=$(getconf CLK_TCK)
pids=()

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for build in "$@"; do
  start_server "$build"
  let_in=$(setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - "$server_port" <<'PY'
import socket, sys
port = int(sys.argv[1])
def ask(request):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(request.encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
        s.close()
        return data
    except OSError:
        return b""
host = f"Host: 127.0.0.1:{port}\r\n"
answers = [ask(f"GET /dashboard.html HTTP/1.0\r\n{host}\r\n")]
page = ask(f"GET /setup HTTP/1.0\r\n{host}\r\n")
answers.append(page)
token = page.split(b'__HALVIK_TOKEN="')[1].split(b'"')[0].decode() if b"__HALVIK_TOKEN" in page else ""
answers.append(ask(f"POST /api/refresh HTTP/1.0\r\n{host}Content-Type: application/json\r\n"
                   f"X-Halvik-Token: {token}\r\nContent-Length: 2\r\n\r\n{{}}"))
print(sum(1 for a in answers if a))
PY
)
  echo "$(basename "$build"): another user's requests let in: $let_in of 3"
  stop_server
done

# All builds serve at once; the wrk rounds take turns.
targets=()
for build in "$@"; do
  start_server "$build"
  pids+=("$server_pid")
  targets+=("$(basename "$build"):$server_port:$server_pid")
  mv "$work/server.out" "$work/server.$server_pid.out"
  server_pid=
done
for target in "${targets[@]}"; do : > "$work/rows.${target%%:*}"; done
n=${#targets[@]}
for round in $(seq "$rounds"); do
  for i in $(seq 0 $((n - 1))); do
    IFS=: read -r name port pid <<<"${targets[$(( (i + round) % n ))]}"
    before=$(cpu_ticks "$pid")
    out=$(wrk -t2 -c32 -d"${seconds}s" --latency "http://127.0.0.1:$port/setup")
    after=$(cpu_ticks "$pid")
    awk -v cpu=$((after - before)) -v hz="$ticks" '
      function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1e6; return v }
      /requests in/ { requests = $1 }
      /Requests\/sec/ { rps = $2 }
      $1 == "50%" { p50 = us($2) }
      $1 == "99%" { p99 = us($2) }
      END { printf "%.0f %.0f %.0f %.1f\n", rps, p50, p99, requests ? cpu / hz * 1e6 / requests : 0 }' \
      <<<"$out" >> "$work/rows.$name"
  done
done
for target in "${targets[@]}"; do
  rows="$work/rows.${target%%:*}"
  printf "%-12s 32 conns  %7s req/s (%s-%s)  p50 %5s us  p99 %6s us  %5s us CPU/req\n" \
    "${target%%:*}" "$(cut -d' ' -f1 "$rows" | median)" "$(cut -d' ' -f1 "$rows" | sort -n | head -1)" \
    "$(cut -d' ' -f1 "$rows" | sort -n | tail -1)" "$(cut -d' ' -f2 "$rows" | median)" \
    "$(cut -d' ' -f3 "$rows" | median)" "$(cut -d' ' -f4 "$rows" | median)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
