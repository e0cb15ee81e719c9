#!/usr/bin/env bash
# Runs phases of the build and test run, each as two lines: a header naming
# the phase, and a result with its time. What the compiler, make, ctest and
# the fuzzer print goes to BUILD/logs/PHASE.log; a failing phase prints the
# part of its log that says why (the compiler's first error, ctest's failed
# tests, the fuzzer's finding) and the run goes on with the phases that do
# not need it. The exit status is 1 when a phase failed.
#
#   scripts/run-phases.sh [--summary] PHASE...
#
# Phases, in the order make test runs them:
#   packages     the Debian packages the other phases of the run need
#                (scripts/ensure-deps.sh with their sets)
#   build        the normal build, RelWithDebInfo, in BUILD
#   tests        its unit, end-to-end and manual-page tests
#   asan-build   the sanitized build, Debug, in ASAN_BUILD
#   asan-tests   its tests, the record-store fault sweep sampling every fifth operation
#   fuzz-build   the libFuzzer targets (clang) in FUZZ_BUILD
#   fuzz         the kept fuzz inputs replayed, then every target for FUZZ_TEST_SECONDS
#   bench-build  the benchmarks, Release, in BENCH_BUILD
#   bench-smoke  the benchmark table at a few thousand records
#   release-build  Release, without tests, in RELEASE_BUILD
#   deb          the Debian package of the release build, checked by lintian
#                and by a trial install and removal in a scratch root
# and for make install:
#   install        the release build, stripped, and the manual pages into PREFIX
#
# --summary ends with the line "phases: N passed, N failed[, N skipped]".
# Settings come from the environment (the Makefile passes its own): BUILD,
# ASAN_BUILD, FUZZ_BUILD, BENCH_BUILD, RELEASE_BUILD, JOBS, CMAKE_FLAGS,
# FUZZ_TEST_SECONDS, PREFIX, MAINTAINER (the package's); VERBOSE=1 shows the
# logs as they are written.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
ASAN_BUILD=${ASAN_BUILD:-build-asan}
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
BENCH_BUILD=${BENCH_BUILD:-build-bench}
RELEASE_BUILD=${RELEASE_BUILD:-build-release}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
FUZZ_TEST_SECONDS=${FUZZ_TEST_SECONDS:-30}
PREFIX=${PREFIX:-/usr/local}
VERBOSE=${VERBOSE:-}
# Word-split on purpose: several -D options.
read -r -a cmake_flags <<<"${CMAKE_FLAGS:-}"

summary=0
if [ "${1:-}" = --summary ]; then
  summary=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: scripts/run-phases.sh [--summary] PHASE..." >&2; exit 2; }

logs=$BUILD/logs
mkdir -p "$logs" || exit 1

# --- What each phase runs. Each writes everything to standard output and
# standard error, which go to its log, and sets `detail` for the result line.

detail=""

configure_and_build() {  # build folder, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" "${cmake_flags[@]}" && cmake --build "$dir" -j"$JOBS"
}

# The package sets (scripts/ensure-deps.sh) of the phases of this run.
package_sets() {  # phase...
  local phase
  for phase in "$@"; do
    case $phase in
      build | asan-build) echo build tests ;;  # they compile the unit tests
      tests | asan-tests) echo tests ;;
      fuzz-build | fuzz) echo build fuzz ;;
      bench-build | bench-smoke) echo build bench ;;
      release-build | install) echo build ;;
      deb) echo build deb ;;
    esac
  done | tr ' ' '\n' | awk 'NF && !seen[$0]++'
}

run_packages() {
  local sets
  mapfile -t sets < <(package_sets "${phases[@]}")
  # A run of the packages phase alone (make deps) checks every set.
  scripts/ensure-deps.sh "${sets[@]}"
}

