#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# manual pages need when run as root; otherwise names the missing ones and
# fails. SUITE_EXTRA_PACKAGES adds more.
set -euo pipefail
needed=(
  cmake g++ make                    # the build
  libncurses-dev                    # the terminal presenter (ncursesw)
  libgtest-dev                      # the unit tests
  nlohmann-json3-dev                # quorin's JSON (quorin config export and import)
  tmux                              # the end-to-end tests
  clang libclang-rt-dev             # the fuzz targets (libFuzzer and the sanitizers)
  libbenchmark-dev libsqlite3-dev sqlite3 time   # the benchmarks against SQLite
  scdoc man-db                      # the manual pages: written with scdoc, checked with man
  ${SUITE_EXTRA_PACKAGES:-}
)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "all ${#needed[@]} packages installed"
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
  echo "installed ${missing[*]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
