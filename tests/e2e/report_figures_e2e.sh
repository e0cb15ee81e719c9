#!/usr/bin/env bash
# quorin report's figures against Python's own count of quorin export's
# records (tests/e2e/report_figures.py). Needs python3 (skipped, 77,
# without it); no terminal.
set -uo pipefail
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }
exec python3 "$(dirname "$0")/report_figures.py" "${BUILD_DIR:?}/quorin"
