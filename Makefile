# Front door for users and CI. `make demo` and `make test` install missing
# Debian packages first when run as root, and otherwise name them.
PREFIX ?= /usr/local
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-fuzz demo test test-normal test-asan test-fuzz build-bench test-bench-smoke install bench fuzz clean

all: build

deps:
	@scripts/ensure-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)

demo: build
	@scripts/make-demo.sh $(BUILD)
	@cd $(BUILD)/demo && ../tarnex

test: test-normal test-asan test-fuzz test-bench-smoke
	@echo "All tests passed: both builds, the fuzz runs and the benchmark smoke run."

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	@# The sanitized build samples every fifth operation of the fault sweep;
	@# the normal build fails every one of them.
	@cd $(ASAN_BUILD) && FAULT_SWEEP_STRIDE=5 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# Every fuzz target for FUZZ_TEST_SECONDS (all at once), after replaying the
# inputs kept from earlier findings.
FUZZ_TEST_SECONDS ?= 30
test-fuzz: build-fuzz
	@fuzz/run.sh build-fuzz $(FUZZ_TEST_SECONDS)

build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF -DSUITE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j$(JOBS)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Benchmarks: BENCH_SIZES picks the record counts (default 10k, 100k, 1M).
build-bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF -DSUITE_BENCH=ON >/dev/null
	@cmake --build build-bench -j$(JOBS)

bench: build-bench
	@bench/run.sh build-bench

# The whole benchmark table at a few thousand records: proves the benchmark
# programs and the comparison with SQLite work.
test-bench-smoke: build-bench
	@bench/smoke.sh build-bench

# Fuzzing: FUZZ_SECONDS per target (default 600).
FUZZ_SECONDS ?= 600
fuzz: build-fuzz
	@fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-bench
