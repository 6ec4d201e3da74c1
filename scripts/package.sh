#!/usr/bin/env bash
# Builds the Debian packages as from a clean clone: a copy of the tree's files
# (tracked and new, nothing ignored such as build*/) in build-deb/tarvik, built
# with dpkg-buildpackage (which runs the tests unless DEB_BUILD_OPTIONS has
# nocheck), then checked with lintian, which must report nothing, pedantic
# and informational tags included, but what debian/*.lintian-overrides
# explains. The packages land in build-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
out=build-deb
rm -rf "$out"
mkdir -p "$out/tarvik"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null --files-from=- -c | tar -x -C "$out/tarvik"

echo "== Debian packages (dpkg-buildpackage, log in $out/build.log)"
# The caller's options (nocheck, noopt, ...) are kept; parallel= only if not given.
options=${DEB_BUILD_OPTIONS:-}
[[ " $options " == *" parallel="* ]] || options="${options:+$options }parallel=$jobs"
if ! (cd "$out/tarvik" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  exit 1
fi
grep -E '^(.* tests? passed|.*\*\*\*Skipped|qemu-test: SKIP|SKIP: )' "$out/build.log" || true
echo "== lintian"
lintian --pedantic --info --fail-on error,warning,info,pedantic "$out"/tarvik_*.changes
ls "$out"/*.deb
