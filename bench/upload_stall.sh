#!/bin/bash
# Stalled uploads against orvane-server (demo mode, `ulimit -n 1024`, the
# usual desktop limit): COUNT connections with the session token each start a
# 2 MB POST /api/finance, send 1 MB of it and stall. Meanwhile a GET /setup
# goes out every 100 ms and the server's RSS is sampled every 50 ms. After
# STALL seconds the uploads are closed and the RSS is read again 3 s later.
# Goals: every GET answered within 1 s, peak RSS under 200 MB, under 16 MB
# after.
#
#   bench/upload_stall.sh [BUILD_DIR...]   (default: build)
# With several build folders (a before and an after, say) they take turns,
# ROUNDS rounds (default 3), each printing one line; then the medians and
# spreads per build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -eq 0 ] && set -- "$root/build"
rounds=${ROUNDS:-3}
count=${COUNT:-600}
stall=${STALL:-12}
work=$(mktemp -d /tmp/orvane-upload-bench-XXXXXX)
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/server_common.sh"

one_round() {  # build label
  start_server "$1"
  sleep 0.5
  /usr/bin/python3 - "$server_port" "$server_pid" "$count" "$stall" "$2" <<'PY'
import resource, socket, statistics, sys, threading, time
port, pid, count, stall, label = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1024), hard))

def rss_kb():
    with open(f"/proc/{pid}/status") as f:
        return int(next(l.split()[1] for l in f if l.startswith("VmRSS")))

def get(path):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return data

token = get("/setup").split(b'__HALVIK_TOKEN="')[1].split(b'"')[0].decode()
done = False
peak = [rss_kb()]
def sample():
    while not done:
        peak[0] = max(peak[0], rss_kb())
        time.sleep(0.05)
latencies, failures, errors = [], [0], [0]
def probe():
    while not done:
        began = time.monotonic()
        try:
            ok = get("/setup").startswith(b"HTTP/1.0 200")
        except OSError:
            ok = False
            errors[0] += 1
        took = time.monotonic() - began
        if ok and took <= 1.0:
            latencies.append(took * 1000)
        else:
            failures[0] += 1
        time.sleep(0.1)
threads = [threading.Thread(target=sample), threading.Thread(target=probe)]
for t in threads:
    t.start()

body = 2_000_000
head = (f"POST /api/finance HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
        f"X-Halvik-Token: {token}\r\nContent-Length: {body}\r\n\r\n").encode()
socks, refused = [], 0
for _ in range(count):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(head + b'{"a": "')
        s.setblocking(False)
        socks.append([s, 0])
    except OSError:
        refused += 1
piece = b"x" * (1 << 16)
target = 1_000_000
deadline = time.monotonic() + 20
while time.monotonic() < deadline and any(sent < target for _, sent in socks):
    for entry in socks:
        s, sent = entry
        if sent >= target:
            continue
        try:
            entry[1] += s.send(piece[: target - sent])
        except BlockingIOError:
            pass
        except OSError:
            entry[1] = target + 1  # closed by the server
    time.sleep(0.001)
began_stall = time.monotonic()
busy = closed = 0
while time.monotonic() - began_stall < stall:
    time.sleep(0.2)
for s, _ in socks:
    try:
        data = s.recv(4096)
        if data.startswith(b"HTTP/1.0 503"):
            busy += 1
        elif data == b"":
            closed += 1
    except BlockingIOError:
        pass
    except OSError:
        closed += 1
peak_kb = peak[0]
for s, _ in socks:
    s.close()
time.sleep(3)
after_kb = rss_kb()
done = True
for t in threads:
    t.join()
worst = max(latencies) if latencies else float("nan")
print(f"{label:12s} {len(socks)} uploads ({refused} refused at connect, {busy} answered 503, {closed} closed)  "
      f"GETs: {len(latencies)} within 1 s, {failures[0]} not ({errors[0]} of them closed; worst {worst:.1f} ms)  "
      f"RSS peak {peak_kb / 1024:.1f} MB, after {after_kb / 1024:.1f} MB")
print(f"ROW {label} {failures[0]} {worst:.1f} {peak_kb / 1024:.1f} {after_kb / 1024:.1f}", file=sys.stderr)
PY
  stop_server
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $count uploads, $stall s stall, $rounds rounds"
for round in $(seq "$rounds"); do
  for build in "$@"; do
    one_round "$build" "$(basename "$build")" 2>> "$work/rows"
  done
done
for build in "$@"; do
  label=$(basename "$build")
  grep "^ROW $label " "$work/rows" > "$work/rows.$label" || true
  for col in 3:"GETs not answered within 1 s" 4:"worst GET ms" 5:"peak RSS MB" 6:"RSS after MB"; do
    n=${col%%:*}
    values=$(cut -d' ' -f"$n" "$work/rows.$label")
    printf "%-12s %-28s median %8s  (%s-%s)\n" "$label" "${col#*:}" "$(median <<<"$values")" \
      "$(sort -n <<<"$values" | head -1)" "$(sort -n <<<"$values" | tail -1)"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
