#!/usr/bin/env bash
# Installs the Debian packages the build needs when run as root; otherwise
# names the missing ones and fails.
set -euo pipefail
needed=(cmake g++ make libncurses-dev libgtest-dev tmux clang libclang-rt-dev
        libbenchmark-dev libsqlite3-dev sqlite3 nlohmann-json3-dev python3 time
        ${SUITE_EXTRA_PACKAGES:-})
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
