#!/usr/bin/env bash
# Formats every C++ file of the tree in place with clang-format and
# .clang-format; tables between "// clang-format off" and "on" are left as
# written. Prints the files it changed.
# usage: scripts/format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
changed=0
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
    clang-format -i "$file"
    echo "$file"
    changed=$((changed + 1))
  fi
done < <(git ls-files -z '*.cpp' '*.h')
echo "format: $changed files changed"
