#!/usr/bin/env bash
# Installs what Orvane needs to build, test and run on Debian 12: the Debian
# packages (apt-get when run as root; otherwise prints the one command to run
# and stops) and the npm packages of the browser and MCP tests (tests/).
#   scripts/install-deps.sh build   packages to build, run and package (make package)
#   scripts/install-deps.sh test    plus what the tests need (chromium, npm,
#                                   clang-format-14 for the format check)
# The tests' node is not Debian's (nodejs 18 is too old for playwright-core and
# the MCP clients): npm installs a current release from the registry's
# node-linux-* package into tests/node_modules, and tests/CMakeLists.txt runs
# every node script with it. Debian's nodejs only runs npm.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-build}
packages=(g++ cmake ninja-build pkg-config make
          libcurl4-openssl-dev nlohmann-json3-dev libboost-dev libhowardhinnant-date-dev
          libsqlitecpp-dev libsqlite3-dev libssl-dev libfltk1.3-dev fluid libre2-dev
          libgtest-dev libgmock-dev tzdata ca-certificates xdg-utils libnotify-dev dpkg-dev file)
if [ "$mode" = test ]; then
  # dbus-daemon: the notification tests' private session bus.
  packages+=(chromium nodejs npm xvfb xauth python3 clang-format-14 dbus-daemon)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs from another source (a NodeSource build) also provides node and npm.
if [ "$mode" = test ] && command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs/}")
  missing=("${missing[@]/npm/}")
fi
missing=($(printf '%s\n' "${missing[@]}" | sed '/^$/d'))

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Orvane needs these Debian packages. Run:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

if [ "$mode" = test ]; then
  # npm ci installs exactly the lock file; rerun when either file is newer
  # than the last install.
  if [ ! -e tests/node_modules/.package-lock.json ] ||
     [ tests/package.json -nt tests/node_modules/.package-lock.json ] ||
     [ tests/package-lock.json -nt tests/node_modules/.package-lock.json ]; then
    echo "Installing the tests' npm packages and node (tests/node_modules)"
    (cd tests && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    touch tests/node_modules/.package-lock.json
  fi
fi
