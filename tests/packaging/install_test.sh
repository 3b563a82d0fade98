#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR with `cmake --install`, checks that every file is in its
# place, and starts the installed program with start_check.sh.
#   install_test.sh BUILD_DIR SOURCE_DIR
# Exit 0: passed; 1: failed; 77: no X server (skipped).
set -uo pipefail

build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

sizes=(16 32 48 64 128 256)
expected=(usr/bin/PRX472 usr/share/applications/PRX472.desktop usr/share/prx472/TestDataPRX472.txt)
for n in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${n}x${n}/apps/PRX472.png"); done

# The package's own component: exactly these files, nothing else.
if ! DESTDIR="$tmp/comp" cmake --install "$build" --prefix /usr --component prx472 >"$tmp/comp.log" 2>&1; then
  cat "$tmp/comp.log"; fail "cmake --install --component prx472 failed"
fi
got=$(cd "$tmp/comp" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  fail "component prx472 installs"
  diff <(echo "$want") <(echo "$got") | sed 's/^/    /'
fi

# A plain install: the same files are there (other parts of the tree may add their own).
if ! DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"; fail "cmake --install failed"
fi
root=$tmp/root/usr
for f in "${expected[@]}"; do
  [ -f "$tmp/root/$f" ] || fail "not installed: /$f"
done
[ -x "$root/bin/PRX472" ] || fail "/usr/bin/PRX472 is not executable"

# The installed program must not look for libraries in the build tree.
if readelf -d "$root/bin/PRX472" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$(cd "$build" && pwd)"; then
  fail "/usr/bin/PRX472 keeps an RPATH into the build tree"
fi

# The icons: the right size each, the same pictures as in the source tree.
for n in "${sizes[@]}"; do
  f=$root/share/icons/hicolor/${n}x${n}/apps/PRX472.png
  [ -f "$f" ] || continue
  dim=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not-png")' "$f")
  [ "$dim" = "${n}x${n}" ] || fail "hicolor ${n}x${n} icon is $dim"
  cmp -s "$f" "$src/packaging/icons/PRX472-$n.png" || fail "hicolor ${n}x${n} icon differs from packaging/icons/PRX472-$n.png"
done

# The desktop file: valid, and its Exec, Icon and StartupWMClass fit what is installed.
desktop=$root/share/applications/PRX472.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "installed desktop file does not validate"
  key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
  exec_prog=$(key Exec | awk '{print $1}')
  [ -x "$root/bin/$(basename "$exec_prog")" ] || fail "Exec=$exec_prog is not the installed /usr/bin program"
  [ "$(key Icon)" = PRX472 ] || fail "Icon=$(key Icon), expected PRX472 (the hicolor file name)"
  [ "$(key Name)" = PRX472 ] || fail "Name=$(key Name), expected PRX472"
  # Open With: one file name, for CSV and plain text.
  [ "$(key Exec | awk '{print $2}')" = %f ] || fail "Exec=$(key Exec) does not take a file (%f)"
  [ "$(key MimeType)" = 'text/csv;text/plain;' ] || fail "MimeType=$(key MimeType)"
  wmclass=$(key StartupWMClass)
  [ -n "$wmclass" ] || fail "no StartupWMClass"
fi
cmp -s "$root/share/prx472/TestDataPRX472.txt" "$src/data/TestDataPRX472.txt" || fail "sample data differs from data/TestDataPRX472.txt"

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "ok: files in place"
"$(dirname "$0")/start_check.sh" "$root/bin/PRX472" "$root/share/prx472/TestDataPRX472.txt" "$wmclass"
exit $?

