#!/usr/bin/env bash
# Installs the Debian packages that a set of jobs needs when run as root;
# otherwise names the missing ones and fails.
#
#   scripts/ensure-deps.sh [SET...]     (no SET: every set)
#
# The sets:
#   build   the programs and their manual pages (all that make install needs)
#   tests   the unit, end-to-end and manual-page tests, and the builds that
#           compile the unit tests
#   fuzz    the fuzz targets
#   bench   the benchmarks
#   deb     the Debian package and its checks (make deb)
# SUITE_EXTRA_PACKAGES adds more. The packages of `optional` are installed as
# well when run as root and the tests are among the sets, but nothing needs
# them: without them the tests that use them are skipped, and a missing one
# is only named.
set -euo pipefail

packages_of() {  # set
  case $1 in
    build)
      echo cmake g++ make       # the build
      echo libncurses-dev       # the terminal presenter (ncursesw)
      echo nlohmann-json3-dev   # quorin's JSON (quorin config, export and import)
      echo libtomlplusplus-dev  # quorin.toml, the board's own settings for quorin
      echo libsqlite3-dev       # quorin export's SQLite files
      echo libarchive-dev       # quorin files: FILE_ID.DIZ inside ZIP and LHA archives
      echo libcli11-dev         # quorin's command lines (header-only)
      echo liburing-dev pkg-config  # walks' batched reads (io_uring; plain reads without it)
      echo scdoc                # the manual pages, written with scdoc
      ;;
    tests)
      echo libgtest-dev         # the unit tests
      echo python3              # the tests that read exports back with Python's csv and json
      echo tmux                 # the end-to-end tests
      echo sqlite3              # the tests that read quorin export's SQLite files back
      echo man-db               # the manual pages, checked with man
      ;;
    fuzz) echo clang libclang-rt-dev ;;  # libFuzzer and the sanitizers
    bench) echo libbenchmark-dev time sqlite3 python3 ;;  # against SQLite and its command; the tables
    deb)
      echo dpkg-dev file        # the package's Depends, found by dpkg-shlibdeps
      echo lintian              # the package checked as Debian checks its own
      echo fakeroot             # a trial install into a scratch root by a user other than root
      ;;
    *) return 1 ;;
  esac
}
all_sets=(build tests fuzz bench deb)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=("${all_sets[@]}")
needed=()
optional=()
for set in "${sets[@]}"; do
  list=$(packages_of "$set") || { echo "ensure-deps: no set '$set' (sets: ${all_sets[*]})" >&2; exit 2; }
  read -r -a words <<<"$(echo $list)"
  needed+=("${words[@]}")
  # quorin report's page opened in a headless browser; the tests that kill
  # a writer at its N-th rename
  [ "$set" = tests ] && optional+=(chromium strace)
done
read -r -a extra <<<"${SUITE_EXTRA_PACKAGES:-}"
needed+=("${extra[@]}")
# Each package once, in the order first named.
read -r -a needed <<<"$(printf '%s\n' "${needed[@]}" | awk 'NF && !seen[$0]++' | tr '\n' ' ')"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${needed[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
root=false
[ "$(id -u)" -eq 0 ] && root=true
if $root && [ $((${#missing[@]} + ${#missing_optional[@]})) -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missing_optional[@]} -gt 0 ]; then
    echo "Installing optional packages: ${missing_optional[*]}"
    if apt-get install -y -qq "${missing_optional[@]}" >/dev/null; then
      missing_optional=()
    else
      echo "could not install ${missing_optional[*]}; the tests that use them are skipped" >&2
    fi
  fi
fi
if [ ${#missing[@]} -eq 0 ]; then
  if [ ${#missing_optional[@]} -gt 0 ]; then
    echo "Not installed (optional): ${missing_optional[*]}; the tests that use them are skipped" >&2
  fi
  echo "all ${#needed[@]} packages installed (${sets[*]})"
  exit 0
fi
if $root; then
  echo "Installing missing packages: ${missing[*]}"
  apt-get install -y -qq "${missing[@]}" >/dev/null
  echo "installed ${missing[*]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
