#!/usr/bin/env bash
# Idle cost of the start at login against the window launcher, side by side
# over the same minutes: `orvane --background` and `orvane` (on a private
# Xvfb display), each with its own throwaway home on the demo team (no AI, so
# the only background run is the first schedule refresh). After a settling
# minute, samples every 30 s: RSS (VmRSS), CPU seconds (utime + stime of all
# threads) and context switches (voluntary + involuntary, all threads), from
# /proc. Prints, per program, RSS median and range, CPU seconds used and
# wake-ups per second over the window.
#   bench/idle_cost.sh [BIN_DIR] [SECONDS]   (defaults: build/bin, 600)
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
seconds=${2:-600}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

start() {  # name, args...
  local name=$1; shift
  mkdir -p "$work/$name"
  printf 'PLAYMETRICS_MOCK="1"\nPLAYMETRICS_EMAIL="dana.whitfield@example.com"\nPLAYMETRICS_PASSWORD="demo"\n' \
    > "$work/$name/.env"
  env -i HOME="$work/$name" PATH="$work/bin:/usr/bin:/bin" DISPLAY="$display" \
    PLAYMETRICS_APP_PORT=0 "$bin/orvane" "$@" >"$work/$name.out" 2>&1 &
  pids+=("$!")
  echo "$!" > "$work/$name.pid"
}
start background --background
start window

cpu_ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }
switches() {
  cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'
}
rss_kb() { awk '/VmRSS/ {print $2}' /proc/"$1"/status; }

sleep 60
declare -A cpu0 sw0 rss
for name in background window; do
  pid=$(cat "$work/$name.pid")
  cpu0[$name]=$(cpu_ticks "$pid"); sw0[$name]=$(switches "$pid"); rss[$name]=""
done
for ((t = 0; t < seconds; t += 30)); do
  sleep 30
  for name in background window; do
    rss[$name]+="$(rss_kb "$(cat "$work/$name.pid")") "
  done
done
hz=$(getconf CLK_TCK)
for name in background window; do
  pid=$(cat "$work/$name.pid")
  cpu=$(( $(cpu_ticks "$pid") - ${cpu0[$name]} ))
  sw=$(( $(switches "$pid") - ${sw0[$name]} ))
  sorted=$(tr ' ' '\n' <<<"${rss[$name]}" | sed '/^$/d' | sort -n)
  n=$(wc -l <<<"$sorted")
  median=$(sed -n "$(( (n + 1) / 2 ))p" <<<"$sorted")
  printf '%-10s RSS median %6d KB (range %d-%d KB, %d samples)  CPU %.2f s in %d s  wake-ups %.2f/s  threads %d\n' \
    "$name" "$median" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")" "$n" \
    "$(echo "$cpu / $hz" | bc -l)" "$seconds" "$(echo "$sw / $seconds" | bc -l)" \
    "$(ls /proc/"$pid"/task | wc -l)"
done
