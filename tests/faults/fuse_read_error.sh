#!/usr/bin/env bash
# griddump's two loads on a file whose reads fail with EIO halfway, served by a real file
# system (failing_fs): each load reports the read error and leaves the grid as it was.
# Exits 77 (skipped) with the reason where no file system can be mounted here.
#   fuse_read_error.sh FAILING_FS GRIDDUMP
set -u
fs=$1 griddump=$2
[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse on this machine"; exit 77; }
dir=$(mktemp -d /tmp/prx472-fuse.XXXXXX)
mnt=$dir/mnt
mkdir "$mnt"
size=$((6 << 20)) fail_at=$((3 << 20))
"$fs" "$size" "$fail_at" "$mnt" -f >"$dir/fs.log" 2>&1 &
pid=$!
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -f "$mnt/TestDataPRX472.txt" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "skipped: the file system could not be mounted here: $(tr '\n' ' ' <"$dir/fs.log")"
    exit 77
  fi
  sleep 0.05
done
[ -f "$mnt/TestDataPRX472.txt" ] || { echo "skipped: the file system did not come up"; exit 77; }

out=$(cd "$mnt" && "$griddump" --summary own builtin)
rc=$?
error='"error": {"class": "EReadError", "message": "Unable to read file \"TestDataPRX472.txt\": Input/output error"}, "cols": 8, "rows": 10}'
expected="{\"op\": \"own\", $error
{\"op\": \"builtin\", $error"
if [ "$rc" -ne 0 ] || [ "$out" != "$expected" ]; then
  echo "griddump exited $rc and printed:"
  echo "$out"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "both loads reported the read error at $fail_at of $size bytes"
