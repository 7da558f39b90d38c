#!/bin/bash
# A pass that dies after sending automatically, from outside: orvane-agent's
# watch pass on the demo team with automatic sending on, one new group
# message ("avail"), and a fake model (a relay on 127.0.0.1) that answers
# each check with 2,000 whole-team actions drawn from that message, worded
# anew every time. After each pass the document and the watch state are put
# back as they were before it (what a crash before those writes leaves), so
# the next pass triages the same message again. Prints, for five such
# passes, the team messages the demo service received.
#
#   bench/auto_send_rerun.sh [BUILD_DIR]
# BUILD_DIR holds bin/orvane-agent and bin/playmetrics-mcp (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rig_name=rerun
rig_reword=1
# shellcheck source=bench/auto_send_rig.sh
. "$here/auto_send_rig.sh"

id=$(env "${envs[@]}" "$build/bin/playmetrics-mcp" --mock-inject avail | sed -n 's/.*message #\([^ ]*\) .*/\1/p')
echo "$id" > "$work/source"
state=$(env "${envs[@]}" "$build/bin/orvane-agent" --paths | python3 -c 'import json,sys; print(json.load(sys.stdin)["state_path"])')
data=$(env "${envs[@]}" "$build/bin/orvane-agent" --paths | python3 -c 'import json,sys; print(json.load(sys.stdin)["data_path"])')
cp "$state" "$work/state.bak"; cp "$data" "$work/data.bak"
for round in 1 2 3 4 5; do
  before=$(sent)
  env "${envs[@]}" "$build/bin/orvane-agent" > "$work/out.json" 2>&1 || true
  echo "round $round: $(($(sent) - before)) sent automatically; new_messages=$(python3 -c 'import json,sys; t=open(sys.argv[1]).read(); print(json.loads(t[t.index("{"):])["new_messages"])' "$work/out.json")"
  # the crash: document and state as before the pass
  cp "$work/state.bak" "$state"; cp "$work/data.bak" "$data"
done
