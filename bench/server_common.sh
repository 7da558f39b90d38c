# Shared by the bench scripts that start orvane-server from a build folder
# (source it): start_server BUILD [prefix...] starts it in demo mode under
# `ulimit -n 1024` in a fresh home under $work and sets server_pid and
# server_port; stop_server ends it.
start_server() {
  local build=$1
  shift
  rm -rf "$work/home" && mkdir -p "$work/home"
  (ulimit -n 1024
   exec env -i PATH="$PATH" HOME="$work/home" PLAYMETRICS_ENV_FILE="$work/home/.env" \
     PLAYMETRICS_MOCK=1 PLAYMETRICS_MOCK_FILE="$work/home/mock-store.json" \
     HALVIK_FINANCE_DB="$work/home/finance.sqlite3" PLAYMETRICS_APP_PORT=0 \
     PLAYMETRICS_APP_NO_BROWSER=1 "$@" "$build/bin/orvane-server") > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q "running at" "$work/server.out" && break; sleep 0.1; done
  server_port=$(grep -o '127.0.0.1:[0-9]*' "$work/server.out" | head -1 | cut -d: -f2)
}

stop_server() {
  [ -n "${server_pid:-}" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# User + system CPU ticks of every thread of a process.
cpu_ticks() {
  local total=0 t
  for t in /proc/"$1"/task/*/stat; do
    total=$((total + $(awk '{print $14 + $15}' "$t" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
