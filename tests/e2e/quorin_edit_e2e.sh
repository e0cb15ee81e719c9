#!/usr/bin/env bash
# quorin user, mail and files over a sample board: the table of
# tests/e2e/quorin_edit.py over the built quorin. Needs python3 (skipped,
# 77, without it); no terminal.
set -uo pipefail
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }
exec python3 "$(dirname "$0")/quorin_edit.py" "${BUILD_DIR:?}/quorin"