run_build() {
  configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

run_asan_build() {
  configure_and_build "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON
}

run_fuzz_build() {
  CC=clang CXX=clang++ configure_and_build "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSUITE_TESTS=OFF -DSUITE_FUZZ=ON
}

run_bench_build() {
  configure_and_build "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF -DSUITE_BENCH=ON
}

run_release_build() {
  local maintainer=()
  [ -n "${MAINTAINER:-}" ] && maintainer=("-DSUITE_PACKAGE_MAINTAINER=$MAINTAINER")
  configure_and_build "$RELEASE_BUILD" -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF "${maintainer[@]}"
}

run_tests() { (cd "$BUILD" && ctest --output-on-failure --no-tests=error -j"$JOBS"); }

run_asan_tests() {
  # The normal build fails every operation of the fault sweep; here every
  # fifth is enough to run every path under the sanitizers.
  (cd "$ASAN_BUILD" && FAULT_SWEEP_STRIDE=5 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure --no-tests=error -j"$JOBS")
}

run_fuzz() { fuzz/run.sh "$FUZZ_BUILD" "$FUZZ_TEST_SECONDS"; }

run_bench_smoke() { bench/smoke.sh "$BENCH_BUILD"; }

# CMake's install_manifest.txt is kept as installed_files.txt for make
# uninstall: cpack writes its own over it.
run_install() {
  cmake --install "$RELEASE_BUILD" --prefix "$PREFIX" --strip &&
    cp "$RELEASE_BUILD/install_manifest.txt" "$RELEASE_BUILD/installed_files.txt"
}

run_deb() {
  local output status package
  output=$(cd "$RELEASE_BUILD" && cpack -G DEB 2>&1)
  status=$?
  echo "$output"
  [ "$status" -eq 0 ] || return 1
  package=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$output")
  [ -n "$package" ] || { echo "cpack named no package"; return 1; }
  tests/e2e/package_deb.sh "$package" "$RELEASE_BUILD"
}

# --- The result line's detail, read from a phase's log.

# "N passed, N failed[, N skipped]" from ctest's closing lines.
ctest_counts() {  # log
  local line total failed skipped
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$line" ] || { echo "no test ran"; return; }
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$1")
  printf '%d passed, %d failed' $((total - failed - skipped)) "$failed"
  [ "$skipped" -gt 0 ] && printf ', %d skipped' "$skipped"
  echo
}

build_detail() {  # log
  local warnings
  warnings=$(grep -c 'warning:' "$1")
  if [ "$warnings" -eq 0 ]; then echo "no warnings"; else echo "$warnings compiler warnings (see $1)"; fi
}

fuzz_detail() {  # log
  local passed failed kept
  passed=$(grep -cE '^fuzz_[a-z_]+: no new findings' "$1")
  failed=$(grep -E '^fuzz_[a-z_]+: (FINDING|kept input fails|not built)' "$1" | cut -d: -f1 | sort -u | wc -l)
  kept=$(sed -nE 's/.*kept inputs replayed: ([0-9]+).*/\1/p' "$1" | awk '{ n += $1 } END { print n + 0 }')
  echo "$passed passed, $failed failed (targets; $kept kept inputs replayed)"
}

set_detail() {  # phase, log, status
  case $1 in
    build | asan-build | fuzz-build | bench-build | release-build)
      detail=$(build_detail "$2")
      [ "$3" -eq 0 ] || [ "$detail" != "no warnings" ] || detail=""
      ;;
    tests | asan-tests) detail=$(ctest_counts "$2") ;;
    fuzz) detail=$(fuzz_detail "$2") ;;
    packages) detail=$(tail -n 1 "$2") ;;
    deb) detail=$(sed -n 's/^package_deb: //p' "$2" | tail -n 1) ;;
    bench-smoke) [ "$3" -eq 0 ] && detail="every figure present, outputs agree with sqlite3" ;;
    install)
      detail="$(grep -cE '^-- (Installing|Up-to-date): .*/bin/' "$2") programs and"
      detail+=" $(grep -cE '^-- (Installing|Up-to-date): .*/man/man[1-9]/' "$2") manual pages under $PREFIX"
      ;;
  esac
}

# --- The relevant tail of a failed phase's log.

# From the first error of the compiler, the linker, make or CMake: that
# error with the lines that lead to it ("In function ...") and the
# diagnostics that follow, without make's progress lines.
build_failure() {  # log
  local first
  first=$(grep -nE ': (fatal )?error:|undefined reference|CMake Error|No rule to make|Error [0-9]+$' "$1" |
    head -n 1 | cut -d: -f1)
  if [ -z "$first" ]; then
    tail -n 30 "$1"
    return
  fi
  while [ "$first" -gt 1 ] &&
    sed -n "$((first - 1))p" "$1" | grep -qE ': In (function|member function|instantiation)|^In file included|^ +from |: required from'; do
    first=$((first - 1))
  done
  awk -v first="$first" '
    NR < first { next }
    /^\[ *[0-9]+%\] / || /^g?make(\[[0-9]+\])?: (Entering|Leaving) directory/ { next }
    { print; if (++shown == 40) exit }
  ' "$1"
}

