# make run   - build and start the panel on the virtual codec
# make test  - build and run every test (plain, ThreadSanitizer, AddressSanitizer + UBSan)
# make bench - build and run the benchmarks

JOBS ?= $(shell nproc)

.PHONY: all deps deps-run build run test bench clean

all: build

# make run needs only the build and run set; everything else needs the test set too.
deps:
	@bash scripts/install-deps.sh test

deps-run:
	@bash scripts/install-deps.sh run

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

run: deps-run
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS) --target tarvik tarvik-codec
	@bash scripts/run.sh

test: deps
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

clean:
	rm -rf build build-tsan build-asan build-fuzz build-i386 build-deb build-chroot
