# Front door for users and CI. Every target that builds runs through
# scripts/run-phases.sh: one header and one result line per phase, the
# compiler's and the tests' output in $(BUILD)/logs/, the relevant part of
# a log shown when its phase fails. Missing Debian packages are installed
# first when run as root, and named otherwise. VERBOSE=1 shows the logs.
PREFIX ?= /usr/local
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Seconds of every fuzz target in make test, and in make fuzz.
FUZZ_TEST_SECONDS ?= 30
FUZZ_SECONDS ?= 600
export PREFIX BUILD ASAN_BUILD FUZZ_BUILD BENCH_BUILD RELEASE_BUILD JOBS CMAKE_FLAGS FUZZ_TEST_SECONDS
# Only when given: CMake takes any VERBOSE, even an empty one, as a wish to
# see every command line.
ifdef VERBOSE
export VERBOSE
endif

PHASES := scripts/run-phases.sh

.PHONY: all deps build build-asan build-fuzz build-bench demo demo-fresh test test-normal \
        test-asan test-fuzz test-bench-smoke install bench fuzz clean

all: build

deps:
	@$(PHASES) packages

build:
	@$(PHASES) packages build

build-asan:
	@$(PHASES) packages asan-build

build-fuzz:
	@$(PHASES) packages fuzz-build

build-bench:
	@$(PHASES) packages bench-build

# The demo board in $(BUILD)/demo is kept from one make demo to the next,
# with whatever was saved there; make demo-fresh starts a new one.
demo: build
	@scripts/make-demo.sh $(BUILD)
	@cd $(BUILD)/demo && ../tarnex

demo-fresh: build
	@scripts/make-demo.sh $(BUILD) --fresh
	@cd $(BUILD)/demo && ../tarnex

# Everything CI runs: both builds and their tests, the fuzz targets and the
# benchmark smoke run, ending with the line "phases: N passed, N failed".
test:
	@$(PHASES) --summary packages build tests asan-build asan-tests fuzz-build fuzz \
	  bench-build bench-smoke

test-normal:
	@$(PHASES) packages build tests

test-asan:
	@$(PHASES) packages asan-build asan-tests

test-fuzz:
	@$(PHASES) packages fuzz-build fuzz

test-bench-smoke:
	@$(PHASES) packages bench-build bench-smoke

# Release builds, stripped, into $(PREFIX)/bin, and the manual pages into
# $(PREFIX)/share/man/man1. DESTDIR is honoured for packaging.
install:
	@$(PHASES) packages release-build install

# The full benchmark table against SQLite; BENCH_SIZES, BENCH_PROGRAM_SIZES
# and BENCH_MAIL_SIZES pick the record counts (see bench/run.sh).
bench: build-bench
	@bench/run.sh $(BENCH_BUILD)

# Every fuzz target for FUZZ_SECONDS; findings stay in $(FUZZ_BUILD)/fuzz-findings/.
fuzz: build-fuzz
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(RELEASE_BUILD)
