#!/usr/bin/env bash
# Builds and runs every test: the plain build, the threaded tests under
# ThreadSanitizer, the whole suite under AddressSanitizer with UBSan, the
# 32-bit build, the Debian packages (built, checked, installed, their port
# service booted in a container and under QEMU, removed), and a short run of
# each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs ctest and counts its tests (set -e stops the script on a failure).
run_ctest() {
  ctest --no-tests=error "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
  passed=$((passed + $(sed -n 's/.* 0 tests failed out of \([0-9]*\)$/\1/p' "$log")))
}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== plain build"
configure_and_build build
run_ctest --test-dir build --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (threaded tests)"
configure_and_build build-tsan -DTARVIK_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  run_ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

echo "== AddressSanitizer + UBSan (whole suite; LeakSanitizer on the toolkit-free tests)"
configure_and_build build-asan -DTARVIK_SANITIZE=address
# The toolkit-free tests set detect_leaks=1 for themselves (tests/CMakeLists.txt).
ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1" \
  run_ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE qemu

echo "== 32-bit build (i686; toolkit-free tests also on a Pentium III, the i386 QEMU guest)"
configure_and_build build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
  -DTARVIK_PEER_CODEC="$PWD/build/tarvik-codec"
run_ctest --test-dir build-i386 --output-on-failure -j "$jobs"

echo "== Debian packages: build (with their tests), lintian, install on a clean Debian 12 and remove"
bash scripts/package.sh
bash scripts/package-install-test.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz targets (short run)"
  bash scripts/fuzz.sh 20
fi
echo "tests: $passed passed, 0 failed"