# The output of every failed test without GoogleTest's lines for the cases
# that passed, at most 60 lines a test, then ctest's list of failures.
ctest_failures() {  # log
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { inside = ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/); shown = 0 }
    /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { inside = 0 }
    inside && /^\[ +(RUN|OK|PASSED) +\]|^\[(-+|=+)\]|^Running main\(\) from/ { next }
    inside && /^[[:space:]]*$/ { if (!blank && shown) { blank = 1; print "" } ; next }
    inside { blank = 0; if (shown++ < 60) print }
    /^The following tests FAILED:/ { list = 1 }
    list { print }
  ' "$1"
}

show_failure() {  # phase, log
  {
    case $1 in
      build | asan-build | fuzz-build | bench-build | release-build) build_failure "$2" ;;
      tests | asan-tests) ctest_failures "$2" ;;
      fuzz) grep -vE '^fuzz_[a-z_]+: no new findings' "$2" | tail -n 80 ;;
      *) tail -n 30 "$2" ;;
    esac
  } | sed 's/^/      | /'
}

# --- The table.

describe() {
  case $1 in
    packages) echo "Debian packages the build needs" ;;
    build) echo "normal build (RelWithDebInfo) in $BUILD/" ;;
    tests) echo "unit, end-to-end and manual-page tests in $BUILD/" ;;
    asan-build) echo "sanitized build (AddressSanitizer, UBSan) in $ASAN_BUILD/" ;;
    asan-tests) echo "the tests under the sanitizers, fault sweep sampled" ;;
    fuzz-build) echo "fuzz targets (clang, libFuzzer) in $FUZZ_BUILD/" ;;
    fuzz) echo "kept fuzz inputs replayed, then every target for ${FUZZ_TEST_SECONDS} s" ;;
    bench-build) echo "benchmarks (Release) in $BENCH_BUILD/" ;;
    bench-smoke) echo "benchmark table at 2000 records, outputs checked" ;;
    release-build) echo "release build (Release) in $RELEASE_BUILD/" ;;
    install) echo "programs, stripped, and manual pages into $PREFIX" ;;
    deb) echo "Debian package in $RELEASE_BUILD/, lintian, trial install" ;;
    *) return 1 ;;
  esac
}

needs() {  # the phase whose success a phase needs
  case $1 in
    tests) echo build ;;
    asan-tests) echo asan-build ;;
    fuzz) echo fuzz-build ;;
    bench-smoke) echo bench-build ;;
    install | deb) echo release-build ;;
  esac
}

phases=("$@")
for phase in "${phases[@]}"; do
  describe "$phase" >/dev/null || { echo "run-phases: no phase '$phase'" >&2; exit 2; }
done

seconds_text() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

result() {  # word, detail, seconds
  printf '      %-13s %-52s %6s\n' "$1" "$2" "$(seconds_text "$3")"
}

declare -A outcome
passed=0 failed=0 skipped=0 number=0 run_start=$SECONDS
for phase in "$@"; do
  number=$((number + 1))
  printf '%2d/%d  %-13s %s\n' "$number" $# "$phase" "$(describe "$phase")"
  needed=$(needs "$phase")
  if [ -n "$needed" ] && [ -n "${outcome[$needed]:-}" ] && [ "${outcome[$needed]}" != passed ]; then
    result skipped "$needed did not pass" 0
    outcome[$phase]=skipped
    skipped=$((skipped + 1))
    continue
  fi
  if [ "${outcome[packages]:-passed}" != passed ]; then
    result skipped "packages are missing" 0
    outcome[$phase]=skipped
    skipped=$((skipped + 1))
    continue
  fi
  log=$logs/$phase.log
  start=$SECONDS
  detail=""
  if [ -n "$VERBOSE" ]; then
    "run_${phase//-/_}" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  else
    "run_${phase//-/_}" >"$log" 2>&1
    status=$?
  fi
  elapsed=$((SECONDS - start))
  set_detail "$phase" "$log" "$status"
  if [ "$status" -eq 0 ]; then
    result ok "$detail" "$elapsed"
    outcome[$phase]=passed
    passed=$((passed + 1))
  else
    result FAILED "${detail:+$detail; }log: $log" "$elapsed"
    show_failure "$phase" "$log"
    outcome[$phase]=failed
    failed=$((failed + 1))
  fi
done

if [ "$summary" -eq 1 ]; then
  echo "total time $(seconds_text $((SECONDS - run_start))); logs in $logs/"
  printf 'phases: %d passed, %d failed' "$passed" "$failed"
  [ "$skipped" -gt 0 ] && printf ', %d skipped' "$skipped"
  echo
fi
[ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ]
