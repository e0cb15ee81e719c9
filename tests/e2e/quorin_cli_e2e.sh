#!/usr/bin/env bash
# quorin's command lines: the table of tests/e2e/quorin_cli.py over the
# built quorin. Needs python3 (skipped, 77, without it); no terminal.
set -uo pipefail
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }
exec python3 "$(dirname "$0")/quorin_cli.py" "${BUILD_DIR:?}/quorin"
