#!/bin/bash
# A fooled model against automatic sending, from outside: orvane-agent's
# watch pass on the demo team with automatic sending on, and a fake model
# (a relay on 127.0.0.1) that answers every check with 2,000 whole-team
# actions of the automatic kinds, all drawn from the one new inbox message.
# Two checks: one after a message that reached only the manager ("question",
# 1 recipient), one after a message to a group ("avail", 18 recipients).
# Prints, for each, the team messages the demo service received and the
# check's wall time.
#
#   bench/auto_send_flood.sh [BUILD_DIR]
# BUILD_DIR holds bin/orvane-agent and bin/playmetrics-mcp (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rig_name=flood
rig_reword=0
# shellcheck source=bench/auto_send_rig.sh
. "$here/auto_send_rig.sh"

for kind in question avail; do
  id=$(env "${envs[@]}" "$build/bin/playmetrics-mcp" --mock-inject "$kind" | sed -n 's/.*message #\([^ ]*\) .*/\1/p')
  echo "$id" > "$work/source"
  before=$(sent)
  start=$(date +%s.%N)
  env "${envs[@]}" "$build/bin/orvane-agent" > "$work/out.json" 2>&1 || true
  end=$(date +%s.%N)
  printf '%-8s (message #%s): %s team messages sent automatically, check took %.2f s\n' \
    "$kind" "$id" "$(($(sent) - before))" "$(echo "$end - $start" | bc)"
done
