#!/usr/bin/env bash
# Runs Orvane on the demo team: demo mode, signed in as the demo manager, with
# its own settings file, demo store, assistant files and ledger under
# build/demo. The user's own settings file and account files are never read
# or written: every Orvane setting from the caller's environment is dropped.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
demo=$PWD/build/demo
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
  case "$var" in PLAYMETRICS_* | ANTHROPIC_* | HALVIK_*) unset "$var" ;; esac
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

echo "Demo files: $demo (delete the folder to start over)"
"$bin/orvane-agent" --refresh
exec "$bin/orvane-server"
