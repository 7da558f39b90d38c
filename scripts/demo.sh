#!/usr/bin/env bash
# Runs Orvane on the demo team: demo mode, signed in as the demo manager, with
# its own settings file, demo store, assistant files and ledger under
# build/demo. The user's own settings file and account files are never read
# or written: every Orvane setting from the caller's environment is dropped.
#
# The AI is the demo model (build/bin/orvane-demo-ai): a program of ours on
# 127.0.0.1 that drafts by plain rules, so the whole loop runs offline. Its
# address and a fresh token are handed to Orvane as the relay settings.
# DEMO_AI=off leaves it out: the AI settings of build/demo/demo.env apply
# (for example a real ANTHROPIC_API_KEY), and without any the check is off.
# DEMO_PORT picks the local app's port (0: a free one); DEMO_DIR and DEMO_BIN
# move the demo files and the programs (default build/demo, build/bin).
#
#   scripts/demo.sh               refresh, check once, then run the local app
#   scripts/demo.sh inject KIND   add a message to the demo inbox
#                                 (avail, change, deadline, question, spam, weather)
#   scripts/demo.sh check         run one check now and print its result
#   scripts/demo.sh drafts        print the drafted messages waiting for review
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${DEMO_BIN:-$PWD/build/bin}
demo=${DEMO_DIR:-$PWD/build/demo}
mkdir -p "$demo"
chmod 700 "$demo"

if [ ! -f "$demo/demo.env" ]; then
  umask 077
  cat > "$demo/demo.env" <<'ENV'
# Settings of the demo team (demo mode: no network, no real club data).
PLAYMETRICS_MOCK="1"
PLAYMETRICS_EMAIL="dana.whitfield@example.com"
PLAYMETRICS_PASSWORD="demo"
ENV
fi

for var in $(compgen -e); do
  case "$var" in PLAYMETRICS_* | ANTHROPIC_* | HALVIK_* | ORVANE_DEMO_AI_*) unset "$var" ;; esac
done
export PLAYMETRICS_ENV_FILE="$demo/demo.env"
export PLAYMETRICS_MOCK=1
export PLAYMETRICS_MOCK_FILE="$demo/mock-store.json"
export PLAYMETRICS_DASHBOARD_DATA="$demo/dashboard-data.json"
export PLAYMETRICS_WATCH_STATE="$demo/watch-state.json"
export PLAYMETRICS_ROSTER_SNAP="$demo/roster-snap.json"
export PLAYMETRICS_PREFS="$demo/prefs.json"
export HALVIK_FINANCE_DB="$demo/finance.sqlite3"
export PLAYMETRICS_APP_PORT="${DEMO_PORT:-8765}"

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts the demo model on a free port and points the relay settings at it.
start_model() {
  [ "${DEMO_AI:-on}" = off ] && return 0
  local port_file="$demo/.demo-ai-port.$$"
  rm -f "$port_file"
  ORVANE_DEMO_AI_TOKEN=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  export ORVANE_DEMO_AI_TOKEN
  "$bin/orvane-demo-ai" --port 0 --port-file "$port_file" > /dev/null &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done
  if [ ! -s "$port_file" ]; then
    echo "The demo model did not start." >&2
    exit 1
  fi
  export PLAYMETRICS_RELAY_URL="http://127.0.0.1:$(cat "$port_file")"
  export PLAYMETRICS_RELAY_TOKEN="$ORVANE_DEMO_AI_TOKEN"
  unset ORVANE_DEMO_AI_TOKEN
  rm -f "$port_file"
}

# One check; a check without any AI (DEMO_AI=off and no key) says so and
# the demo goes on.
check() {
  "$bin/orvane-agent" || true
}

case "${1:-run}" in
  inject)
    exec "$bin/playmetrics-mcp" --mock-inject "${2:-}"
    ;;
  check)
    start_model
    check
    ;;
  drafts)
    data=$("$bin/orvane-agent" --paths | sed -n 's/.*"data_path": "\(.*\)".*/\1/p')
    if [ ! -f "$data" ]; then
      echo "No dashboard data yet: run scripts/demo.sh check first." >&2
      exit 1
    fi
    echo "Drafted messages waiting for review ($data):"
    # The document is written one member per line; show who, what and the text.
    grep -E '^ {3}"(category|to|subject|draft)": ' "$data" | sed -E 's/^ +//; s/^"category"/\n&/' || true
    ;;
  run)
    echo "Demo files: $demo (delete the folder to start over)"
    start_model
    "$bin/orvane-agent" --refresh --reset
    check
    "$bin/orvane-server" &
    pids+=("$!")
    wait "${pids[-1]}"
    ;;
  *)
    echo "usage: scripts/demo.sh [inject KIND | check | drafts]" >&2
    exit 2
    ;;
esac
