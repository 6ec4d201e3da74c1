#!/usr/bin/env bash
# Builds the Debian packages as from a clean clone: a copy of the tree's files
# (tracked and new, nothing ignored such as build*/) in build-deb/tarvik, built
# with dpkg-buildpackage (which runs the tests unless nocheck is asked for),
# then checked with lintian, which must report nothing, pedantic, experimental
# and informational tags included, but what debian/*.lintian-overrides
# explains. The packages land in build-deb/.
# ARCH=i386 cross-builds the i386 packages (into build-deb-i386/) with the
# i686 cross compiler and the i386 libraries of `make test`'s dependencies;
# their tests are not run, which the 32-bit build in `make test` does.
# usage: [ARCH=i386] [DEB_BUILD_PROFILES=nocheck] scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
arch=${ARCH:-$(dpkg --print-architecture)}
out=build-deb
cross=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  out=build-deb-$arch
  cross=(--host-arch "$arch")
fi
rm -rf "$out"
mkdir -p "$out/tarvik"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null --files-from=- -c | tar -x -C "$out/tarvik"

echo "== Debian packages (dpkg-buildpackage, log in $out/build.log)"
# The caller's options (nocheck, noopt, ...) and profiles are kept; parallel=
# only if not given. nocheck in either stands for both: the profile leaves
# out the tests' build dependencies, the option skips the tests.
options=${DEB_BUILD_OPTIONS:-}
profiles=${DEB_BUILD_PROFILES:-}
[ ${#cross[@]} -eq 0 ] || profiles="${profiles:+$profiles }cross nocheck"  # built for the host, not run here
if [[ " $options $profiles " == *" nocheck "* ]]; then
  [[ " $options " == *" nocheck "* ]] || options="${options:+$options }nocheck"
  [[ " $profiles " == *" nocheck "* ]] || profiles="${profiles:+$profiles }nocheck"
fi
[[ " $options " == *" parallel="* ]] || options="${options:+$options }parallel=$jobs"
if ! (cd "$out/tarvik" && DEB_BUILD_OPTIONS="$options" DEB_BUILD_PROFILES="$profiles" \
      dpkg-buildpackage -us -uc -b "${cross[@]}") >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  exit 1
fi
grep -E '^(.* tests? passed|.*\*\*\*Skipped|qemu-test: SKIP|SKIP: )' "$out/build.log" || true
echo "== lintian"
lintian --pedantic --info -E --fail-on error,warning,info,pedantic,experimental "$out"/tarvik_*.changes
ls "$out"/*.deb
