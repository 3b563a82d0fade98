#!/usr/bin/env bash
# scripts/run.sh with no screen stops before installing, building or starting anything, in one
# line that says so and how to use Xvfb; with a screen (or a platform that needs none) it goes on.
# A copy of run.sh runs beside a setup.sh that only records that it was reached.
#   run_nodisplay_test.sh RUN_SH
set -uo pipefail
run_sh=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts"
cp "$run_sh" "$tmp/scripts/run.sh"
printf '#!/usr/bin/env bash\necho reached >"%s/setup-reached"; exit 3\n' "$tmp" >"$tmp/scripts/setup.sh"
chmod +x "$tmp/scripts/setup.sh"
failed=0

# case: environment (beyond DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) | goes on to setup
cases=(
  "|no"
  "DISPLAY=:97|yes"
  "WAYLAND_DISPLAY=wayland-7|yes"
  "QT_QPA_PLATFORM=offscreen|yes"
)
for c in "${cases[@]}"; do
  envs=${c%|*} goes_on=${c#*|}
  rm -f "$tmp/setup-reached"
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $envs bash "$tmp/scripts/run.sh" \
    >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ "$goes_on" = no ]; then
    lines=$(cat "$tmp/out" "$tmp/err" | wc -l)
    if [ "$rc" -eq 0 ] || [ "$rc" -ge 128 ] || [ -e "$tmp/setup-reached" ] || [ "$lines" -ne 1 ] ||
       ! grep -q "no display" "$tmp/err" || ! grep -qi "xvfb" "$tmp/err"; then
      echo "FAIL [${envs:-nothing set}]: status $rc, setup reached: $([ -e "$tmp/setup-reached" ] && echo yes || echo no), output:"
      cat "$tmp/out" "$tmp/err"
      failed=1
    fi
  elif [ ! -e "$tmp/setup-reached" ]; then
    echo "FAIL [$envs]: stopped before setup (status $rc):"
    cat "$tmp/err"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "PASS"
exit "$failed"
