#!/usr/bin/env bash
# Formats every tracked .cpp and .h file with clang-format 14 (Debian 12's),
# the version the tree is formatted with; another version formats some lines
# differently.
#   scripts/format.sh           rewrite the files in place (make format)
#   scripts/format.sh --check   change nothing; exit 1 and name each file that
#                               differs (the test build runs this)
# Exits 77 (a skipped test to CTest) with a message when clang-format-14 or
# the git checkout is missing.
set -uo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$tool" >/dev/null; then
  echo "format check skipped: $tool is not installed (make deps-test installs it)"
  exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format check skipped: not a git checkout, so no list of tracked files"
  exit 77
fi

if [ "${1:-}" = --check ]; then
  # Each differing line is reported as "<file>:<line>:<column>: error: ...".
  report=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -r -n 50 -P 4 "$tool" --dry-run -Werror 2>&1)
  status=$?
  if [ $status -ne 0 ]; then
    echo "These files differ from $tool's format (run make format):"
    printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/  \1/p' | sort -u
    exit 1
  fi
  echo "every tracked .cpp and .h file is formatted ($tool)"
  exit 0
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 -r "$tool" -i
