#!/usr/bin/env bash
# A build whose changelog gives a Debian revision (1.0-1, as a packager's
# upload does): it configures and builds, and the tool says the whole
# version.
# usage: suffixed_version_build_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
sed '1s/^tarvik ([^)]*)/tarvik (1.0-1)/' "$source/debian/changelog" >"$work/changelog"
cmake -S "$source" -B "$work/build" -G Ninja -DTARVIK_GUI=OFF -DTARVIK_CHANGELOG="$work/changelog" >"$work/configure.log" 2>&1 ||
  { tail -n 20 "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target tarvik-codec >"$work/build.log" 2>&1 || { tail -n 20 "$work/build.log"; exit 1; }
version=$("$work/build/tarvik-codec" --version)
[ "$version" = "tarvik-codec 1.0-1" ] || { echo "FAIL --version says '$version'"; exit 1; }
echo "PASS a 1.0-1 changelog builds; $version"
rm -rf "$work"
