# Two commands do all the set-up: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build demo test test-sanitize bench package fuzz clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@if [ -x $(BUILD)/lensward-play ]; then $(BUILD)/lensward-play; else echo "built $(BUILD)/liblensward.so"; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-sanitize:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="-DLENSWARD_SANITIZE=ON -DLENSWARD_BENCH=OFF $(CMAKE_FLAGS)"

bench: build
	@for b in $(BUILD)/bench_*; do [ -x $$b ] && $$b; done

package: build
	@cd $(BUILD) && cpack -G DEB

# libFuzzer harnesses (clang, sanitizers on) for FUZZ_SECONDS each, one after the other.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DLENSWARD_FUZZ=ON -DLENSWARD_TESTS=OFF -DLENSWARD_BENCH=OFF $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target lensward_fuzzers
	@bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
