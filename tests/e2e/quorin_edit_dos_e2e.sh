#!/usr/bin/env bash
# Every change of quorin user, mail and files read back through dloaddump,
# maildump and acctinfo (driven through standard input, as a script drives
# them) and the checker, on a lower-case and an upper-case board: the table
# of tests/e2e/quorin_edit_dos.py. Needs python3 (skipped, 77, without it);
# no terminal.
set -uo pipefail
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }
for program in quorin dloaddump maildump acctinfo; do
  [ -x "${BUILD_DIR:?}/$program" ] || { echo "not built: $BUILD_DIR/$program"; exit 1; }
done
exec python3 "$(dirname "$0")/quorin_edit_dos.py" "$BUILD_DIR"
