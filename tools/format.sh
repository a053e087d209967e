#!/usr/bin/env bash
# Rewrites every C and C++ source of the project in the house format
# (.clang-format at the root). With --list it only prints the files it
# would format, one per line.
set -euo pipefail
cd "$(dirname "$0")/.."

list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
  else
    find core app platform tests benchmarks fuzz tools -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null
  fi | while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done
}

if [ "${1:-}" = "--list" ]; then
  list_sources
  exit 0
fi
list_sources | xargs -r -P "$(nproc)" -n 20 clang-format -i
