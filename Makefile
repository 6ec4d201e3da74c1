# make run   - build and start the panel on the virtual codec
# make check - the inner loop: the build with warnings as errors, the tests
#              but qemu, e2e, portd and install, clang-format, clang-tidy
# make test  - build and run every test (plain, ThreadSanitizer, AddressSanitizer + UBSan,
#              32-bit, the Debian packages, fuzzing)
# make bench - build and run the benchmarks
# make package - build the Debian packages into build-deb/ (DEB_BUILD_PROFILES=nocheck: without their tests)
# make       - build
# Each installs only the Debian packages it needs (scripts/install-deps.sh).

JOBS ?= $(shell nproc)

.PHONY: all deps deps-run deps-bench deps-package deps-check build run check test bench package clean

all: build

deps:
	@bash scripts/install-deps.sh test

deps-run:
	@bash scripts/install-deps.sh run

deps-bench:
	@bash scripts/install-deps.sh bench

deps-package:
	@bash scripts/install-deps.sh package

deps-check:
	@bash scripts/install-deps.sh check

configure = cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps-run
	@$(configure)
	@cmake --build build -j $(JOBS)

run: deps-run
	@$(configure)
	@cmake --build build -j $(JOBS) --target tarvik tarvik-codec
	@bash scripts/run.sh

check: deps-check
	@bash scripts/check.sh

test: deps
	@bash scripts/test.sh

bench: deps-bench
	@$(configure)
	@cmake --build build -j $(JOBS)
	@bash scripts/bench.sh

package: deps-package
	@bash scripts/package.sh

clean:
	rm -rf build build-check build-tsan build-asan build-fuzz build-i386 build-deb build-deb-i386 build-chroot build-fresh
