#!/bin/bash
# Wall time, CPU time (user + system) and peak memory (max RSS) of one whole `orvane-agent --refresh`
# process on the demo store and on a store ten times larger (ten times the
# players, games, practices and messages, all in the refresh's window; see
# refresh_store.py). Two builds can be compared: each round runs every build
# once per store, in turn, so they meet the same machine load; the report
# gives the median and the spread (min..max) over the rounds, and the load.
#
#   bench/refresh_bench.sh [ROUNDS] BUILD_DIR [BUILD_DIR...]
# Each BUILD_DIR holds bin/orvane-agent from a release build without sanitizers.
# SIZES (default "1 10") names the stores, as multiples of the demo store;
# SIZES="100" measures the hundred-fold store (seconds per run: few rounds).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=${1:-15}
shift || true
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$(dirname "$here")/build")
work=$(mktemp -d /tmp/orvane-refresh-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The seeded demo store, written by a first refresh, then the larger one.
mkdir -p "$work/seed"
HOME="$work/seed" PLAYMETRICS_MOCK=1 "${builds[0]}/bin/orvane-agent" --refresh >/dev/null
sizes=${SIZES:-1 10}
for size in $sizes; do
  python3 "$here/refresh_store.py" "$work/seed/.playmetrics-mock.json" "$work/store$size.json" $size
done

python3 - "$work" "$rounds" "$sizes" "${builds[@]}" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time
work, rounds, sizes, builds = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3].split()], sys.argv[4:]
def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])
print(f"load before: {load()} on {os.cpu_count()} cores (shared machine)")
results = {}
for r in range(rounds):
    for size in sizes:
        for i, build in enumerate(builds):
            home = f"{work}/home-{i}-{size}"
            shutil.rmtree(home, ignore_errors=True)
            os.makedirs(home)
            shutil.copy(f"{work}/store{size}.json", f"{home}/.playmetrics-mock.json")
            env = dict(os.environ, HOME=home, PLAYMETRICS_MOCK="1")
            cmd = [f"{build}/bin/orvane-agent", "--refresh"]
            # A first refresh leaves the documents a later one reads and replaces.
            subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, check=True)
            start = time.perf_counter()
            pid = os.posix_spawn(cmd[0], cmd, env, file_actions=[
                (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
            _, status, usage = os.wait4(pid, 0)
            elapsed = (time.perf_counter() - start) * 1000
            assert status == 0, status
            cpu = (usage.ru_utime + usage.ru_stime) * 1000
            results.setdefault((i, size), []).append((elapsed, usage.ru_maxrss / 1024, cpu))
print(f"load after:  {load()}")
for i, build in enumerate(builds):
    for size in sizes:
        ms = [row[0] for row in results[(i, size)]]
        mb = [row[1] for row in results[(i, size)]]
        cpu = [row[2] for row in results[(i, size)]]
        print(f"{build} store x{size}: {statistics.median(ms):.1f} ms "
              f"({min(ms):.1f}..{max(ms):.1f}), CPU {statistics.median(cpu):.0f} ms "
              f"({min(cpu):.0f}..{max(cpu):.0f}), max RSS {statistics.median(mb):.1f} MB "
              f"({min(mb):.1f}..{max(mb):.1f}), {len(ms)} rounds")
PY
