# Front door for users and CI. `make demo` and `make test` install missing
# Debian packages first when run as root, and otherwise name them.
PREFIX ?= /usr/local
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan demo test test-normal test-asan install bench fuzz clean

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

test: test-normal test-asan
	@echo "All tests passed in both builds."

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	@# The sanitized build samples every fifth operation of the fault sweep;
	@# the normal build fails every one of them.
	@cd $(ASAN_BUILD) && FAULT_SWEEP_STRIDE=5 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Benchmarks: BENCH_SIZES picks the record counts (default 10k, 100k, 1M).
bench: deps
	@SUITE_EXTRA_PACKAGES="libbenchmark-dev libsqlite3-dev sqlite3 time" scripts/ensure-deps.sh
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF -DSUITE_BENCH=ON >/dev/null
	@cmake --build build-bench -j$(JOBS)
	@bench/run.sh build-bench

# Fuzzing: FUZZ_SECONDS per target (default 600).
FUZZ_SECONDS ?= 600
fuzz: deps
	@SUITE_EXTRA_PACKAGES="clang libclang-rt-dev" scripts/ensure-deps.sh
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF -DSUITE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j$(JOBS)
	@fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-bench
