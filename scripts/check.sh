#!/usr/bin/env bash
# The inner loop (make check): the build with warnings as errors in
# build-check/, the tests but the qemu, e2e, portd and install labels,
# clang-format over the whole tree, and clang-tidy over the C++ files changed
# against main (TIDY=all: every file). Runs every step, then fails if any did.
# usage: scripts/check.sh
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
dir=build-check
failed=()

step() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if "$@"; then
    echo "-- $name: ok ($((SECONDS - start)) s)"
  else
    echo "-- $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

build() {
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror >/dev/null &&
    cmake --build "$dir" -j "$jobs"
}

unit_tests() {
  [ -f "$dir/CTestTestfile.cmake" ] || return 1
  ctest --test-dir "$dir" --no-tests=error -j "$jobs" -LE 'qemu|e2e|portd|install' --output-on-failure |
    grep -v '^ *[0-9]*/[0-9]* Test *#.* Passed\|^ *Start '
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

format() {
  local bad
  bad=$(git ls-files -z '*.cpp' '*.h' |
        xargs -0 -P "$jobs" -n 8 sh -c 'for f; do clang-format --dry-run --Werror "$f" 2>/dev/null || echo "$f"; done' sh |
        sort)
  [ -z "$bad" ] && return 0
  echo "$bad" | sed 's/^/  not formatted: /'
  echo "  $(echo "$bad" | wc -l) files; scripts/format.sh formats them"
  return 1
}

# The C++ files changed against main (or origin/main; committed or not, new
# ones too) that the build compiles; all of them with TIDY=all.
tidy_files() {
  local base
  if [ "${TIDY:-}" = all ]; then
    git ls-files '*.cpp'
  elif base=$(git merge-base HEAD main 2>/dev/null || git merge-base HEAD origin/main 2>/dev/null); then
    { git diff --name-only --diff-filter=d "$base" -- '*.cpp'; git ls-files --others --exclude-standard '*.cpp'; } | sort -u
  else
    echo "check: no branch main to compare with; clang-tidy over every file" >&2
    git ls-files '*.cpp'
  fi | while read -r file; do grep -q "\"file\": \"$PWD/$file\"" "$dir/compile_commands.json" && echo "$file"; done
}

tidy() {
  [ -f "$dir/compile_commands.json" ] || return 1
  local files
  files=$(tidy_files)
  if [ -z "$files" ]; then
    echo "  no changed C++ file"
    return 0
  fi
  echo "$files" | sed 's/^/  /'
  # shellcheck disable=SC2086
  run-clang-tidy -p "$dir" -j "$jobs" -quiet $files 2>&1 |
    grep -v '^clang-tidy-[0-9]* \|warnings generated\|^Suppressed \|^Use -header-filter\|warnings\? treated as errors\?$'
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

start=$SECONDS
step "build with warnings as errors ($dir/)" build
step "tests (not qemu, e2e, portd, install)" unit_tests
step "clang-format, the whole tree" format
step "clang-tidy, files changed against main" tidy
echo "check: $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'check: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "check: all passed"
