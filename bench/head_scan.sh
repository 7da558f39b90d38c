#!/bin/bash
# A 64 KiB head of 32,000 short lines ("x\n") sent to orvane-server one byte
# per write (TCP_NODELAY), a write every PACE_US microseconds (default 100,
# slow enough that the server reads most bytes on their own): the time until
# its answer and the server's CPU time for it. Sent as fast as possible
# (PACE_US=0), bytes pile up between reads and hide the cost of each scan. The builds take turns, ROUNDS rounds (default 3); medians with
# the lowest and highest round. The exchange alone, a byte per read, is
# bench/head_scan_bench.cpp.
#
#   bench/head_scan.sh BUILD_DIR...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
rounds=${ROUNDS:-3}
pace=${PACE_US:-100}
work=$(mktemp -d /tmp/orvane-head-bench-XXXXXX)
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/server_common.sh"
ticks=$(getconf CLK_TCK)

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for round in $(seq "$rounds"); do
  for build in "$@"; do
    start_server "$build"
    sleep 0.3
    before=$(cpu_ticks "$server_pid")
    wall_ms=$(/usr/bin/python3 - "$server_port" "$pace" <<'PY'
import socket, sys, time
port, pace = int(sys.argv[1]), float(sys.argv[2]) / 1e6
head = b"GET / HTTP/1.1\r\n" + b"x\n" * 32000 + b"\n"
s = socket.create_connection(("127.0.0.1", port), timeout=600)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
began = time.monotonic()
next_at = time.monotonic()
for i in range(len(head)):
    while time.monotonic() < next_at:
        pass
    s.send(head[i:i + 1])
    next_at += pace
answer = b""
while chunk := s.recv(65536):
    answer += chunk
took = (time.monotonic() - began) * 1000
if not answer.startswith(b"HTTP/1.0 400"):
    sys.exit(f"unexpected answer: {answer[:60]!r}")
print(f"{took:.0f}")
PY
)
    after=$(cpu_ticks "$server_pid")
    echo "$wall_ms $(( (after - before) * 1000 / ticks ))" >> "$work/rows.$(basename "$build")"
    stop_server
  done
done
for build in "$@"; do
  rows="$work/rows.$(basename "$build")"
  printf "%-12s answer after %6s ms (%s-%s), server CPU %6s ms (%s-%s)\n" "$(basename "$build")" \
    "$(cut -d' ' -f1 "$rows" | median)" "$(cut -d' ' -f1 "$rows" | sort -n | head -1)" \
    "$(cut -d' ' -f1 "$rows" | sort -n | tail -1)" "$(cut -d' ' -f2 "$rows" | median)" \
    "$(cut -d' ' -f2 "$rows" | sort -n | head -1)" "$(cut -d' ' -f2 "$rows" | sort -n | tail -1)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
