#!/usr/bin/env bash
# The real program as a screen reader sees it, over AT-SPI: a private D-Bus session with its own
# accessibility bus (started on demand by the session), on the X server of the test run.
#   atspi_test.sh PATH/TO/PRX472 small|huge|long
# huge: PRX472_ATSPI_ROWS rows (250,000,000 by default); long: a cell of 40,000,000 characters.
# The files are written here and deleted after.
set -uo pipefail
prog=$1
case=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
extra=()
case $case in
  small)
    printf 'name,city,n\nAda,London,1\n\327\220\327\221\327\222\327\223,Haifa,2\nLin,Xi'"'"'an,3\n' >"$work/cells.csv" ;;
  huge)
    rows=${PRX472_ATSPI_ROWS:-250000000}
    { echo first; yes x | head -n $((rows - 2)); echo last; } >"$work/huge.csv"
    extra=("$rows") ;;
  long)
    size=40000000
    { head -c 999 /dev/zero | tr '\0' a; printf b; head -c $((size - 1000)) /dev/zero | tr '\0' c; printf ',end\n'; } >"$work/long.csv"
    extra=("$size") ;;
  *) echo "unknown case $case"; exit 2 ;;
esac
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
# The session bus's own notes (the services it starts) are not the test's output.
exec dbus-run-session -- /usr/bin/python3 "$here/atspi_client.py" "$prog" "$work" "$case" "${extra[@]}" \
  2> >(grep -v -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >&2)
