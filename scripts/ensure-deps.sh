#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# manual pages need when run as root; otherwise names the missing ones and
# fails. SUITE_EXTRA_PACKAGES adds more. The packages of `optional` are
# installed as well when run as root, but nothing needs them: without them
# the tests that use them are skipped, and a missing one is only named.
set -euo pipefail
needed=(
  cmake g++ make                    # the build
  libncurses-dev                    # the terminal presenter (ncursesw)
  libgtest-dev                      # the unit tests
  nlohmann-json3-dev                # quorin's JSON (quorin config, export and import)
  libtomlplusplus-dev               # quorin.toml, the board's own settings for quorin
  liburing-dev pkg-config           # walks' batched reads (io_uring; plain reads without it)
  python3                           # the tests that read exports back with Python's csv and json
  tmux                              # the end-to-end tests
  clang libclang-rt-dev             # the fuzz targets (libFuzzer and the sanitizers)
  libsqlite3-dev sqlite3            # quorin export's SQLite files, read back by the tests
  libbenchmark-dev time             # the benchmarks (against SQLite)
  scdoc man-db                      # the manual pages: written with scdoc, checked with man
  ${SUITE_EXTRA_PACKAGES:-}
)
optional=(
  chromium                          # quorin report's page opened in a headless browser
)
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
  echo "all ${#needed[@]} packages installed"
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
