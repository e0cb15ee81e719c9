#!/usr/bin/env bash
# make install and make uninstall, over the programs of BUILD_DIR, into
# scratch folders:
#   1. The install puts the five programs under PREFIX/bin, every manual page
#      of man/ under PREFIX/share/man (where man finds them from PREFIX/bin
#      on PATH) and the README and copyright under share/doc/quorin-tools.
#   2. The uninstall removes every file the install put, naming each, and
#      the package's documentation folder; a file of someone else's in
#      PREFIX/bin stays. A second uninstall finds nothing to remove.
#   3. An uninstall given another PREFIX than the install's removes nothing.
#   4. With DESTDIR, both work under DESTDIR PREFIX.
# Needs no terminal.
set -u

NAME=$(basename "$0" .sh)
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/../../build" 2>/dev/null && pwd)}
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
programs=(tarnex dloaddump maildump acctinfo quorin)
for program in "${programs[@]}"; do
  [ -x "$BUILD_DIR/$program" ] || { echo "FAIL: $NAME: not built: $BUILD_DIR/$program" >&2; exit 1; }
done

failures=0
fail() {
  echo "FAIL: $NAME: $*" >&2
  failures=$((failures + 1))
}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_install() {  # prefix [DESTDIR]
  (cd "$SOURCE_DIR" && DESTDIR=${2:-} PREFIX=$1 RELEASE_BUILD=$BUILD_DIR BUILD=$WORK/phases \
    scripts/run-phases.sh install) >"$WORK/install.out" 2>&1
}
make_uninstall() {  # prefix [DESTDIR]
  (cd "$SOURCE_DIR" && DESTDIR=${2:-} scripts/uninstall.sh "$BUILD_DIR" "$1") >"$WORK/uninstall.out" 2>&1
}

expected_files() {  # root
  for program in "${programs[@]}"; do echo "$1/bin/$program"; done
  for source in "$SOURCE_DIR"/man/*.scd; do
    page=$(basename "$source" .scd)
    echo "$1/share/man/man${page##*.}/$page.gz"
  done
  for file in README.md copyright changelog.gz; do echo "$1/share/doc/quorin-tools/$file"; done
  [ -f "$BUILD_DIR/completions/quorin.bash" ] && echo "$1/share/bash-completion/completions/quorin"
  [ -f "$BUILD_DIR/completions/_quorin" ] && echo "$1/share/zsh/vendor-completions/_quorin"
  [ -f "$BUILD_DIR/completions/quorin.fish" ] && echo "$1/share/fish/vendor_completions.d/quorin.fish"
}

# The record make uninstall reads belongs to the build folder; this test's
# installs must not leave theirs there for a sysop's make uninstall.
record=$BUILD_DIR/installed_files.txt
[ -e "$record" ] && cp "$record" "$WORK/record.kept"
restore_record() {
  rm -f "$record"
  [ -e "$WORK/record.kept" ] && cp "$WORK/record.kept" "$record"
}

# --- 1 and 2: install, then uninstall.
prefix=$WORK/prefix
mkdir -p "$prefix/bin"
echo '#!/bin/sh' >"$prefix/bin/sysops-own-tool"
if ! make_install "$prefix"; then
  fail "make install failed: $(cat "$WORK/install.out")"
else
  expected_files "$prefix" | sort >"$WORK/expected"
  (find "$prefix" -type f -o -type l) | grep -v '/sysops-own-tool$' | sort >"$WORK/installed"
  diff -u "$WORK/expected" "$WORK/installed" >"$WORK/diff" ||
    fail "make install put other files than expected (- expected, + installed): $(tail -n +3 "$WORK/diff")"
  # man's own lookup: PREFIX/bin on PATH, no MANPATH.
  if command -v man >/dev/null; then
    found=$(env -u MANPATH PATH="$prefix/bin:/usr/bin:/bin" man -w quorin-config 2>&1)
    [ "$found" = "$prefix/share/man/man1/quorin-config.1.gz" ] ||
      fail "man with $prefix/bin on PATH finds \"$found\" for quorin-config"
  fi
  if ! make_uninstall "$prefix"; then
    fail "make uninstall failed: $(cat "$WORK/uninstall.out")"
  fi
  while read -r file; do
    [ -e "$file" ] && fail "make uninstall left $file"
    grep -qxF "removed $file" "$WORK/uninstall.out" || fail "make uninstall did not say it removed $file"
  done <"$WORK/expected"
  [ -d "$prefix/share/doc/quorin-tools" ] && fail "make uninstall left the folder share/doc/quorin-tools"
  [ -f "$prefix/bin/sysops-own-tool" ] || fail "make uninstall removed a file that make install did not put"
  count=$(wc -l <"$WORK/expected")
  tail -n 1 "$WORK/uninstall.out" | grep -qx "uninstall: removed $count files under $prefix" ||
    fail "make uninstall's last line is not its count: $(tail -n 1 "$WORK/uninstall.out")"
  make_uninstall "$prefix" || fail "a second make uninstall failed: $(cat "$WORK/uninstall.out")"
  grep -q '^uninstall: nothing to remove' "$WORK/uninstall.out" ||
    fail "a second make uninstall did not say there was nothing to remove: $(cat "$WORK/uninstall.out")"
fi

# --- 3: another PREFIX.
if make_install "$prefix"; then
  if make_uninstall "$WORK/elsewhere"; then
    fail "make uninstall with another PREFIX than the install's succeeded: $(cat "$WORK/uninstall.out")"
  fi
  grep -q "not under $WORK/elsewhere" "$WORK/uninstall.out" ||
    fail "make uninstall with another PREFIX did not say why it refused: $(cat "$WORK/uninstall.out")"
  for program in "${programs[@]}"; do
    [ -x "$prefix/bin/$program" ] || fail "make uninstall with another PREFIX removed $prefix/bin/$program"
  done
  make_uninstall "$prefix" || fail "make uninstall after a refused one failed: $(cat "$WORK/uninstall.out")"
else
  fail "make install failed: $(cat "$WORK/install.out")"
fi

# --- 4: DESTDIR.
stage=$WORK/stage
if make_install /usr/local "$stage"; then
  [ -x "$stage/usr/local/bin/quorin" ] || fail "make install DESTDIR=$stage put no usr/local/bin/quorin there"
  make_uninstall /usr/local "$stage" || fail "make uninstall DESTDIR=$stage failed: $(cat "$WORK/uninstall.out")"
  left=$(find "$stage" -type f)
  [ -z "$left" ] || fail "make uninstall DESTDIR=$stage left: $left"
else
  fail "make install DESTDIR=$stage failed: $(cat "$WORK/install.out")"
fi
restore_record

if [ "$failures" -gt 0 ]; then
  echo "$NAME: $failures failures" >&2
  exit 1
fi
echo "$NAME: passed"
