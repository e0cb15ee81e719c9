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
# The Debian package's maintainer (NAME <ADDRESS>), kept in RELEASE_BUILD's
# settings once given; a packager who hands the package on sets their own.
MAINTAINER ?=
# Seconds of every fuzz target in make test, and in make fuzz.
FUZZ_TEST_SECONDS ?= 30
FUZZ_SECONDS ?= 600
export PREFIX BUILD ASAN_BUILD FUZZ_BUILD BENCH_BUILD RELEASE_BUILD JOBS CMAKE_FLAGS FUZZ_TEST_SECONDS \
       MAINTAINER
# Only when given: CMake takes any VERBOSE, even an empty one, as a wish to
# see every command line.
ifdef VERBOSE
export VERBOSE
endif

PHASES := scripts/run-phases.sh

.PHONY: all deps build build-asan build-fuzz build-bench demo demo-fresh test test-normal \
        test-asan test-fuzz test-bench-smoke install uninstall deb bench fuzz clean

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

# Everything CI runs: both builds and their tests, the fuzz targets, the
# benchmark smoke run and the Debian package, ending with the line
# "phases: N passed, N failed".
test:
	@$(PHASES) --summary packages build tests asan-build asan-tests fuzz-build fuzz \
	  bench-build bench-smoke release-build deb

test-normal:
	@$(PHASES) packages build tests

test-asan:
	@$(PHASES) packages asan-build asan-tests

test-fuzz:
	@$(PHASES) packages fuzz-build fuzz

test-bench-smoke:
	@$(PHASES) packages bench-build bench-smoke

# Release builds, stripped, into $(PREFIX)/bin, the manual pages into
# $(PREFIX)/share/man/man1, the README and copyright into
# $(PREFIX)/share/doc/quorin-tools. DESTDIR is honoured for packaging.
install:
	@$(PHASES) packages release-build install

# Removes what the last make install put, naming each file; give it the
# same PREFIX (and DESTDIR).
uninstall:
	@scripts/uninstall.sh $(RELEASE_BUILD) $(PREFIX)

# The Debian package quorin-tools_VERSION_ARCH.deb in $(RELEASE_BUILD),
# checked by lintian and by a trial install and removal in a scratch root.
deb:
	@$(PHASES) packages release-build deb

# The full benchmark table against SQLite; BENCH_SIZES, BENCH_PROGRAM_SIZES
# and BENCH_MAIL_SIZES pick the record counts (see bench/run.sh).
bench: build-bench
	@bench/run.sh $(BENCH_BUILD)

# Every fuzz target for FUZZ_SECONDS; findings stay in $(FUZZ_BUILD)/fuzz-findings/.
fuzz: build-fuzz
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(RELEASE_BUILD)
